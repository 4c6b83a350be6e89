// The replaceable platform services: each one is the real implementation
// unless a test has put a double in its place.
#include "platform/environment.hpp"
#include "platform/resources.hpp"
#include "platform/system_error.hpp"
#include "platform/trace.hpp"

namespace platform {

// Real implementations, one per platform (src/win32, src/posix).
Environment& realEnvironment();
SystemErrorTexts& realSystemErrorTexts();
ResourceLoader& realResourceLoader();
TraceFacility& realTraceFacility();

namespace {
template <class Service>
struct Slot {
    Service* replacement = nullptr;
    Service* swap(Service* s) {
        Service* old = replacement;
        replacement = s;
        return old;
    }
};
Slot<Environment> environmentSlot;
Slot<SystemErrorTexts> systemErrorSlot;
Slot<ResourceLoader> resourceSlot;
Slot<TraceFacility> traceSlot;
}  // namespace

Environment& environment() { return environmentSlot.replacement ? *environmentSlot.replacement : realEnvironment(); }
Environment* setEnvironment(Environment* r) { return environmentSlot.swap(r); }

SystemErrorTexts& systemErrorTexts() {
    return systemErrorSlot.replacement ? *systemErrorSlot.replacement : realSystemErrorTexts();
}
SystemErrorTexts* setSystemErrorTexts(SystemErrorTexts* r) { return systemErrorSlot.swap(r); }

ResourceLoader& resourceLoader() { return resourceSlot.replacement ? *resourceSlot.replacement : realResourceLoader(); }
ResourceLoader* setResourceLoader(ResourceLoader* r) { return resourceSlot.swap(r); }

TraceFacility& traceFacility() { return traceSlot.replacement ? *traceSlot.replacement : realTraceFacility(); }
TraceFacility* setTraceFacility(TraceFacility* r) { return traceSlot.swap(r); }

}  // namespace platform
