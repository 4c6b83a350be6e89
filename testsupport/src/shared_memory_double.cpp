/*
 * Simulates named shared memory on the heap. Handles from create and open, and mapped views keyed
 * by address, all share the same blocks. A name exists while any handle or view still holds its
 * block. Tests set createError, mapError, unmapError or closeError to force a failure with a
 * chosen system error code.
 */
#include "testsupport/shared_memory_double.hpp"

namespace testsupport {

bool HeapSharedMemory::exists(const std::string& name) const {
    for (const auto& entry : _handles)
        if (entry.second->name == name) return true;
    for (const auto& entry : _views)
        if (entry.second->name == name) return true;
    return false;
}

bool HeapSharedMemory::create(const std::string& name, uint32_t size, platform::SharedMemoryHandle& handle,
                              uint32_t& systemError) {
    // The handle is cleared first, so every failure reports 0.
    handle = 0;
    if (createError) {
        systemError = *createError;
        return false;
    }
    if (exists(name)) {
        systemError = kAlreadyExists;
        return false;
    }
    auto block = std::make_shared<Block>();
    block->name = name;
    block->bytes.assign(size, 0);
    // Handles count up from 1 and are not reused, so no block is named by 0.
    handle = ++_lastHandle;
    _handles[handle] = block;
    return true;
}

bool HeapSharedMemory::open(const std::string& name, platform::SharedMemoryHandle& handle, uint32_t& systemError) {
    handle = 0;
    std::shared_ptr<Block> found;
    for (const auto& entry : _handles)
        if (entry.second->name == name) found = entry.second;
    for (const auto& entry : _views)
        if (entry.second->name == name) found = entry.second;
    if (!found) {
        systemError = kFileNotFound;
        return false;
    }
    handle = ++_lastHandle;
    _handles[handle] = found;
    return true;
}

bool HeapSharedMemory::map(platform::SharedMemoryHandle handle, void*& address, size_t& size, uint32_t& systemError) {
    address = nullptr;
    size = 0;
    auto held = _handles.find(handle);
    if (mapError || held == _handles.end()) {
        // An injected mapError takes priority even over a valid handle. Without one, an unknown
        // handle gives 6.
        systemError = mapError ? *mapError : 6;
        return false;
    }
    address = held->second->bytes.data();
    size = held->second->bytes.size();
    // Mapping the same block again gives the same address and replaces its view entry, so a single
    // unmap removes it.
    _views[address] = held->second;
    return true;
}

bool HeapSharedMemory::unmap(void* address, uint32_t& systemError) {
    auto view = _views.find(address);
    if (unmapError || view == _views.end()) {
        // Without an injected error, an address that is not mapped gives 487.
        systemError = unmapError ? *unmapError : 487;
        return false;
    }
    _views.erase(view);
    return true;
}

bool HeapSharedMemory::close(platform::SharedMemoryHandle handle, uint32_t& systemError) {
    auto held = _handles.find(handle);
    if (closeError || held == _handles.end()) {
        systemError = closeError ? *closeError : 6;
        return false;
    }
    _handles.erase(held);
    return true;
}

}  // namespace testsupport
