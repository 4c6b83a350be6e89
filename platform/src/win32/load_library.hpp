// The one way this layer loads a library on Windows (Win32).
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// LoadLibraryExA with the flags given, with the system's critical-error
// boxes ("insert a disk", "DLL not found") suppressed while it loads: a
// program that cannot find a library is told so by its caller, never by a
// box that waits for someone to close it.  Null when it cannot be loaded.
HMODULE loadLibrary(const std::string& fileName, DWORD flags = 0);

}  // namespace platform
