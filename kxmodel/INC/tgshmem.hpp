// Named shared memory of the trace generator: the allocator creates, maps
// and releases a new block; the user opens one that exists.  Destroying
// either leaves the mapping alone: its owner calls freeMem or release first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/shared_memory.hpp"

class tgNamedSharedMemory {
public:
    tgNamedSharedMemory() = default;
    tgNamedSharedMemory(const tgNamedSharedMemory&) = delete;
    tgNamedSharedMemory& operator=(const tgNamedSharedMemory&) = delete;
    virtual ~tgNamedSharedMemory();

    void* address() const { return _address; }
    size_t size() const { return _size; }

protected:
    // Maps the held block; a failure is reported with "_address != 0".
    void mapView(const char* theCallingFunction);
    // Unmaps and closes what is held; failures are logged only.
    void unmapAndClose(const char* theCallingFunction);

    void* _address = nullptr;
    size_t _size = 0;
    platform::SharedMemoryHandle _fileMappingHandle = 0;
};

class tgNamedSharedMemoryAllocator : public tgNamedSharedMemory {
public:
    // Creates a new block of size bytes (a name that exists is a failure),
    // maps it and fills it with zero bytes.  Failures end the operation with
    // IAccessError; asserts that nothing is mapped.
    void* allocate(const std::string& theName, uint32_t theSize);
    void freeMem();
};

class tgNamedSharedMemoryUser : public tgNamedSharedMemory {
public:
    // Opens and maps the block of that name; asserts that nothing is mapped.
    void get(const std::string& theName);
    void release();
};
