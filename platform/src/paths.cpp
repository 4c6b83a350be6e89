// The replaceable path services and the names and texts around them.
#include "platform/paths.hpp"

#include "platform/system_error.hpp"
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

std::string systemErrorLine(uint32_t code) {
    std::string text = systemErrorTexts().text(code).value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

}  // namespace platform
