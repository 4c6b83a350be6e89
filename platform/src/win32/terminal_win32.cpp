// Standard error on a console: GetConsoleMode answers only for a console
// handle (a file, a pipe or no handle at all fails).
#include <windows.h>

#include "platform/terminal.hpp"

namespace platform {

bool standardErrorIsTerminal() {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace platform
