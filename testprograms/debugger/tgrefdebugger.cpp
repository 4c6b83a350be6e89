/*
 * Runs a program under the Win32 debug interface, switches on the profiling hooks in it and in one
 * named DLL by writing into its memory, and gathers the trace records those hooks leave in a
 * shared trace buffer. run drives the event loop: process creation sets up the buffer and patches
 * the program, loading the hooked DLL patches that DLL, and breakpoints go to atBreakpoint, which
 * serves monitor commands, records hook error data and tells the loader's breakpoint from stray
 * ones. collect parses the buffer into Records at each flush and once after exit. checkStream then
 * checks a record list for thread, timestamp and call-depth consistency.
 */
#include "tgrefdebugger.hpp"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/bytes.hpp"
#include "platform/process_code.hpp"
#include "testsupport/nb09_injector.hpp"

namespace tgref {

namespace {

// Length without timestamps and whether timestamps follow, by record id.
struct Kind {
    // Byte length of a record of this kind without timestamps, its leading id word included.
    uint32_t length;
    bool timed;
};
// collect indexes this table directly by record id.
const Kind kKinds[TGBUF_HIGHEST_EVENT_ID + 1] = {
    {TGBUF_LENGTH_FUNCTION_CALL, TGBUF_TIMED_FUNCTION_CALL != 0},
    {TGBUF_LENGTH_FUNCTION_RETURN, TGBUF_TIMED_FUNCTION_RETURN != 0},
    {TGBUF_LENGTH_DEFINE_HANDLE, TGBUF_TIMED_DEFINE_HANDLE != 0},
    {TGBUF_LENGTH_DUPLICATE_HANDLE, TGBUF_TIMED_DUPLICATE_HANDLE != 0},
    {TGBUF_LENGTH_USE_HANDLE, TGBUF_TIMED_USE_HANDLE != 0},
    {TGBUF_LENGTH_MONITOR_CALL, TGBUF_TIMED_MONITOR_CALL != 0},
    {TGBUF_LENGTH_MONITOR_EVENT, TGBUF_TIMED_MONITOR_EVENT != 0},
    {TGBUF_LENGTH_MONITOR_RETURN, TGBUF_TIMED_MONITOR_RETURN != 0},
    {TGBUF_LENGTH_MULTIPLE_RETURN, TGBUF_TIMED_MULTIPLE_RETURN != 0},
    {TGBUF_LENGTH_PARAGRAPH_ENTRY, TGBUF_TIMED_PARAGRAPH_ENTRY != 0},
    {TGBUF_LENGTH_PARAGRAPH_EXIT, TGBUF_TIMED_PARAGRAPH_EXIT != 0},
    {TGBUF_LENGTH_THREAD_CREATE, TGBUF_TIMED_THREAD_CREATE != 0},
    {TGBUF_LENGTH_THREAD_SWITCH, TGBUF_TIMED_THREAD_SWITCH != 0},
    {TGBUF_LENGTH_USER_EVENT, TGBUF_TIMED_USER_EVENT != 0},
};

using platform::bytes::loadU32;

// Hook routines that switchHooksOn enables in each image; names an image lacks are skipped.
const char* const kSwitchable[] = {"__ProfileHook32",
                                   "__ProfileHookQSRegpass32",
                                   "__ProfileDefineTag32",
                                   "__ProfileHookTag32",
                                   "_PERF",
                                   "_PerfStart",
                                   "_PerfStop",
                                   "__ProfileEnterParagraph32",
                                   "__ProfileExitParagraph32",
                                   "__ProfileConditionalExit32",
                                   "__ProfileCancelExit32",
                                   "__ProfileNameString32"};

// Relative addresses of the hook symbols of an image (from its COFF table).
struct HookSymbols {
    std::map<std::string, uint32_t> rva;
    uint32_t sizeOfImage = 0;

