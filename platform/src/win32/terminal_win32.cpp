// Standard error on a console: GetConsoleMode answers only for a console
// handle (a file, a pipe or no handle at all fails).  Standard output in
// binary mode: the C runtime's descriptor, shared by every module.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/terminal.hpp"

namespace platform {

bool standardErrorIsTerminal() {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void rawStandardOutput() { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace platform
