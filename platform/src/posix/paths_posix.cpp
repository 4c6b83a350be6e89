// Files by name on POSIX systems: names are bytes, taken as they are.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/paths.hpp"

namespace platform {
namespace {

class PosixPathServices : public PathServices {
public:
    // O_EXCL makes the call fail when the name already exists, so an existing file is never
    // truncated. The text flag is ignored because POSIX draws no text/binary line. If fdopen
    // fails, the descriptor is closed and fdopen's errno is kept.
    std::FILE* openForWrite(const std::string& name, bool) override {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd == -1) return nullptr;
        std::FILE* file = ::fdopen(fd, "wb");
        if (!file) {
            const int error = errno;
            ::close(fd);
            errno = error;
        }
        return file;
    }
    // The same device and inode mean the same file, even when it is reached through different
    // names or links; a failed stat of either name gives false.
    bool sameFile(const std::string& a, const std::string& b) override {
        struct stat first {
        }, second{};
        return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
               first.st_ino == second.st_ino;
    }
    // lstat does not follow links, so a symbolic link counts as a file even when it points to a
    // folder.
    bool isFile(const std::string& name) override {
        struct stat status {};
        return ::lstat(name.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
    }
    // stat follows links, so a link to a folder counts as a folder here.
    bool isFolder(const std::string& name) override {
        struct stat status {};
        return ::stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }
    bool remove(const std::string& name) override { return ::unlink(name.c_str()) == 0; }
    // rename replaces an existing target in one step when both names are on the same file system.
    bool replace(const std::string& from, const std::string& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0;
    }
    std::optional<uint64_t> size(const std::string& name) override {
        struct stat status {};
        if (::stat(name.c_str(), &status) != 0 || status.st_size < 0) return std::nullopt;
        return static_cast<uint64_t>(status.st_size);
    }
};

}  // namespace

PathServices& realPathServices() {
    static PosixPathServices p;
    return p;
}

// A path here is the bytes of the name, so the filesystem library takes
// and gives them unchanged.
std::string fullName(const std::string& name) {
    // An empty name, or one that absolute cannot resolve, comes back unchanged.
    if (name.empty()) return name;
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(name), ec);
    // lexically_normal removes "." and ".." without consulting the disk or resolving links:
    // "a/./b/../c" under "/home" gives "/home/a/c".
    return ec ? name : full.lexically_normal().string();
}

}  // namespace platform
