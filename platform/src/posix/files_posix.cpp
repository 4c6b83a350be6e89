// File services of POSIX systems: errno is the system's own error number.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace platform {
namespace {

// Every error is read from errno: clearErrors sets it to zero, so osError afterwards shows only
// errors raised since then.
class PosixFileServices : public FileServices {
public:
    void clearErrors() override { errno = 0; }
    uint32_t osError() const override { return static_cast<uint32_t>(errno); }
    // Lengths above off_t's largest value are turned down with EFBIG before ftruncate, because the
    // cast would otherwise give a wrong or negative length.
    bool setFileLength(std::FILE* file, uint64_t length) override {
        int descriptor = fileno(file);
        if (descriptor == -1) return false;
        if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
            errno = EFBIG;
            return false;
        }
        return ftruncate(descriptor, static_cast<off_t>(length)) == 0;
    }
    std::string searchEnvironmentPath(const std::string& fileName, const std::string& variable) const override {
        // An unset variable searches an empty folder list.
        return searchFolderList(fileName, environment().get(variable).value_or(""), kFolderListSeparator);
    }
};

}  // namespace

FileServices& realFileServices() {
    static PosixFileServices f;
    return f;
}

uint32_t writeErrorNumber() { return fileServices().osError(); }

// Both EACCES and EPERM count as access denied.
bool isAccessDenied(uint32_t osErrorNumber) {
    return osErrorNumber == static_cast<uint32_t>(EACCES) || osErrorNumber == static_cast<uint32_t>(EPERM);
}

}  // namespace platform

#include <sys/stat.h>

namespace platform {

// fseeko and ftello take off_t offsets, so positions past 2 GiB work wherever off_t has 64 bits.
int seekFile(std::FILE* file, int64_t offset, int origin) { return fseeko(file, static_cast<off_t>(offset), origin); }

int64_t tellFile(std::FILE* file) { return static_cast<int64_t>(ftello(file)); }

// The length comes from fstat on the stream's descriptor, so data still held in the stream's
// buffer is not counted; a failure or a negative size gives false and leaves length as it was.
bool fileLength(std::FILE* file, uint64_t& length) {
    int descriptor = fileno(file);
    struct stat status {};
    if (descriptor == -1 || fstat(descriptor, &status) != 0 || status.st_size < 0) return false;
    length = static_cast<uint64_t>(status.st_size);
    return true;
}

}  // namespace platform
