// The replaceable named-shared-memory service.
#include "platform/shared_memory.hpp"
#include "service_slot.hpp"

namespace platform {

// The real implementation (src/win32, src/posix).
NamedSharedMemory& realNamedSharedMemory();

namespace {
constinit ServiceSlot<NamedSharedMemory, &realNamedSharedMemory> sharedMemorySlot;
}

NamedSharedMemory& namedSharedMemory() { return sharedMemorySlot.get(); }
NamedSharedMemory* setNamedSharedMemory(NamedSharedMemory* r) { return sharedMemorySlot.replace(r); }

}  // namespace platform
