// A file name with the C library's path splitting (_splitpath) and the
// search along the directories of PATH.
#pragma once

#include <string>

class kxFileName : public std::string {
public:
    kxFileName() = default;
    kxFileName(const char* name) : std::string(name ? name : "") {}
    kxFileName(const std::string& name) : std::string(name) {}

    // For C:\dir\prog.exe: "C:\dir\", "C:\dir\prog", ".exe", "prog",
    // "prog.exe".  The drive is a leading letter and colon, the directory
    // runs to the last "\" or "/", the extension starts at the last "." of
    // the rest; each part is at most 255 characters.
    std::string driveAndDirectory() const;
    std::string driveDirectoryAndName() const;
    std::string extension() const;
    std::string name() const;
    std::string nameAndExtension() const;

    // Appends ext (with its dot) when the name has no extension.
    kxFileName& setDefaultExtension(const std::string& ext);

    // The name with the default extension ".exe", searched in the current
    // directory and then along PATH; the name as it was when it is nowhere.
    std::string fullyQualifiedName() const;
};