    explicit HookSymbols(const std::string& path) {
        testsupport::Bytes bytes = testsupport::readWholeFile(path);
        testsupport::PeImageFacts facts = testsupport::readPeImageFacts(bytes);
        // Section numbers are 1-based; a symbol's address is its section's rva plus its value, and
        // symbols with section 0 or below, or past the table, are left out.
        for (const auto& s : facts.symbols)
            if (s.section > 0 && static_cast<size_t>(s.section) <= facts.sections.size())
                rva.emplace(s.name, facts.sections[static_cast<size_t>(s.section) - 1].rva + s.value);
        // The image size is the highest end of any section.
        for (const auto& s : facts.sections) sizeOfImage = std::max(sizeOfImage, s.rva + s.virtualSize);
    }
    // An unknown name gives 0, which the reads below treat as no address.
    uint32_t at(uint32_t base, const std::string& name) const {
        auto it = rva.find(name);
        return it == rva.end() ? 0 : base + it->second;
    }
};

std::string fileNameOf(HANDLE file) {
    char path[MAX_PATH * 2] = {};
    // Empty when the handle is null or its path can't be found.
    if (file == nullptr || GetFinalPathNameByHandleA(file, path, sizeof path, 0) == 0) return {};
    std::string name(path);
    size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    // The name is lower-cased, so it matches options.hookedDll only when that is given in lower
    // case.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

class Debugger : public tgTraceBufferFlush {
public:
    explicit Debugger(const RunOptions& options)
        : _options(options), _program(options.image), _dll(dllPath(options)), _buffer(*this) {}

    RunResult run();
    bool handleFlushCommand() const override {
        // Flushing means parsing the buffer now; the interface method is const, while collect
        // changes the result.
        const_cast<Debugger*>(this)->collect();
        return true;
    }

private:
    static std::string dllPath(const RunOptions& options) {
        // The DLL is looked for beside the image: "C:\a\prog.exe" with "hook.dll" gives
        // "C:\a\hook.dll".
        size_t slash = options.image.find_last_of("\\/");
        return (slash == std::string::npos ? std::string() : options.image.substr(0, slash + 1)) + options.hookedDll;
    }
    bool read(uint32_t address, void* out, uint32_t size) const {
        SIZE_T done = 0;
        // True only when all `size` bytes were read.
        return ReadProcessMemory(_process, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)), out, size,
                                 &done) &&
               done == size;
    }
    uint32_t readWord(uint32_t address) const {
        uint8_t b[4] = {};
        // 0 for a null address or a failed read, so a symbol the image lacks reads as no value.
        return address != 0 && read(address, b, 4) ? loadU32(b) : 0;
    }
    void switchHooksOn(const HookSymbols& symbols, uint32_t base);
    void patchFunction(const std::string& name, bool trigger);
    void collect();
    void atBreakpoint(const EXCEPTION_DEBUG_INFO& info, DWORD& status);

    const RunOptions& _options;
    HookSymbols _program;
    HookSymbols _dll;
    tgSharedTraceBuffer _buffer;
    RunResult _result;
    HANDLE _process = nullptr;
    uint32_t _dllBase = 0;
    bool _loaded = false;
    DWORD _loadedAt = 0;
};

void Debugger::switchHooksOn(const HookSymbols& symbols, uint32_t base) {
    if (!_options.switchHooksOn) return;
    uint32_t pointer = symbols.at(base, "__ProfileTraceBufferPtr");
    char marker[8] = {};
    // The pointer is zeroed only when the eight bytes before it hold the "TRCBUF: " marker.
    if (pointer != 0 && read(pointer - 8, marker, 8) && std::memcmp(marker, "TRCBUF: ", 8) == 0) {
        const uint32_t zero = 0;
        SIZE_T done = 0;
        WriteProcessMemory(_process, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(pointer)), &zero, 4, &done);
    }
    for (const char* name : kSwitchable) {
        uint32_t routine = symbols.at(base, name);
        uint8_t first = 0;
        // Only a routine whose first byte is 0xC3 or 0x90 gets that byte overwritten with 0x90;
        // any other routine is left alone.
        if (routine == 0 || !read(routine, &first, 1) || (first != 0xC3 && first != 0x90)) continue;
        const uint8_t nop = 0x90;
        uint32_t error = 0;
        platform::writeProcessCode(_process, routine, &nop, 1, error);
    }
    // Counted only when switching on is enabled.
    ++_result.hookedModuleLoads;
}

