// The replaceable platform services: each one is the real implementation
// unless a test has put a double in its place.
#include <cstdlib>

#include "platform/environment.hpp"
#include "platform/paths.hpp"
#include "platform/resources.hpp"
#include "platform/system_error.hpp"
#include "platform/trace.hpp"
#include "service_slot.hpp"

namespace platform {

namespace {
// The process's own environment (the C library's, the same on every platform).
class ProcessEnvironment : public Environment {
public:
    std::optional<std::string> get(const std::string& name) const override {
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    }
};

Environment& realEnvironment() {
    static ProcessEnvironment e;
    return e;
}
}  // namespace

// Real implementations, one per platform (src/win32, src/posix).
SystemErrorTexts& realSystemErrorTexts();
ResourceLoader& realResourceLoader();
TraceFacility& realTraceFacility();

namespace {
constinit ServiceSlot<Environment, &realEnvironment> environmentSlot;
constinit ServiceSlot<SystemErrorTexts, &realSystemErrorTexts> systemErrorSlot;
constinit ServiceSlot<ResourceLoader, &realResourceLoader> resourceSlot;
constinit ServiceSlot<TraceFacility, &realTraceFacility> traceSlot;
}  // namespace

Environment& environment() { return environmentSlot.get(); }
Environment* setEnvironment(Environment* r) { return environmentSlot.replace(r); }

SystemErrorTexts& systemErrorTexts() { return systemErrorSlot.get(); }
SystemErrorTexts* setSystemErrorTexts(SystemErrorTexts* r) { return systemErrorSlot.replace(r); }

ResourceLoader& resourceLoader() { return resourceSlot.get(); }
ResourceLoader* setResourceLoader(ResourceLoader* r) { return resourceSlot.replace(r); }

std::string systemErrorLine(uint32_t code) {
#ifdef _WIN32
    // ERROR_WRITE_PROTECT, which the path services also give for a Unix
    // file system mounted read-only under Wine: said in the words of the
    // POSIX systems, whatever the system's text ("The media is write
    // protected").
    if (code == 19) return "Read-only file system";
#endif
    std::string text = systemErrorTexts().text(code).value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

TraceFacility& traceFacility() { return traceSlot.get(); }
TraceFacility* setTraceFacility(TraceFacility* r) { return traceSlot.replace(r); }

}  // namespace platform
