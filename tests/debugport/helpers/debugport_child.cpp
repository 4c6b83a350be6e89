// The debuggee of the debug port's test.  Modes:
//   exit <code>            ends with that exit code
//   dll <path> <code>      loads the DLL, frees it, ends with the code
//   wait                   sleeps until it is terminated
//   args <file> ...        writes each further argument on a line of <file>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "dll") == 0) {
        HMODULE module = LoadLibraryA(argv[2]);
        if (!module) return 90;
        FreeLibrary(module);
        return std::atoi(argv[3]);
    }
    if (argc >= 2 && std::strcmp(argv[1], "wait") == 0) {
        Sleep(INFINITE);
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "args") == 0) {
        FILE* out = std::fopen(argv[2], "wb");
        if (!out) return 91;
        for (int i = 3; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
        std::fclose(out);
        return 0;
    }
    return 92;
}
