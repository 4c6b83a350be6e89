// The debugging interface: a process started as the debuggee of the
// calling thread, its debug events, and what a debugger does to it (continue,
// exit code, terminate, memory, the file behind a module's handle).
//
// Events are plain values: addresses are 64-bit numbers (a 32-bit process
// only ever gives values that fit 32 bits), handles are numbers, and the
// exception record is copied; the link to a further record stays an address
// in the debuggee.
//
// Windows: CreateProcessA with DEBUG_ONLY_THIS_PROCESS (and CREATE_NEW_CONSOLE
// unless the debuggee shares the debugger's console), WaitForDebugEvent,
// ContinueDebugEvent and friends.  Waiting and continuing must come from the
// thread that created the process; the exit code and terminate may come from
// any thread (a time limit, a console's Ctrl-C).  Elsewhere there is no debuggee:
// creating a process fails with ENOSYS and the other calls fail the same way.
// Tests put a scripted debuggee in place of the port (setDebugPort).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/process_memory.hpp"

namespace platform {

// A handle of the debugging interface (process, thread or file); 0 is none.
using DebugHandle = uintptr_t;

// The handle in the pointer type that the system's own interfaces take
// (HANDLE).  A handle is a token the system hands out and takes back;
// nothing is read or written through it, so the integer-to-pointer cast
// costs the optimizer nothing.
inline void* handlePointer(DebugHandle handle) {
    return reinterpret_cast<void*>(handle);  // NOLINT(performance-no-int-to-ptr)
}

struct DebugExceptionRecord {
    static constexpr uint32_t kMaximumParameters = 15;

    uint32_t code = 0;
    uint32_t flags = 0;
    uint64_t address = 0;
    // The address of the next record of the chain in the debuggee; 0 ends it.
    uint64_t nextRecord = 0;
    uint32_t numberOfParameters = 0;  // at most kMaximumParameters
    std::array<uint64_t, kMaximumParameters> parameters{};
};

struct DebugEvent {
    enum Code : uint32_t {
        kNone = 0,
        kException = 1,
        kThreadCreate = 2,
        kProcessCreate = 3,
        kThreadExit = 4,
        kProcessExit = 5,
        kModuleLoad = 6,
        kModuleUnload = 7,
        kOutputDebugString = 8,
        kError = 9
    };

    uint32_t code = kNone;
    uint32_t processId = 0;
    uint32_t threadId = 0;

    // kException
    DebugExceptionRecord exception;
    uint32_t firstChance = 0;

    // kProcessCreate and kModuleLoad: the image's file handle (the event's
    // receiver closes it) and its base address.  kModuleUnload: the base.
    DebugHandle fileHandle = 0;
    uint64_t baseAddress = 0;
    // kProcessCreate: the handles of the process and its first thread (they
    // belong to the interface: do not close them).  kThreadCreate: the thread.
    DebugHandle processHandle = 0;
    DebugHandle threadHandle = 0;
    // kProcessCreate and kThreadCreate: where the thread starts.
    uint64_t startAddress = 0;
    // kProcessExit and kThreadExit.
    uint32_t exitCode = 0;
    // kOutputDebugString: where the text lies in the debuggee, its length and
    // whether it is UTF-16.
    uint64_t debugStringAddress = 0;
    uint32_t debugStringLength = 0;
    uint32_t debugStringUnicode = 0;
    // kError: the error and its type.
    uint32_t error = 0;
    uint32_t errorType = 0;
};

// The console of a new debuggee: one of its own (nobody sees it unless a
// window shows it), or the debugger's, whose standard input, output and
// error the debuggee then uses as well.
enum class DebuggeeConsole { kNew, kShared };

// What creating a process gives: the process's handle and ids.  The thread
// handle is the caller's to close.
struct DebuggeeProcess {
    DebugHandle processHandle = 0;
    DebugHandle threadHandle = 0;
    uint32_t processId = 0;
    uint32_t threadId = 0;
};

class DebugPort {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
    static constexpr uint32_t kStillActive = 0x103u;

    virtual ~DebugPort() = default;

    // Starts applicationName with this command line as a debuggee of the
    // calling thread (only this process), on the console given, inheriting
    // the caller's environment and current folder.  On a shared console the
    // debuggee gets the caller's standard handles (also when they are files
    // or pipes), and every other handle the caller lets its children inherit.
    virtual bool createProcess(const std::string& applicationName, const std::string& commandLine,
                               DebuggeeConsole console, DebuggeeProcess& process, uint32_t& systemError) = 0;
    // The next debug event of any debuggee of the calling thread, waiting at
    // most `milliseconds` (kInfinite: no limit).
    virtual bool waitForEvent(DebugEvent& event, uint32_t milliseconds, uint32_t& systemError) = 0;
    // Lets the thread stopped in its event go on with this continue status.
    virtual bool continueEvent(uint32_t processId, uint32_t threadId, uint32_t continueStatus,
                               uint32_t& systemError) = 0;
    // The exit code of the process, kStillActive while it runs.
    virtual bool exitCode(DebugHandle process, uint32_t& code, uint32_t& systemError) = 0;
    virtual bool terminate(DebugHandle process, uint32_t exitCode, uint32_t& systemError) = 0;
    virtual bool closeHandle(DebugHandle handle, uint32_t& systemError) = 0;
    // The full path of the file open under this handle (a module's image);
    // false when the handle names no file.
    virtual bool filePath(DebugHandle file, std::string& path, uint32_t& systemError) = 0;
    // The memory of the process with this handle (the handle stays open).
    virtual std::unique_ptr<ProcessMemory> processMemory(DebugHandle process) = 0;
};

DebugPort& debugPort();
DebugPort* setDebugPort(DebugPort* replacement);

// The command line of a program and its arguments by the rules with which
// Windows programs split it: the program name in double quotes, then each
// argument in double quotes after one blank; a double quote inside an
// argument is written \" and backslashes are doubled where they come
// before a double quote (inside or before the closing one).
std::string quotedArgument(const std::string& argument);

}  // namespace platform
