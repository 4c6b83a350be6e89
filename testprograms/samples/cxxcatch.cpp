// A hooked C++ program whose untraced code catches an exception that a
// hooked DLL (tgcxxdll.dll) throws through its hooked frames, then waits a
// while and ends the program from there: after the throw no traced code
// runs, and the frames the exception left are never returned through.
//
//   tgcxxcatch.exe [result file]
//
// Prints "cxxcatch caught 1 status 5" (and writes it to the result file)
// and exits with the status, 5 when the exception was caught.  The code
// after the throw calls no function of its own unit (not even the inline
// ones of the C library's headers, which would be traced).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "kxhooks.h"

namespace {

const char* resultFile;

}  // namespace

void catchAndEnd();

// The first function of the unit is traced, which makes the unit traceable.
void run() { catchAndEnd(); }

KXHOOKS_NOT_TRACED void catchAndEnd() {
    HMODULE dll = LoadLibraryA("tgcxxdll.dll");
    auto entry = dll != 0
                     ? reinterpret_cast<int (*)(int)>(reinterpret_cast<void (*)()>(GetProcAddress(dll, "cxxDllThrow")))
                     : nullptr;
    bool caught = false;
    if (entry != nullptr) {
        try {
            entry(1);
        } catch (const std::runtime_error&) {
            caught = true;
        }
    }
    // Untraced time, which no traced function is charged but the open ones.
    Sleep(300);
    const char* text = caught ? "cxxcatch caught 1 status 5\n" : "cxxcatch caught 0 status 1\n";
    std::fputs(text, stdout);
    if (resultFile != nullptr) {
        if (FILE* f = std::fopen(resultFile, "w")) {
            std::fputs(text, f);
            std::fclose(f);
        }
    }
    std::fflush(stdout);
    std::exit(caught ? 5 : 1);
}

int main(int argc, char** argv) {
    resultFile = argc > 1 ? argv[1] : nullptr;
    run();
    return 1;
}