void Debugger::patchFunction(const std::string& name, bool trigger) {
    const uint32_t entry = _program.at(_result.programBase, name);
    const uint32_t hook = _program.at(_result.programBase, "__ProfileHook32");
    uint8_t call[5] = {};
    // The entry must hold a five-byte call whose target, entry + 5 + displacement, is
    // __ProfileHook32; any other entry is reported and left unpatched.
    if (entry == 0 || !read(entry, call, 5) || call[0] != 0xE8 || entry + 5 + loadU32(call + 1) != hook) {
        _result.problems.push_back("no hook call at the entry of " + name);
        return;
    }
    uint8_t patch[5] = {0x90, 0x90, 0x90, 0x90, 0x90};
    if (trigger) {
        // The displacement is relative to the end of the call: entry 0x1000 and a trigger at
        // 0x3000 give 0x1FFB.
        const uint32_t displacement = _program.at(_result.programBase, "__ProfileTrigger32") - entry - 5;
        patch[0] = 0xE8;
        platform::bytes::storeU32(patch + 1, displacement);
    }
    uint32_t error = 0;
    // Counted only when the write succeeds.
    if (platform::writeProcessCode(_process, entry, patch, 5, error)) ++_result.patchedFunctions;
}

void Debugger::collect() {
    const uint8_t* first = _buffer.traceEventFirst();
    const uint32_t length = _buffer.numberOfTraceEventBytes();
    const uint32_t stamps = _buffer.numberOfTimestamps();
    uint32_t flush = 0;
    // Each collect call numbers its records one past the last stored flush, so checkStream can
    // tell areas apart.
    if (!_result.records.empty()) flush = _result.records.back().flush + 1;
    for (uint32_t at = 0; at < length;) {
        if (length - at < 4) {
            _result.problems.push_back("a partial record at the end of the area");
            break;
        }
        Record r;
        // Each record is a 32-bit id, parameter words up to the kind's length, then the
        // timestamps.
        r.id = loadU32(first + at);
        r.flush = flush;
        if (r.id > TGBUF_HIGHEST_EVENT_ID) {
            _result.problems.push_back("unknown record id " + std::to_string(r.id) + " at " + std::to_string(at));
            break;
        }
        const Kind& kind = kKinds[r.id];
        r.timestamps = kind.timed ? stamps : 0;
        // A timed record carries as many timestamps as the buffer holds: length 12 with 2 stamps
        // spans 12 + 2 × TGBUF_TIMESTAMP_SIZE bytes.
        uint32_t size = kind.length + TGBUF_TIMESTAMP_SIZE * r.timestamps;
        if (size > length - at) {
            _result.problems.push_back("record " + std::to_string(r.id) + " runs past the next position");
            break;
        }
        for (uint32_t k = 4; k < kind.length; k += 4) r.parameters.push_back(loadU32(first + at + k));
        // Only the first timestamp is kept as the record's time.
        if (r.timestamps > 0) r.time = platform::bytes::loadU64(first + at + kind.length);
        // The second parameter of a define-handle record is an offset into the buffer's file
        // names, used only when it lies inside that area.
        if (r.id == TGBUF_EVENT_DEFINE_HANDLE && r.parameters[1] < TGBUF_FILE_NAME_BUFFER_SIZE)
            r.text = _buffer.fileNameAtOffset(r.parameters[1]);
        _result.records.push_back(r);
        at += size;
    }
    // The area is reset even after a problem ended the parse, so what follows the bad record is
    // dropped.
    _buffer.resetTraceEventBuffer();
}

