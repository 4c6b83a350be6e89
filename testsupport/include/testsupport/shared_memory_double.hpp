// Named shared memory on the heap: blocks live in this process, a name
// exists while a handle or a view holds its block, and each call can be
// made to fail.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shared_memory.hpp"
#include "testsupport/platform_doubles.hpp"

namespace testsupport {

class HeapSharedMemory : public platform::NamedSharedMemory {
public:
    // Windows' error for a name that exists, and for one that does not.
    static constexpr uint32_t kAlreadyExists = 183;
    static constexpr uint32_t kFileNotFound = 2;

    bool create(const std::string& name, uint32_t size, platform::SharedMemoryHandle& handle,
                uint32_t& systemError) override;
    bool nameIsTaken(uint32_t systemError) const override { return systemError == kAlreadyExists; }
    bool open(const std::string& name, platform::SharedMemoryHandle& handle, uint32_t& systemError) override;
    bool map(platform::SharedMemoryHandle handle, void*& address, size_t& size, uint32_t& systemError) override;
    bool unmap(void* address, uint32_t& systemError) override;
    bool close(platform::SharedMemoryHandle handle, uint32_t& systemError) override;

    bool exists(const std::string& name) const;
    size_t numberOfViews() const { return _views.size(); }
    size_t numberOfHandles() const { return _handles.size(); }

    // When set, the call fails with this error number.
    std::optional<uint32_t> createError;
    std::optional<uint32_t> mapError;
    std::optional<uint32_t> unmapError;
    std::optional<uint32_t> closeError;

private:
    struct Block {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::map<platform::SharedMemoryHandle, std::shared_ptr<Block>> _handles;
    std::map<void*, std::shared_ptr<Block>> _views;
    platform::SharedMemoryHandle _lastHandle = 0;
};

using ScopedNamedSharedMemory = ScopedService<platform::NamedSharedMemory, &platform::setNamedSharedMemory>;

}  // namespace testsupport
