// The files that the readers read (images, separate debug files, source
// files): positioned reads, the length and the time of the last change,
// whatever way the file was come by:
//
//   openReadOnlyFile(name)    by name: the bytes that memoryFiles() holds
//                             under that name, else the file on the disk
//                             (a C library stream opened "rb");
//   adoptReadOnlyFile(stream) a C library stream that the caller opened; the
//                             object closes it;
//   borrowFileHandle(handle)  a file handle that someone else opened and
//                             closes (the handle of a DLL that the traced
//                             process loaded).  Windows: a Win32 file HANDLE,
//                             read with SetFilePointerEx (from the file's
//                             beginning) and ReadFile.  POSIX: a file
//                             descriptor stored in the pointer, read with
//                             pread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace platform {

// What a read gave: the bytes that arrived, and whether it failed.  Every
// form of file answers alike:
//   - the whole length arrived: count == length, failed false;
//   - the file ends first: count is what it held from the offset on (0 at
//     or past its end), failed false;
//   - the file could not be positioned at the offset, or the system
//     reported an error while reading: failed true, count what arrived
//     before the error (0 when nothing did).  The next read starts afresh.
// A file held in memory never fails.  A caller that needs every byte checks
// both; one that can use part of what it asked for may take count alone.
struct FileRead {
    uint32_t count = 0;
    bool failed = false;
    // The whole length arrived.
    bool complete(uint32_t length) const { return !failed && count == length; }
};

class ReadOnlyFile {
public:
    virtual ~ReadOnlyFile() = default;
    // Reads up to length bytes at offset into buffer (see FileRead).
    [[nodiscard]] virtual FileRead read(uint32_t offset, void* buffer, uint32_t length) = 0;
    // The length in bytes; false when it cannot be measured (a borrowed
    // handle is not measured).
    virtual bool length(uint64_t& bytes);
    // The time of the last change, in seconds since 1970 as the C library's
    // st_mtime; false when there is none (a file held in memory, a borrowed
    // handle) or the status cannot be read.
    virtual bool modificationTime(int64_t& seconds);
};

// Null when the name is neither held in memory nor opens for reading.
std::unique_ptr<ReadOnlyFile> openReadOnlyFile(const std::string& name);
// stream must not be null.
std::unique_ptr<ReadOnlyFile> adoptReadOnlyFile(std::FILE* stream);
std::unique_ptr<ReadOnlyFile> borrowFileHandle(void* handle);

}  // namespace platform
