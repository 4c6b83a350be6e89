// Searching files along a path, as the reader library does for modules,
// source files and message modules.
//
// Windows: SearchPathA (MAX_PATH result), CreateFileA for the read check,
// _getdcwd for a drive's current directory; file names ignore case.
// POSIX: the folders of the path are tried in turn; a name that is not there
// exactly is matched against the folder's entries ignoring ASCII case, so
// upper-cased names from debug information still find the real file, and
// the real, case-preserved path is returned.  There are no drives.
#pragma once

#include <optional>
#include <string>

namespace platform {

class FileSearch {
public:
    virtual ~FileSearch() = default;
    // Looks for fileName in the folders of searchPath (separated by ";").
    // No search path means the system's default order: on Windows that of
    // SearchPathA; on POSIX the folder of the running program, then the
    // current folder, then the folders of PATH.  Returns the full name of the
    // first file found.
    virtual std::optional<std::string> searchPath(const std::optional<std::string>& searchPath,
                                                  const std::string& fileName) const = 0;
    // True when the file exists and can be opened for reading (shared read).
    virtual bool canOpenForReading(const std::string& fileName) const = 0;
    // The current directory of a drive ('A' to 'Z'), without a trailing
    // separator; nothing when the call fails or the system has no drives.
    virtual std::optional<std::string> currentDirectoryOfDrive(char driveLetter) const = 0;
    // True when the file system compares names without regard to case
    // (Windows); found names are then reported upper-cased.
    virtual bool namesIgnoreCase() const = 0;
};

FileSearch& fileSearch();
FileSearch* setFileSearch(FileSearch* replacement);

}  // namespace platform
