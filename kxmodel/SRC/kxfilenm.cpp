/*
 * Splits a path text into drive, directory, name and extension, then joins the parts back together
 * on request. Each accessor splits the current text again, so nothing is cached.
 * fullyQualifiedName adds ".exe" when there is no extension and searches PATH, returning the text
 * unchanged if nothing is found.
 */
#include "kxfilenm.hpp"

#include "platform/files.hpp"

namespace {

struct Parts {
    std::string drive;
    std::string directory;
    std::string name;
    std::string extension;
};

constexpr size_t kMaxPartLength = 255;

// Each part is cut to 255 characters.
std::string limited(std::string part) {
    if (part.size() > kMaxPartLength) part.resize(kMaxPartLength);
    return part;
}

Parts split(const std::string& path) {
    Parts parts;
    size_t start = 0;
    // Only a letter followed by a colon counts as a drive; "C:\a\b.txt" gives the drive "C:".
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        parts.drive = path.substr(0, 2);
        start = 2;
    }
    // Both kinds of slash count, and the directory keeps its trailing slash: "C:\a\b.txt" gives
    // "\a\".
    size_t slash = path.find_last_of("\\/");
    size_t nameStart = start;
    if (slash != std::string::npos && slash >= start) {
        parts.directory = limited(path.substr(start, slash + 1 - start));
        nameStart = slash + 1;
    }
    std::string rest = path.substr(nameStart);
    // The last dot splits the name: "b.tar.gz" gives "b.tar" and ".gz", while ".profile" gives an
    // empty name.
    size_t dot = rest.rfind('.');
    if (dot != std::string::npos) {
        parts.name = limited(rest.substr(0, dot));
        parts.extension = limited(rest.substr(dot));
    } else {
        parts.name = limited(rest);
    }
    return parts;
}

}  // namespace

std::string kxFileName::driveAndDirectory() const {
    Parts parts = split(*this);
    return parts.drive + parts.directory;
}

std::string kxFileName::driveDirectoryAndName() const {
    Parts parts = split(*this);
    return parts.drive + parts.directory + parts.name;
}

std::string kxFileName::extension() const { return split(*this).extension; }

std::string kxFileName::name() const { return split(*this).name; }

std::string kxFileName::nameAndExtension() const {
    Parts parts = split(*this);
    return parts.name + parts.extension;
}

kxFileName& kxFileName::setDefaultExtension(const std::string& ext) {
    // The text is appended as given, so ext must bring its own dot.
    if (extension().empty()) append(ext);
    return *this;
}

std::string kxFileName::fullyQualifiedName() const {
    kxFileName withExtension(*this);
    withExtension.setDefaultExtension(".exe");
    std::string found = platform::fileServices().searchEnvironmentPath(withExtension, "PATH");
    return found.empty() ? std::string(*this) : found;
}
