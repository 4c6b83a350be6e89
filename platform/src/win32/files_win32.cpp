// File services of Windows: the C library keeps the system's error number of
// a failed call in _doserrno beside errno.
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace platform {
namespace {

class WindowsFileServices : public FileServices {
public:
    // The system's own too: a write that it takes in part leaves it as it
    // was, and the C library takes that for its error.
    void clearErrors() override {
        errno = 0;
        _doserrno = 0;
        SetLastError(ERROR_SUCCESS);
    }
    uint32_t osError() const override { return static_cast<uint32_t>(_doserrno); }
    bool setFileLength(std::FILE* file, uint64_t length) override {
        int descriptor = _fileno(file);
        if (descriptor == -1) return false;
        if (length > static_cast<uint64_t>(INT64_MAX)) {
            errno = EFBIG;
            return false;
        }
        return _chsize_s(descriptor, static_cast<__int64>(length)) == 0;
    }
    std::string searchEnvironmentPath(const std::string& fileName, const std::string& variable) const override {
        return searchFolderList(fileName, environment().get(variable).value_or(""), kFolderListSeparator);
    }
};

}  // namespace

FileServices& realFileServices() {
    static WindowsFileServices f;
    return f;
}

uint32_t writeErrorNumber() {
    const uint32_t error = fileServices().osError();
    if (error != ERROR_SUCCESS) return error;
    return errno == 0 || errno == EINVAL || errno == ENOSPC ? ERROR_DISK_FULL : 0;
}

bool isAccessDenied(uint32_t osErrorNumber) { return osErrorNumber == ERROR_ACCESS_DENIED; }

}  // namespace platform

#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

int seekFile(std::FILE* file, int64_t offset, int origin) { return _fseeki64(file, offset, origin); }

int64_t tellFile(std::FILE* file) { return _ftelli64(file); }

bool fileLength(std::FILE* file, uint64_t& length) {
    int descriptor = _fileno(file);
    struct _stati64 status {};
    if (descriptor == -1 || _fstati64(descriptor, &status) != 0 || status.st_size < 0) return false;
    length = static_cast<uint64_t>(status.st_size);
    return true;
}

}  // namespace platform
