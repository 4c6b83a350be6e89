#include <windows.h>

#include "platform/process_memory.hpp"

namespace platform {
namespace {

// Every write into the traced process goes through here.  The pages are
// made writable for the write and get their protection back afterwards;
// the protection change also makes an emulator drop the translations it
// keeps of code that already ran.
bool writeCodeBytes(HANDLE process, uint32_t address, const void* data, uint32_t length, uint32_t& systemError) {
    if (length == 0) return true;
    LPVOID target = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(address));
    DWORD oldProtection = 0;
    bool changed = VirtualProtectEx(process, target, length, PAGE_EXECUTE_READWRITE, &oldProtection) != 0;
    SIZE_T written = 0;
    bool ok = WriteProcessMemory(process, target, data, length, &written) != 0 && written == length;
    if (!ok) systemError = GetLastError();
    if (changed) {
        DWORD ignored = 0;
        VirtualProtectEx(process, target, length, oldProtection, &ignored);
    }
    if (ok) FlushInstructionCache(process, target, length);
    if (!ok && systemError == 0) systemError = ERROR_PARTIAL_COPY;
    return ok;
}

class Win32ProcessMemory : public ProcessMemory {
public:
    explicit Win32ProcessMemory(HANDLE process) : _process(process) {}

    bool read(uint32_t address, void* buffer, uint32_t length, uint32_t& systemError) override {
        SIZE_T got = 0;
        if (ReadProcessMemory(_process, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)), buffer, length,
                              &got) != 0 &&
            got == length)
            return true;
        systemError = GetLastError();
        if (systemError == 0) systemError = ERROR_PARTIAL_COPY;
        return false;
    }

    bool write(uint32_t address, const void* data, uint32_t length, uint32_t& systemError) override {
        return writeCodeBytes(_process, address, data, length, systemError);
    }

private:
    HANDLE _process;
};

}  // namespace

std::unique_ptr<ProcessMemory> processMemoryOf(void* process) {
    return std::make_unique<Win32ProcessMemory>(static_cast<HANDLE>(process));
}

void* currentProcess() { return GetCurrentProcess(); }

}  // namespace platform
