/*
 * Every read and write of another process's memory fails with ENOSYS, and the current process is a
 * null handle. Only closeFileHandle does real work, closing a descriptor carried in the pointer.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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

bool closeFileHandle(void* handle, uint32_t& systemError) {
    // The descriptor is the integer stored in the pointer, as the file handle reads also expect.
    if (::close(static_cast<int>(reinterpret_cast<intptr_t>(handle))) == 0) return true;
    systemError = static_cast<uint32_t>(errno);
    return false;
}

}  // namespace platform
