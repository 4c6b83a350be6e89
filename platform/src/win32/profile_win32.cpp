// Where the profile files live on Windows, and their folder.
#include <windows.h>

#include "platform/environment.hpp"
#include "platform/profile.hpp"

namespace platform {

std::string applicationDataFolder() {
    if (auto appData = environment().get("APPDATA"); appData && !appData->empty()) return *appData;
    if (auto profile = environment().get("USERPROFILE"); profile && !profile->empty()) return *profile;
    return ".";
}

bool makeFolder(const std::string& path) {
    return CreateDirectoryA(path.c_str(), nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace platform
