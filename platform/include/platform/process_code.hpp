// Writing code into another process: the patches a debugger makes in the
// program it traces (breakpoints, hook calls switched on and off).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Writes `size` bytes of code at `address` of the process and makes the
// processor see them: each page of the range is made writable where it is
// not, the bytes are written, the page is briefly set to read-write and
// its old protection restored, and the instruction cache is flushed.  The
// protection change is what makes an emulator (qemu user mode running a
// 32-bit program) drop the translation it keeps of code that already ran;
// a write alone stays unseen there.  The process should be stopped (in a
// debug event, or its threads waiting) while its code changes.
//
// `process` is the process's handle (a HANDLE with PROCESS_VM_OPERATION
// and PROCESS_VM_WRITE access); `address` is an address of the 32-bit
// process.  False, with the system's error number of the step that failed,
// when the range cannot be written; the old protection is restored where it
// was changed.  Only Windows has such processes: elsewhere the call always
// fails (ENOSYS), and code above it is tested through its own seam.
bool writeProcessCode(void* process, uint32_t address, const void* bytes, size_t size, uint32_t& systemError);

}  // namespace platform
