// The replaceable named-shared-memory service.
#include "platform/shared_memory.hpp"

namespace platform {

// The real implementation (src/win32, src/posix).
NamedSharedMemory& realNamedSharedMemory();

namespace {
NamedSharedMemory* sharedMemoryReplacement = nullptr;
}

NamedSharedMemory& namedSharedMemory() {
    return sharedMemoryReplacement ? *sharedMemoryReplacement : realNamedSharedMemory();
}

NamedSharedMemory* setNamedSharedMemory(NamedSharedMemory* replacement) {
    NamedSharedMemory* previous = sharedMemoryReplacement;
    sharedMemoryReplacement = replacement;
    return previous;
}

}  // namespace platform
