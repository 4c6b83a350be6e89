#include <windows.h>

#include <cstdint>

namespace platform {

// The reads of borrowFileHandle (read_only_file.cpp): a Win32 file handle,
// read with SetFilePointer (from the file's beginning) and ReadFile.
int readFileHandle(void* handle, uint32_t offset, void* buffer, uint32_t length) {
    if (offset > 0x7FFFFFFFu || length > 0x7FFFFFFFu) return -1;
    if (SetFilePointer(static_cast<HANDLE>(handle), static_cast<LONG>(offset), nullptr, FILE_BEGIN) ==
        INVALID_SET_FILE_POINTER)
        return -1;
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(handle), buffer, length, &got, nullptr)) return -1;
    return static_cast<int>(got);
}

}  // namespace platform
