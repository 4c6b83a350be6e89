// The replaceable path services and the part files' names (no other part
// of the platform: the build machine's kxnb09 compiles this file too).
#include "platform/paths.hpp"

#include "service_slot.hpp"

namespace platform {

// The real implementation, one per platform (src/win32, src/posix).
PathServices& realPathServices();

namespace {
constinit ServiceSlot<PathServices, &realPathServices> pathSlot;
}  // namespace

PathServices& pathServices() { return pathSlot.get(); }
PathServices* setPathServices(PathServices* replacement) { return pathSlot.replace(replacement); }

std::string partFileName(const std::string& name, const std::string& tool) { return name + "." + tool + "-part"; }

}  // namespace platform
