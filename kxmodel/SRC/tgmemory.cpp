// Memory access of the traced process with failure reports.
#include "tgmemory.hpp"

#include <cstring>
#include <vector>

#include "kxdebug.hpp"
#include "tgdebug.hpp"

namespace {
const char kSourceFile[] = "tglodpgm";
}  // namespace

bool tgProcessMemoryAccess::readProcessMemory(tgAddress address, void* buffer, uint32_t length) const {
    uint32_t error = 0;
    if (_processMemory->read(address.asUnsigned(), buffer, length, error)) return true;
    kxDebug::handleUnexpectedResult("result", error,
                                    "tgLoadedProgram::readProcessMemory(const tgAddress,void*,const size_t) const",
                                    kSourceFile, __LINE__, true);
    return false;
}

bool tgProcessMemoryAccess::readProcessMemory(tgAddress address, tgMachineInstr& instr) const {
    unsigned char bytes[tgMachineInstr::kMaxInstrLength];
    if (!readProcessMemory(address, bytes, sizeof bytes)) return false;
    instr = tgMachineInstr(bytes, sizeof bytes, address);
    return true;
}

bool tgProcessMemoryAccess::readProcessMemory(tgAddress address, std::string& text, uint32_t length) const {
    std::vector<char> buffer(length);
    if (!readProcessMemory(address, buffer.data(), length)) return false;
    const void* nul = length == 0 ? nullptr : std::memchr(buffer.data(), 0, length);
    text.assign(buffer.data(), nul ? static_cast<const char*>(nul) - buffer.data() : length);
    return true;
}

bool tgProcessMemoryAccess::writeProcessMemory(tgAddress address, const void* data, uint32_t length) const {
    uint32_t error = 0;
    if (_processMemory->write(address.asUnsigned(), data, length, error)) return true;
    kxDebug::handleUnexpectedResult(
        "result", error, "tgLoadedProgram::writeProcessMemory(const tgAddress,const void*,const size_t) const",
        kSourceFile, __LINE__, true);
    return false;
}

bool tgProcessMemoryAccess::writeProcessMemory(tgAddress address, const tgMachineInstr& instr) const {
    bool written = writeProcessMemory(address, instr.asConstVoidPtr(), instr.length());
    if (tgDebug::dumpFunctionCode())
        kxDebug::write("---> Wrote the following instruction at address " + address.asString() + ":\n" +
                       instr.asString() + "\n");
    return written;
}

bool tgProcessMemoryAccess::verifyProcessMemory(tgAddress address, const void* expected, uint32_t length) const {
    std::vector<unsigned char> buffer(length);
    return readProcessMemory(address, buffer.data(), length) &&
           (length == 0 || std::memcmp(buffer.data(), expected, length) == 0);
}
