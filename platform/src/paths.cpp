// The replaceable path services and the part files' names (no other part
// of the platform: the build machine's kxnb09 compiles this file too).
#include "platform/paths.hpp"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "service_slot.hpp"

namespace platform {

// The real implementation, one per platform (src/win32, src/posix).
PathServices& realPathServices();

namespace {
constinit ServiceSlot<PathServices, &realPathServices> pathSlot;
}  // namespace

PathServices& pathServices() { return pathSlot.get(); }
PathServices* setPathServices(PathServices* replacement) { return pathSlot.replace(replacement); }

namespace {

std::string processId() {
#ifdef _WIN32
    return std::to_string(_getpid());
#else
    return std::to_string(getpid());
#endif
}

}  // namespace

std::string partFileName(const std::string& name, const std::string& tool) {
    return name + "." + tool + "-" + processId() + "-part";
}

std::string oldFileName(const std::string& name, const std::string& tool) {
    return name + "." + tool + "-" + processId() + "-old";
}

}  // namespace platform
