// Positioned reads through a file handle that someone else opened (the
// handle of a DLL that the traced process loaded).
// Windows: the handle is a Win32 file HANDLE, read with SetFilePointer (from
// the file's beginning) and ReadFile.  POSIX: the handle is a file
// descriptor stored in the pointer, read with pread.
#pragma once

#include <cstdint>

namespace platform {

// Reads up to length bytes at offset; the count read (short at the end of
// the file), or -1 when the seek or the read fails.
int readFileHandle(void* handle, uint32_t offset, void* buffer, uint32_t length);

}  // namespace platform
