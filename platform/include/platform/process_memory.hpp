// The memory of another (32-bit) process: what a debugger reads from the
// program it traces and the code bytes it patches there.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

class ProcessMemory {
public:
    virtual ~ProcessMemory() = default;
    // Reads `length` bytes at `address`; false with the system's error
    // number when any of them cannot be read.
    virtual bool read(uint32_t address, void* buffer, uint32_t length, uint32_t& systemError) = 0;
    // Writes `length` bytes at `address` so that the process runs them
    // next (code pages included; the process is stopped meanwhile); false
    // with the system's error number when the range cannot be written.
    virtual bool write(uint32_t address, const void* data, uint32_t length, uint32_t& systemError) = 0;
};

// The memory of the process with this handle (a Win32 process HANDLE with
// read, write and operation access; the handle stays the caller's).
// Elsewhere there are no such processes and every access fails (ENOSYS).
std::unique_ptr<ProcessMemory> processMemoryOf(void* process);

// A handle of the calling process for processMemoryOf (null elsewhere).
void* currentProcess();

// Closes a file handle that the debugging interface handed over (the image
// file of a loaded module): a Win32 HANDLE, elsewhere a file descriptor
// stored in the pointer.  False with the system's error number on failure.
bool closeFileHandle(void* handle, uint32_t& systemError);

}  // namespace platform
