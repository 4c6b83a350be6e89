// Named shared memory of the trace generator: the allocator creates, maps
// and releases a new block; the user opens one that exists.  Destroying
// either leaves the mapping alone: its owner calls freeMem or release first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/exception.hpp"
#include "platform/shared_memory.hpp"

// A block cannot be created because one of that name exists: another
// holder has it (for the trace buffer, another trace).  Its text is the
// block's name.
KX_DECLARE_EXCEPTION(tgSharedMemoryInUse, IAccessError);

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
    // Creates a new block of size bytes, maps it and fills it with zero
    // bytes.  A name that exists ends the operation with tgSharedMemoryInUse,
    // other failures with IAccessError (logged); asserts that nothing is
    // mapped.
    void* allocate(const std::string& theName, uint32_t theSize);
    void freeMem();
};

class tgNamedSharedMemoryUser : public tgNamedSharedMemory {
public:
    // Opens and maps the block of that name; asserts that nothing is mapped.
    void get(const std::string& theName);
    void release();
};
