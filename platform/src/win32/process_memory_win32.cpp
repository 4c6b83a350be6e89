#include <windows.h>

#include "platform/process_code.hpp"
#include "platform/process_memory.hpp"

namespace platform {
namespace {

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
        // Code bytes: the pages are made writable for the write and the
        // processor (or an emulator) sees the new bytes.
        if (length == 0) return true;
        return writeProcessCode(_process, address, data, length, systemError);
    }

private:
    HANDLE _process;
};

}  // namespace

std::unique_ptr<ProcessMemory> processMemoryOf(void* process) {
    return std::make_unique<Win32ProcessMemory>(static_cast<HANDLE>(process));
}

void* currentProcess() { return GetCurrentProcess(); }

bool closeFileHandle(void* handle, uint32_t& systemError) {
    if (CloseHandle(static_cast<HANDLE>(handle)) != 0) return true;
    systemError = GetLastError();
    return false;
}

}  // namespace platform