void Debugger::atBreakpoint(const EXCEPTION_DEBUG_INFO& info, DWORD& status) {
    status = DBG_CONTINUE;
    // Last-chance exceptions are recorded and passed back to the program.
    if (!info.dwFirstChance) {
        status = DBG_EXCEPTION_NOT_HANDLED;
        _result.lastChanceExceptions.push_back(info.ExceptionRecord.ExceptionCode);
        return;
    }
    if (_buffer.containsMonitorCommand()) {
        const uint8_t* slot = _buffer.monitorCommand().data();
        // Only the low byte of the command word selects the command.
        const uint32_t command = loadU32(slot + TGBUF_COMMAND_ID) & 0xFF;
        if (command == TGBUF_COMMAND_FLUSH) {
            ++_result.flushRequests;
            collect();
        } else if (command == TGBUF_COMMAND_COPY_COBOL_NAME_TABLE) {
            NameTableRequest request;
            request.hookCall = loadU32(slot + TGBUF_COMMAND_PARAMETER1);
            request.size = loadU32(slot + TGBUF_COMMAND_PARAMETER2);
            request.address = loadU32(slot + TGBUF_COMMAND_PARAMETER3);
            // Tables over 65536 bytes or unreadable ones are recorded with an empty table.
            if (request.size <= 65536) {
                std::string bytes(request.size, '\0');
                if (read(request.address, bytes.data(), request.size)) request.table = bytes;
            }
            _result.nameTables.push_back(request);
        } else {
            _result.problems.push_back("unknown monitor command " + std::to_string(command));
        }
        // Clearing the command keeps the next breakpoint from being taken for the same command.
        _buffer.clearMonitorCommand();
        return;
    }
    // Error data of the hooks of the program or of the DLL.
    for (auto [symbols, base] : {std::pair{&_program, _result.programBase}, std::pair{&_dll, _dllBase}}) {
        // A zero base means that image is not loaded or was unloaded, so its symbols can't be
        // read.
        if (base == 0) continue;
        uint32_t message = readWord(symbols->at(base, "__ProfileMessageId"));
        uint32_t code = readWord(symbols->at(base, "__ProfileSystemErrorCode"));
        // The first image reporting a message id or system error code is recorded, and the
        // breakpoint is taken as the hooks' error stop.
        if (message != 0 || code != 0) {
            _result.hookErrors.emplace_back(message, code);
            return;
        }
    }
    // The first breakpoint with no command and no error data is the loader's, and it starts the
    // stopAfterMillis clock.
    if (!_loaded) {
        _loaded = true;  // the loader's breakpoint
        _loadedAt = GetTickCount();
        return;
    }
    // Any later unexplained breakpoint is counted and handed back to the program.
    ++_result.strayBreakpoints;
    status = DBG_EXCEPTION_NOT_HANDLED;
}

RunResult Debugger::run() {
    std::string commandLine = "\"" + _options.image + "\" " + _options.arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION pi{};
    // DEBUG_ONLY_THIS_PROCESS delivers this process's events and not those of the processes it
    // starts.
    if (!CreateProcessA(_options.image.c_str(), commandLine.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                        nullptr, nullptr, &startup, &pi)) {
        _result.problems.push_back("CreateProcess failed: " + std::to_string(GetLastError()));
        return _result;
    }
    _result.started = true;
    _process = pi.hProcess;
    const DWORD start = GetTickCount();
    bool stopped = false, done = false;
    while (!done) {
        DWORD now = GetTickCount() - start;
        // stopAfterMillis counts from the loader's breakpoint; timeoutMillis counts from process
        // creation.
        bool stopNow =
            _options.stopAfterMillis != 0 && _loaded && GetTickCount() - _loadedAt >= _options.stopAfterMillis;
        // The process is terminated once; the loop then keeps going until the exit event arrives.
        if (!stopped && (stopNow || now >= _options.timeoutMillis)) {
            stopped = true;
            _result.terminated = true;
            TerminateProcess(_process, 0xDEAD);
        }
        DEBUG_EVENT event{};
        // The 200 ms wait keeps the time checks running while no event comes; without an event
        // there is nothing to continue.
        if (!WaitForDebugEvent(&event, 200)) continue;
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT:
                _result.programBase =
                    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event.u.CreateProcessInfo.lpBaseOfImage));
                // The buffer must exist before any hook is switched on or patched; a non-empty
                // trigger list is passed to it.
                _buffer.reallocate(_options.settings, !_options.triggerFunctions.empty(), event.dwProcessId);
                switchHooksOn(_program, _result.programBase);
                for (const std::string& name : _options.triggerFunctions) patchFunction(name, true);
                for (const std::string& name : _options.disabledFunctions) patchFunction(name, false);
                // The debugger owns the image file handles that the events deliver, so each is
                // closed.
                if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (fileNameOf(event.u.LoadDll.hFile) == _options.hookedDll) {
                    _dllBase = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event.u.LoadDll.lpBaseOfDll));
                    switchHooksOn(_dll, _dllBase);
                }
                if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
                break;
            case UNLOAD_DLL_DEBUG_EVENT:
                // Unloading the hooked DLL clears its base, so its error data is no longer read.
                if (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event.u.UnloadDll.lpBaseOfDll)) == _dllBase)
                    _dllBase = 0;
                break;
            case EXCEPTION_DEBUG_EVENT: {
                const DWORD code = event.u.Exception.ExceptionRecord.ExceptionCode;
                if (code == EXCEPTION_BREAKPOINT ||
                    code == 0x4000001F /* a breakpoint of a 32-bit process on 64 bits */) {
                    atBreakpoint(event.u.Exception, status);
                } else {
                    status = DBG_EXCEPTION_NOT_HANDLED;
                    (event.u.Exception.dwFirstChance ? _result.firstChanceFaults : _result.lastChanceExceptions)
                        .push_back(code);
                }
                break;
            }
            case EXIT_PROCESS_DEBUG_EVENT:
                _result.exitCode = event.u.ExitProcess.dwExitCode;
                done = true;
                break;
            default: break;
        }
        // Every event received is continued with the status chosen above.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    // Records still in the buffer after exit are collected before the buffer's flags and overheads
    // are read and its memory freed.
    collect();
    _result.flags = _buffer.flags();
    _result.overheads[0] = _buffer.functionCallOverhead();
    _result.overheads[1] = _buffer.functionReturnOverhead();
    _result.overheads[2] = _buffer.userEventOverhead();
    _buffer.freeMem();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return _result;
}

}  // namespace

