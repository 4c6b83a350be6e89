// Where the profile files live on POSIX systems, and the file replacement.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/environment.hpp"
#include "platform/profile.hpp"

namespace platform {

std::string applicationDataFolder() {
    if (auto config = environment().get("XDG_CONFIG_HOME"); config && !config->empty()) return *config;
    if (auto home = environment().get("HOME"); home && !home->empty()) return *home + "/.config";
    return ".";
}

bool replaceFile(const std::string& temporaryPath, const std::string& path) {
    return std::rename(temporaryPath.c_str(), path.c_str()) == 0;
}

bool makeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

}  // namespace platform
