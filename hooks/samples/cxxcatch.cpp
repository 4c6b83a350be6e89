// A hooked C++ program whose untraced code catches an exception that a
// hooked DLL (tgcxxdll.dll) throws through its hooked frames, then waits a
// while and ends the program from there: after the throw, no traced code
// runs (the frames the exception left are never returned through).
//
//   tgcxxcatch.exe [result file]
//
// Prints "cxxcatch caught 1 status 5" (and writes it to the result file)
// and exits with the status, 5 when the exception was caught.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "kxhooks.h"

namespace {

const char* resultFile;

}  // namespace

KXHOOKS_NOT_TRACED void catchAndEnd() {
    HMODULE dll = LoadLibraryA("tgcxxdll.dll");
    auto entry = dll != 0 ? reinterpret_cast<int (*)(int)>(reinterpret_cast<void (*)()>(GetProcAddress(dll, "cxxDllThrow")))
                          : nullptr;
    int caught = 0;
    if (entry != nullptr) {
        try {
            entry(1);
        } catch (const std::runtime_error&) {
            ++caught;
        }
    }
    // Untraced time, which no traced function is charged but the open ones.
    Sleep(300);
    const int status = caught == 1 ? 5 : 1;
    char text[64];
    std::snprintf(text, sizeof text, "cxxcatch caught %d status %d", caught, status);
    std::puts(text);
    if (resultFile != nullptr) {
        if (FILE* f = std::fopen(resultFile, "w")) {
            std::fprintf(f, "%s\n", text);
            std::fclose(f);
        }
    }
    std::fflush(stdout);
    std::exit(status);
}

void run() { catchAndEnd(); }

int main(int argc, char** argv) {
    resultFile = argc > 1 ? argv[1] : nullptr;
    run();
    return 1;
}
