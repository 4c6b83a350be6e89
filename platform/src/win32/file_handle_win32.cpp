#include <windows.h>

#include <cstdint>

#include "platform/read_only_file.hpp"

namespace platform {

// The reads of borrowFileHandle (read_only_file.cpp): a Win32 file handle,
// read with SetFilePointerEx (from the file's beginning) and one ReadFile,
// which gives nothing when it fails.
FileRead readFileHandle(void* handle, uint32_t offset, void* buffer, uint32_t length) {
    LARGE_INTEGER position;
    position.QuadPart = offset;
    if (!SetFilePointerEx(static_cast<HANDLE>(handle), position, nullptr, FILE_BEGIN)) return {0, true};
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle), buffer, length, &got, nullptr)) return {0, true};
    return {static_cast<uint32_t>(got), false};
}

}  // namespace platform
