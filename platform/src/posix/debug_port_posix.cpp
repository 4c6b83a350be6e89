// There are no 32-bit Windows debuggees here: every call fails with ENOSYS.
#include <cerrno>

#include "platform/debug_port.hpp"

namespace platform {
namespace {

class NoDebugPort : public DebugPort {
public:
    bool createProcess(const std::string&, const std::string&, DebuggeeConsole, DebuggeeProcess&,
                       uint32_t& systemError) override {
        return fail(systemError);
    }
    bool waitForEvent(DebugEvent&, uint32_t, uint32_t& systemError) override { return fail(systemError); }
    bool continueEvent(uint32_t, uint32_t, uint32_t, uint32_t& systemError) override { return fail(systemError); }
    bool exitCode(DebugHandle, uint32_t&, uint32_t& systemError) override { return fail(systemError); }
    bool terminate(DebugHandle, uint32_t, uint32_t& systemError) override { return fail(systemError); }
    bool closeHandle(DebugHandle, uint32_t& systemError) override { return fail(systemError); }
    bool filePath(DebugHandle, std::string&, uint32_t& systemError) override { return fail(systemError); }
    // This member does not call fail: it hands the process handle to processMemoryOf, which here
    // gives an object whose every access fails with ENOSYS.
    std::unique_ptr<ProcessMemory> processMemory(DebugHandle process) override {
        return processMemoryOf(handlePointer(process));
    }

private:
    // Sets ENOSYS as the system error and returns false, so every other member reports failure the
    // same way.
    static bool fail(uint32_t& systemError) {
        systemError = ENOSYS;
        return false;
    }
};

}  // namespace

// One instance serves the whole program; the debug port slot returns it until a test puts a double
// in its place.
DebugPort& realDebugPort() {
    static NoDebugPort port;
    return port;
}

}  // namespace platform
