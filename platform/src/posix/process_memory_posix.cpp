#include <cerrno>

#include "platform/process_memory.hpp"

namespace platform {
namespace {

class NoProcessMemory : public ProcessMemory {
public:
    bool read(uint32_t, void*, uint32_t, uint32_t& systemError) override {
        systemError = ENOSYS;
        return false;
    }
    bool write(uint32_t, const void*, uint32_t, uint32_t& systemError) override {
        systemError = ENOSYS;
        return false;
    }
};

}  // namespace

std::unique_ptr<ProcessMemory> processMemoryOf(void*) { return std::make_unique<NoProcessMemory>(); }

void* currentProcess() { return nullptr; }

}  // namespace platform
