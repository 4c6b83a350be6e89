// The replaceable service of files held in memory: the real one holds none.
#include "platform/memory_files.hpp"

#include "service_slot.hpp"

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

constinit ServiceSlot<MemoryFiles, &realMemoryFiles> memoryFilesSlot;
}  // namespace

MemoryFiles& memoryFiles() { return memoryFilesSlot.get(); }
MemoryFiles* setMemoryFiles(MemoryFiles* r) { return memoryFilesSlot.replace(r); }

}  // namespace platform
