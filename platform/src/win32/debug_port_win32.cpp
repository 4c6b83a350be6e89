// The Windows debugging interface.
#include <windows.h>

#include <vector>

#include "platform/debug_port.hpp"

namespace platform {
namespace {

// Addresses are widened to 64 bits, so the event fields keep one width in both 32- and 64-bit
// builds.
uint64_t addressOf(const void* address) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)); }
// System handles travel as DebugHandle, and toHandle turns them back before each system call.
DebugHandle handleOf(HANDLE handle) { return reinterpret_cast<DebugHandle>(handle); }
HANDLE toHandle(DebugHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// The target is reset first, so fields from an earlier event of another kind never carry over.
// Only the union member that matches the event code is read; an unknown code leaves just the code
// and the two ids.
void copyEvent(const DEBUG_EVENT& from, DebugEvent& to) {
    to = DebugEvent();
    to.code = from.dwDebugEventCode;
    to.processId = from.dwProcessId;
    to.threadId = from.dwThreadId;
    switch (from.dwDebugEventCode) {
        case EXCEPTION_DEBUG_EVENT: {
            const EXCEPTION_RECORD& record = from.u.Exception.ExceptionRecord;
            to.exception.code = record.ExceptionCode;
            to.exception.flags = record.ExceptionFlags;
            to.exception.address = addressOf(record.ExceptionAddress);
            to.exception.nextRecord = addressOf(record.ExceptionRecord);
            // More parameters than kMaximumParameters are dropped, and the count stored is the
            // capped one.
            uint32_t count = record.NumberParameters;
            if (count > DebugExceptionRecord::kMaximumParameters) count = DebugExceptionRecord::kMaximumParameters;
            to.exception.numberOfParameters = count;
            for (uint32_t i = 0; i < count; ++i) to.exception.parameters[i] = record.ExceptionInformation[i];
            to.firstChance = from.u.Exception.dwFirstChance;
            break;
        }
        case CREATE_THREAD_DEBUG_EVENT:
            to.threadHandle = handleOf(from.u.CreateThread.hThread);
            to.startAddress = addressOf(reinterpret_cast<const void*>(from.u.CreateThread.lpStartAddress));
            break;
        case CREATE_PROCESS_DEBUG_EVENT:
            to.fileHandle = handleOf(from.u.CreateProcessInfo.hFile);
            to.processHandle = handleOf(from.u.CreateProcessInfo.hProcess);
            to.threadHandle = handleOf(from.u.CreateProcessInfo.hThread);
            to.baseAddress = addressOf(from.u.CreateProcessInfo.lpBaseOfImage);
            to.startAddress = addressOf(reinterpret_cast<const void*>(from.u.CreateProcessInfo.lpStartAddress));
            break;
        case EXIT_THREAD_DEBUG_EVENT: to.exitCode = from.u.ExitThread.dwExitCode; break;
        case EXIT_PROCESS_DEBUG_EVENT: to.exitCode = from.u.ExitProcess.dwExitCode; break;
        case LOAD_DLL_DEBUG_EVENT:
            to.fileHandle = handleOf(from.u.LoadDll.hFile);
            to.baseAddress = addressOf(from.u.LoadDll.lpBaseOfDll);
            break;
        case UNLOAD_DLL_DEBUG_EVENT: to.baseAddress = addressOf(from.u.UnloadDll.lpBaseOfDll); break;
        case OUTPUT_DEBUG_STRING_EVENT:
            to.debugStringAddress = addressOf(from.u.DebugString.lpDebugStringData);
            to.debugStringLength = from.u.DebugString.nDebugStringLength;
            to.debugStringUnicode = from.u.DebugString.fUnicode;
            break;
        case RIP_EVENT:
            to.error = from.u.RipInfo.dwError;
            to.errorType = from.u.RipInfo.dwType;
            break;
        default: break;
    }
}

// It must be called right after the failing call, before anything else can change the last error;
// returning false lets callers write "return failed(...)".
bool failed(uint32_t& systemError) {
    systemError = GetLastError();
    return false;
}

// Inheritable copies of the standard input, output and error, closed at the
// end; a handle that is missing or cannot be copied is passed as it is.
struct StandardHandles {
    // The handles are in the order standard input, output, error; owned marks the copies made
    // here, so the destructor closes only those.
    HANDLE handles[3] = {nullptr, nullptr, nullptr};
    bool owned[3] = {false, false, false};

    void duplicate() {
        const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (int i = 0; i < 3; ++i) {
            handles[i] = GetStdHandle(which[i]);
            // A missing handle is passed to the child as it is.
            if (handles[i] == nullptr || handles[i] == INVALID_HANDLE_VALUE) continue;
            HANDLE copy = nullptr;
            // The copy is made inheritable (TRUE), so the child receives it when CreateProcessA is
            // asked to inherit. If the copy fails, the original handle is passed instead.
            if (DuplicateHandle(GetCurrentProcess(), handles[i], GetCurrentProcess(), &copy, 0, TRUE,
                                DUPLICATE_SAME_ACCESS)) {
                handles[i] = copy;
                owned[i] = true;
            }
        }
    }
    // The copies are closed when createProcess returns, whether or not creation succeeded; by then
    // the child already has its inherited handles.
    ~StandardHandles() {
        for (int i = 0; i < 3; ++i)
            if (owned[i]) CloseHandle(handles[i]);
    }
};

class Win32DebugPort : public DebugPort {
public:
    bool createProcess(const std::string& applicationName, const std::string& commandLine, DebuggeeConsole console,
                       DebuggeeProcess& process, uint32_t& systemError) override {
        STARTUPINFOA startup;
        ZeroMemory(&startup, sizeof startup);
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info;
        ZeroMemory(&info, sizeof info);
        // CreateProcessA may write into the command line, so it gets a writable, zero-terminated
        // copy.
        std::vector<char> line(commandLine.begin(), commandLine.end());
        line.push_back('\0');
        // Debug events come only from this process, not from processes it starts.
        DWORD flags = DEBUG_ONLY_THIS_PROCESS;
        BOOL inherit = FALSE;
        // A shared console: the debuggee writes where the debugger's own
        // standard handles go (a file or a pipe as well as the console),
        // through inheritable copies made for the creation.
        StandardHandles standard;
        // A new console inherits no handles; the child gets its own standard handles there.
        if (console == DebuggeeConsole::kNew) {
            flags |= CREATE_NEW_CONSOLE;
        } else {
            standard.duplicate();
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = standard.handles[0];
            startup.hStdOutput = standard.handles[1];
            startup.hStdError = standard.handles[2];
            inherit = TRUE;
        }
        // On failure, process is left untouched and systemError holds the reason.
        if (!CreateProcessA(applicationName.c_str(), line.data(), nullptr, nullptr, inherit, flags, nullptr, nullptr,
                            &startup, &info))
            return failed(systemError);
        // The caller owns both handles and closes them through closeHandle().
        process.processHandle = handleOf(info.hProcess);
        process.threadHandle = handleOf(info.hThread);
        process.processId = info.dwProcessId;
        process.threadId = info.dwThreadId;
        return true;
    }

    bool waitForEvent(DebugEvent& event, uint32_t milliseconds, uint32_t& systemError) override {
        DEBUG_EVENT received;
        ZeroMemory(&received, sizeof received);
        // A timeout also returns false, with the system's error for it.
        if (!WaitForDebugEvent(&received, milliseconds)) return failed(systemError);
        copyEvent(received, event);
        return true;
    }

    // continueStatus is passed through unchanged, for example DBG_CONTINUE or
    // DBG_EXCEPTION_NOT_HANDLED.
    bool continueEvent(uint32_t processId, uint32_t threadId, uint32_t continueStatus, uint32_t& systemError) override {
        if (!ContinueDebugEvent(processId, threadId, continueStatus)) return failed(systemError);
        return true;
    }

    bool exitCode(DebugHandle process, uint32_t& code, uint32_t& systemError) override {
        DWORD value = 0;
        if (!GetExitCodeProcess(toHandle(process), &value)) return failed(systemError);
        code = value;
        return true;
    }

    bool terminate(DebugHandle process, uint32_t exitCode, uint32_t& systemError) override {
        if (!TerminateProcess(toHandle(process), exitCode)) return failed(systemError);
        return true;
    }

    bool closeHandle(DebugHandle handle, uint32_t& systemError) override {
        if (!CloseHandle(toHandle(handle))) return failed(systemError);
        return true;
    }

    bool filePath(DebugHandle file, std::string& path, uint32_t& systemError) override {
        // A zero or invalid handle is refused with ERROR_INVALID_HANDLE, without calling the
        // system.
        if (file == 0 || toHandle(file) == INVALID_HANDLE_VALUE) {
            systemError = ERROR_INVALID_HANDLE;
            return false;
        }
        std::vector<char> buffer(MAX_PATH + 1);
        // The first try uses MAX_PATH + 1 characters. If that is too small, the system returns the
        // size it needs, so the buffer grows to that and the call runs once more. A path that
        // grows again in between ends with ERROR_INSUFFICIENT_BUFFER.
        for (int attempt = 0; attempt < 2; ++attempt) {
            DWORD length = GetFinalPathNameByHandleA(toHandle(file), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (length == 0) return failed(systemError);
            // On success the returned length does not count the terminator, so a length below the
            // buffer size means the whole path fits.
            if (length < buffer.size()) {
                // The long-path prefix is removed: "\\?\UNC\server\share\x.dll" becomes
                // "\\server\share\x.dll", and "\\?\C:\dir\x.dll" becomes "C:\dir\x.dll".
                path.assign(buffer.data(), length);
                // "\\?\C:\dir\x.dll" and "\\?\UNC\server\share\x.dll".
                if (path.rfind("\\\\?\\UNC\\", 0) == 0)
                    path = "\\\\" + path.substr(8);
                else if (path.rfind("\\\\?\\", 0) == 0)
                    path = path.substr(4);
                return true;
            }
            buffer.resize(length + 1);
        }
        systemError = ERROR_INSUFFICIENT_BUFFER;
        return false;
    }

    std::unique_ptr<ProcessMemory> processMemory(DebugHandle process) override {
        return processMemoryOf(toHandle(process));
    }
};

}  // namespace

// One port for the process, made on the first call.
DebugPort& realDebugPort() {
    static Win32DebugPort port;
    return port;
}

}  // namespace platform
