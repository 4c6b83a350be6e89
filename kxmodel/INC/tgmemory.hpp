// Reads and writes of the traced process's memory, as the loaded program
// makes them: a failed access is reported to the log and answers false.
#pragma once

#include <cstdint>
#include <string>

#include "platform/process_memory.hpp"
#include "tgaddr.hpp"
#include "tghooks.hpp"

class tgProcessMemoryAccess {
public:
    explicit tgProcessMemoryAccess(platform::ProcessMemory& memory) : _processMemory(&memory) {}

    bool readProcessMemory(tgAddress address, void* buffer, uint32_t length) const;
    // Eight bytes read as an instruction at that address.
    bool readProcessMemory(tgAddress address, tgMachineInstr& instr) const;
    // `length` bytes; the text runs to the first NUL among them (all of
    // them when there is none).
    bool readProcessMemory(tgAddress address, std::string& text, uint32_t length) const;
    bool writeProcessMemory(tgAddress address, const void* data, uint32_t length) const;
    // The instruction's length() bytes.
    bool writeProcessMemory(tgAddress address, const tgMachineInstr& instr) const;
    // Whether `length` bytes can be read there and equal the expected ones.
    bool verifyProcessMemory(tgAddress address, const void* expected, uint32_t length) const;

    platform::ProcessMemory& processMemory() const { return *_processMemory; }

private:
    platform::ProcessMemory* _processMemory;
};
