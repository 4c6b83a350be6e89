// The replaceable services of the common foundation (clock, locale
// separators, system version, file services): each one is the real
// implementation unless a test has put a double in its place.
#include <filesystem>
#include <system_error>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/locale.hpp"
#include "platform/osversion.hpp"
#include "platform/paths.hpp"
#include "service_slot.hpp"

namespace platform {

// Real implementations, one per platform (src/win32, src/posix).
PerformanceClock& realPerformanceClock();
LocaleSeparators& realLocaleSeparators();
OsVersionSource& realOsVersion();
FileServices& realFileServices();

namespace {
constinit ServiceSlot<PerformanceClock, &realPerformanceClock> clockSlot;
constinit ServiceSlot<LocaleSeparators, &realLocaleSeparators> localeSlot;
constinit ServiceSlot<OsVersionSource, &realOsVersion> osVersionSlot;
constinit ServiceSlot<FileServices, &realFileServices> fileSlot;

bool isRegularFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}
}  // namespace

PerformanceClock& performanceClock() { return clockSlot.get(); }
PerformanceClock* setPerformanceClock(PerformanceClock* r) { return clockSlot.replace(r); }

LocaleSeparators& localeSeparators() { return localeSlot.get(); }
LocaleSeparators* setLocaleSeparators(LocaleSeparators* r) { return localeSlot.replace(r); }

OsVersionSource& osVersion() { return osVersionSlot.get(); }
OsVersionSource* setOsVersion(OsVersionSource* r) { return osVersionSlot.replace(r); }

FileServices& fileServices() { return fileSlot.get(); }
FileServices* setFileServices(FileServices* r) { return fileSlot.replace(r); }

std::string searchFolderList(const std::string& fileName, const std::string& folderList, char separator) {
    namespace fs = std::filesystem;
    if (fileName.empty()) return "";
    // The full name from the path helper, in the bytes of the name given:
    // the filesystem library's path gives its string in UTF-8 on Windows,
    // which the "A" functions would read in the ANSI code page.
    if (isRegularFile(fileName)) return fullName(fileName);
    const char nativeSeparator = static_cast<char>(fs::path::preferred_separator);
    size_t start = 0;
    while (start <= folderList.size()) {
        size_t end = folderList.find(separator, start);
        if (end == std::string::npos) end = folderList.size();
        std::string folder = folderList.substr(start, end - start);
        start = end + 1;
        // Windows lists may quote a folder that holds the separator.
        if (separator == ';' && folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
            folder = folder.substr(1, folder.size() - 2);
        if (folder.empty()) continue;
        char last = folder.back();
        std::string candidate = folder;
        if (last != '/' && last != '\\') candidate += nativeSeparator;
        candidate += fileName;
        if (isRegularFile(candidate)) return candidate;
    }
    return "";
}

}  // namespace platform
