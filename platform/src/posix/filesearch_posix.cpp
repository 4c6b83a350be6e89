// File search on POSIX systems.  Names keep the Windows rules of the traced
// programs (";" between folders, names compared ignoring case), but the path
// handed back is the real one, so that it opens.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/filesearch.hpp"

namespace platform {
namespace {

// stat follows symbolic links, so a link to a regular file counts; folders and devices do not.
bool isRegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Only ASCII letters are compared ignoring case, and other bytes must match exactly; both strings
// must also end together, so "ab" does not equal "abc".
bool equalIgnoringCase(const char* a, const std::string& b) {
    size_t i = 0;
    for (; a[i] && i < b.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return a[i] == '\0' && i == b.size();
}

// An empty folder leaves the bare name, and a trailing slash or backslash is not doubled: "lib/"
// with "x" gives "lib/x", and "lib" with "x" gives the same.
std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    char last = folder.back();
    if (last == '/' || last == '\\') return folder + name;
    return folder + "/" + name;
}

// The file in the folder, exactly or ignoring case; the first match in
// directory order wins when several names differ only in case.
std::optional<std::string> findInFolder(const std::string& folder, const std::string& name) {
    // The exact name is tried first, so the folder listing is read only when the case differs or
    // the file is absent.
    std::string exact = join(folder, name);
    if (isRegularFile(exact)) return exact;
    // An empty folder stands for the current directory.
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* entry = readdir(dir)) {
        if (equalIgnoringCase(entry->d_name, name)) {
            std::string candidate = join(folder, entry->d_name);
            if (isRegularFile(candidate)) {
                found = candidate;
                break;
            }
        }
    }
    closedir(dir);
    return found;
}

// Empty parts are dropped: "a;;b;" gives "a" and "b", and an empty text gives no parts at all.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// /proc/self/exe exists on Linux. When it cannot be read the result is empty, and findInFolder
// then searches the current directory in its place.
std::string programFolder() {
    std::vector<char> buffer(4096);
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return "";
    std::string path(buffer.data(), static_cast<size_t>(length));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A relative path is joined to getcwd, with one leading "./" dropped, so "./x" becomes "<cwd>/x".
// If getcwd fails, the path comes back as it is.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::vector<char> buffer(4096);
    if (!getcwd(buffer.data(), buffer.size())) return path;
    std::string cwd = buffer.data();
    return cwd + "/" + (path.compare(0, 2, "./") == 0 ? path.substr(2) : path);
}

class PosixFileSearch : public FileSearch {
public:
    // With a path, only its ";"-separated folders are searched. Without one, the search covers the
    // program's folder, then the current directory, then each ":"-separated folder of PATH. The
    // first folder that holds the name wins.
    std::optional<std::string> searchPath(const std::optional<std::string>& path,
                                          const std::string& fileName) const override {
        if (fileName.empty()) return std::nullopt;
        std::vector<std::string> folders;
        if (path) {
            folders = split(*path, ';');
        } else {
            folders.push_back(programFolder());
            folders.push_back(".");
            if (const char* env = std::getenv("PATH")) {
                for (auto& folder : split(env, ':')) folders.push_back(folder);
            }
        }
        for (const auto& folder : folders) {
            if (auto found = findInFolder(folder, fileName)) return absolute(*found);
        }
        return std::nullopt;
    }
    bool canOpenForReading(const std::string& fileName) const override {
        int fd = open(fileName.c_str(), O_RDONLY);
        if (fd < 0) return false;
        close(fd);
        return true;
    }
    // POSIX has no drive letters, so no drive ever has a current directory.
    std::optional<std::string> currentDirectoryOfDrive(char) const override { return std::nullopt; }
    // File system names differ by case, even though searchPath also matches names while ignoring
    // case.
    bool namesIgnoreCase() const override { return false; }
};

}  // namespace

FileSearch& realFileSearch() {
    static PosixFileSearch search;
    return search;
}

}  // namespace platform
