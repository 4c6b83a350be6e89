// File search on Windows.
#include <windows.h>
#include <direct.h>

#include <cstdlib>

#include "platform/filesearch.hpp"

namespace platform {
namespace {

class WindowsFileSearch : public FileSearch {
public:
    std::optional<std::string> searchPath(const std::optional<std::string>& path,
                                          const std::string& fileName) const override {
        char buffer[MAX_PATH + 1] = {0};
        DWORD length =
            SearchPathA(path ? path->c_str() : nullptr, fileName.c_str(), nullptr, MAX_PATH, buffer, nullptr);
        // A result above the buffer's size is the size it would need.
        if (length == 0 || length > MAX_PATH) return std::nullopt;
        return std::string(buffer, length);
    }
    bool canOpenForReading(const std::string& fileName) const override {
        HANDLE file = CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        CloseHandle(file);
        return true;
    }
    std::optional<std::string> currentDirectoryOfDrive(char driveLetter) const override {
        if (driveLetter < 'A' || driveLetter > 'Z') return std::nullopt;
        char buffer[MAX_PATH + 1] = {0};
        if (!_getdcwd(driveLetter - 'A' + 1, buffer, MAX_PATH)) return std::nullopt;
        return std::string(buffer);
    }
    bool namesIgnoreCase() const override { return true; }
};

}  // namespace

FileSearch& realFileSearch() {
    static WindowsFileSearch search;
    return search;
}

}  // namespace platform
