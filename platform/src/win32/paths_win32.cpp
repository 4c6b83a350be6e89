// Files by name on Windows: names are in the process's ANSI code page, as
// the command line gave them, and go to the "A" functions as they are.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/paths.hpp"

namespace platform {
namespace {

// A handle that reads the file's attributes only: no share mode stands in
// its way.
HANDLE openForIdentity(const std::string& name) {
    return CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool identity(const std::string& name, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE handle = openForIdentity(name);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool got = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    return got;
}

class WindowsPathServices : public PathServices {
public:
    std::FILE* openForWrite(const std::string& name, bool text) override {
        // DELETE: the file can be deleted through its handle (part_files).
        HANDLE handle =
            CreateFileA(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return nullptr;
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), (text ? _O_TEXT : _O_BINARY) | _O_WRONLY);
        if (fd == -1) {
            CloseHandle(handle);
            SetLastError(ERROR_TOO_MANY_OPEN_FILES);
            return nullptr;
        }
        std::FILE* file = _fdopen(fd, text ? "wt" : "wb");
        if (!file) {
            _close(fd);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        }
        return file;
    }
    bool sameFile(const std::string& a, const std::string& b) override {
        BY_HANDLE_FILE_INFORMATION first{}, second{};
        return identity(a, first) && identity(b, second) && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
               first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
    }
    bool isFile(const std::string& name) override {
        const DWORD attributes = GetFileAttributesA(name.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    bool isFolder(const std::string& name) override {
        const DWORD attributes = GetFileAttributesA(name.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    bool remove(const std::string& name) override { return DeleteFileA(name.c_str()) != 0; }
    bool replace(const std::string& from, const std::string& to) override {
        return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    }
    std::optional<uint64_t> size(const std::string& name) override {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
        return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
};

}  // namespace

PathServices& realPathServices() {
    static WindowsPathServices p;
    return p;
}

std::string fullName(const std::string& name) {
    if (name.empty()) return name;
    // The length with its null, then the name; the current folder may
    // change between the calls, so a name that has grown asks again.
    DWORD length = GetFullPathNameA(name.c_str(), 0, nullptr, nullptr);
    for (int attempt = 0; attempt < 3 && length != 0; ++attempt) {
        std::string full(length, '\0');
        const DWORD written = GetFullPathNameA(name.c_str(), length, full.data(), nullptr);
        if (written == 0) break;
        if (written < length) {
            full.resize(written);
            return full;
        }
        length = written;
    }
    return name;
}

}  // namespace platform
