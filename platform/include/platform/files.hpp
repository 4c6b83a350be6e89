// File services beside the C library's streams: the operating system's error
// number behind a failed call, file length, and the search along a list of
// directories.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

class FileServices {
public:
    virtual ~FileServices() = default;
    // Sets errno and the operating system's error number kept beside it to 0.
    virtual void clearErrors() = 0;
    // The operating system's error number behind the last failed C library
    // file call: _doserrno on Windows, errno elsewhere (there the system's
    // own number); 0 when the failure did not come from the system.
    virtual uint32_t osError() const = 0;
    // Sets the length of the open file: shortens it or extends it with zero
    // bytes.  The stream's buffer is not flushed.  False on failure, with
    // errno and osError() set.
    virtual bool setFileLength(std::FILE* file, uint64_t length) = 0;
    // The C library's rule of _searchenv: fileName in the current folder
    // (its full path), then in each folder of the environment variable's list
    // in order; empty when it is in none of them.
    virtual std::string searchEnvironmentPath(const std::string& fileName, const std::string& variable) const = 0;
};

FileServices& fileServices();
FileServices* setFileServices(FileServices* replacement);

// The system's error number behind a failed write, flush or close of a
// stream (FileServices::osError), with a full disk named as the system
// names it.  Under Wine a write that fills the disk is taken in part
// without an error; the C library then reports no system error, and EINVAL
// (binary files), ENOSPC or nothing (text files): that is ERROR_DISK_FULL.
// Elsewhere osError() as it is.
uint32_t writeErrorNumber();

// Whether an error number of osError() says that access was denied:
// ERROR_ACCESS_DENIED (5) on Windows, EACCES or EPERM elsewhere.
bool isAccessDenied(uint32_t osErrorNumber);

// The system's separator of the folders in a name, and of the folders in a
// list of them (PATH).
#ifdef _WIN32
inline constexpr char kFolderSeparator = '\\';
inline constexpr char kFolderListSeparator = ';';
#else
inline constexpr char kFolderSeparator = '/';
inline constexpr char kFolderListSeparator = ':';
#endif

// The search of searchEnvironmentPath over a list that is already known, with
// the system's list separator (kFolderListSeparator).
std::string searchFolderList(const std::string& fileName, const std::string& folderList, char separator);

}  // namespace platform

namespace platform {

// 64-bit forms of fseek and ftell (fseeko/ftello, _fseeki64/_ftelli64), so
// that offsets beyond 2 GB work where long has 32 bits.  seekFile returns
// 0 on success like fseek; tellFile returns -1 on failure like ftell.
int seekFile(std::FILE* file, int64_t offset, int origin);
int64_t tellFile(std::FILE* file);
// The length of the open file as the system sees it (data still in the
// stream's write buffer is not counted); false on failure.
bool fileLength(std::FILE* file, uint64_t& length);

}  // namespace platform