RunResult run(const RunOptions& options) { return Debugger(options).run(); }

uint32_t symbolAddress(const std::string& image, uint32_t base, const std::string& name) {
    // Reads and parses the whole image file on each call.
    return HookSymbols(image).at(base, name);
}

StreamFacts checkStream(const std::vector<Record>& records, uint32_t maxThreadNumber, bool wrapped) {
    StreamFacts f;
    uint32_t current = TGBUF_NULL_THREAD_NUMBER;
    uint32_t flush = 0;
    std::map<uint32_t, uint64_t> lastTime;
    auto problem = [&](size_t i, const std::string& text) {
        // At most 20 problems are kept.
        if (f.problems.size() < 20) f.problems.push_back("record " + std::to_string(i) + ": " + text);
    };
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        ++f.idCounts[r.id];
        if (r.flush != flush) {
            flush = r.flush;
            // A new flush area starts with no current thread.
            current = TGBUF_NULL_THREAD_NUMBER;  // the monitor changed the area: a switch comes first
        }
        if (r.id == TGBUF_EVENT_THREAD_CREATE) {
            // Unless the buffer wrapped, threads must be created in number order 0, 1, 2 and so
            // on.
            if (r.parameters[0] != f.threadsCreated && !wrapped)
                problem(i, "thread " + std::to_string(r.parameters[0]) + " created out of order");
            if (r.parameters[0] >= maxThreadNumber) problem(i, "thread number at or above the maximum");
            ++f.threadsCreated;
            continue;
        }
        if (r.id == TGBUF_EVENT_THREAD_SWITCH) {
            // A wrapped buffer may have lost the creation records, so only the maximum thread
            // number bounds a switch.
            if (r.parameters[0] >= (wrapped ? maxThreadNumber : f.threadsCreated))
                problem(i, "switch to a thread never created");
            current = r.parameters[0];
            continue;
        }
        // The monitor's pair, which the hooks write around their stop at a
        // command: no thread's record (the one that waited for the stop
        // follows with its earlier timestamp).
        if (r.id == TGBUF_EVENT_MONITOR_CALL || r.id == TGBUF_EVENT_MONITOR_RETURN) continue;
        if (current == TGBUF_NULL_THREAD_NUMBER) {
            problem(i, "record " + std::to_string(r.id) + " without a switch before it");
            continue;
        }
        // Timestamps may not go back within one thread; different threads are not compared.
        if (r.timestamps > 0) {
            auto last = lastTime.find(current);
            if (last != lastTime.end() && r.time < last->second) problem(i, "timestamp goes back");
            lastTime[current] = r.time;
        }
        // Call depth is kept per thread.
        int64_t& depth = f.depth[current];
        // A use-handle record is the call of a file-access function.
        if (r.id == TGBUF_EVENT_FUNCTION_CALL || r.id == TGBUF_EVENT_USE_HANDLE) {
            ++depth;
            ++f.calls[current];
        } else if (r.id == TGBUF_EVENT_FUNCTION_RETURN) {
            --depth;
        } else if (r.id == TGBUF_EVENT_MULTIPLE_RETURN) {
            if (r.parameters[0] == 0) problem(i, "a multiple return of none");
            // A multiple return lowers the depth by its first parameter, its count of returns.
            depth -= r.parameters[0];
        }
        // Depth is clamped at 0 after a surplus of returns; a wrapped buffer may lack the calls,
        // so the surplus is reported only when it did not wrap.
        if (depth < 0) {
            if (!wrapped) problem(i, "more returns than calls in thread " + std::to_string(current));
            depth = 0;
        }
    }
    return f;
}

}  // namespace tgref
