// The replaceable service of files held in memory: the real one holds none.
#include "platform/memory_files.hpp"

namespace platform {

namespace {
class NoMemoryFiles : public MemoryFiles {
public:
    bool find(const std::string&, std::span<const uint8_t>&) const override { return false; }
};

MemoryFiles& realMemoryFiles() {
    static NoMemoryFiles none;
    return none;
}

template <class Service>
struct Slot {
    Service* replacement = nullptr;
    Service* swap(Service* s) {
        Service* old = replacement;
        replacement = s;
        return old;
    }
};
Slot<MemoryFiles> memoryFilesSlot;
}  // namespace

MemoryFiles& memoryFiles() { return memoryFilesSlot.replacement ? *memoryFilesSlot.replacement : realMemoryFiles(); }
MemoryFiles* setMemoryFiles(MemoryFiles* r) { return memoryFilesSlot.swap(r); }

}  // namespace platform
