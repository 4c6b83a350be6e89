// Where the profile files live on POSIX systems, and their folder.
#include <sys/stat.h>

#include <cerrno>

#include "platform/environment.hpp"
#include "platform/profile.hpp"

namespace platform {

std::string applicationDataFolder() {
    if (auto config = environment().get("XDG_CONFIG_HOME"); config && !config->empty()) return *config;
    if (auto home = environment().get("HOME"); home && !home->empty()) return *home + "/.config";
    return ".";
}

bool makeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

}  // namespace platform
