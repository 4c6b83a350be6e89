// Named shared memory: a block of memory that another process can open by
// its name.  Windows: a file mapping on the paging file; POSIX: a shm_open
// object.  A block is created new only (a name that exists is a failure)
// and its name disappears when the creator closes its handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// A held block; 0 means none.
using SharedMemoryHandle = uintptr_t;

class NamedSharedMemory {
public:
    virtual ~NamedSharedMemory() = default;
    // Creates a block of size bytes, all zero.  False (with the system's
    // error number) when the name exists or the block cannot be created.
    virtual bool create(const std::string& name, uint32_t size, SharedMemoryHandle& handle, uint32_t& systemError) = 0;
    // True for the error number of a create that failed because a block of
    // that name exists.
    virtual bool nameIsTaken(uint32_t systemError) const = 0;
    // Opens the block that another holder created.
    virtual bool open(const std::string& name, SharedMemoryHandle& handle, uint32_t& systemError) = 0;
    // Maps the whole block for reading and writing; size is its length in
    // bytes (on Windows rounded up to whole pages).
    virtual bool map(SharedMemoryHandle handle, void*& address, size_t& size, uint32_t& systemError) = 0;
    virtual bool unmap(void* address, uint32_t& systemError) = 0;
    virtual bool close(SharedMemoryHandle handle, uint32_t& systemError) = 0;
};

NamedSharedMemory& namedSharedMemory();
NamedSharedMemory* setNamedSharedMemory(NamedSharedMemory* replacement);

}  // namespace platform
