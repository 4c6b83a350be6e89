// Files by name on Windows: names are in the process's ANSI code page, as
// the command line gave them, and go to the "A" functions as they are.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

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

// The mount of a Unix file system, from /proc/self/mountinfo: its place
// ("\040" and the like undone) and whether it is mounted read-only.
struct Mount {
    std::string place;
    bool readOnly = false;
};

std::string unescaped(const std::string& field) {
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        const bool octal =
            field[i] == '\\' && i + 3 < field.size() && field.find_first_not_of("01234567", i + 1) >= i + 4;
        if (octal) {
            text += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// Under Wine, the mounts of the Unix side, read through Wine's path of Unix
// names; none elsewhere.
std::vector<Mount> unixMounts() {
    std::vector<Mount> mounts;
    HANDLE file = CreateFileW(L"\\\\?\\unix/proc/self/mountinfo", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return mounts;
    std::string text;
    char block[4096];
    DWORD got = 0;
    while (text.size() < (size_t{4} << 20) && ReadFile(file, block, sizeof block, &got, nullptr) && got > 0)
        text.append(block, got);
    CloseHandle(file);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // id parent device root place options ...
        std::vector<std::string> fields;
        for (size_t at = start; at < end;) {
            size_t next = text.find(' ', at);
            if (next == std::string::npos || next > end) next = end;
            fields.push_back(text.substr(at, next - at));
            at = next + 1;
        }
        if (fields.size() > 5) {
            const std::string options = "," + fields[5] + ",";
            mounts.push_back({unescaped(fields[4]), options.find(",ro,") != std::string::npos});
        }
        start = end + 1;
    }
    return mounts;
}

// Under Wine, whether the folder lies on a Unix file system mounted
// read-only (Wine gives ERROR_ACCESS_DENIED for its EROFS).  The folder's
// Unix name comes from Wine (wine_get_unix_file_name); the mount is the
// last one listed at the longest place that holds it.
bool onReadOnlyUnixMount(const std::string& folder) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return false;
    const int length = MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, nullptr, 0);
    if (length <= 0) return false;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, wide.data(), length);
    char* name = unixName(wide.c_str());
    if (!name) return false;
    const std::string place = name;
    HeapFree(GetProcessHeap(), 0, name);
    const Mount* holder = nullptr;
    const std::vector<Mount> mounts = unixMounts();
    for (const Mount& mount : mounts) {
        const std::string& at = mount.place;
        const bool holds =
            place.compare(0, at.size(), at) == 0 && (at == "/" || place.size() == at.size() || place[at.size()] == '/');
        if (holds && (!holder || at.size() >= holder->place.size())) holder = &mount;
    }
    return holder && holder->readOnly;
}

// Whether the folder of the file `name` lies on a read-only file system:
// a volume that says so, or under Wine a read-only Unix mount.
bool inReadOnlyFolder(const std::string& name) {
    size_t end = name.size();
    while (end > 0 && name[end - 1] != '\\' && name[end - 1] != '/' && name[end - 1] != ':') --end;
    const std::string folder = fullName(end == 0 ? std::string(".") : name.substr(0, end));
    HANDLE handle = openForIdentity(folder);
    if (handle != INVALID_HANDLE_VALUE) {
        DWORD flags = 0;
        const bool known = GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
        CloseHandle(handle);
        if (known && (flags & FILE_READ_ONLY_VOLUME) != 0) return true;
    }
    return onReadOnlyUnixMount(folder);
}

class WindowsPathServices : public PathServices {
public:
    std::FILE* openForWrite(const std::string& name, bool text) override {
        // DELETE: the file can be deleted through its handle (part_files).
        HANDLE handle =
            CreateFileA(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            // A read-only file system is said as such, not as a denial.
            if (GetLastError() == ERROR_ACCESS_DENIED && inReadOnlyFolder(name)) SetLastError(ERROR_WRITE_PROTECT);
            return nullptr;
        }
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
