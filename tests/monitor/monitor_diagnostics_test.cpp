// What the monitor writes to the log with its diagnostic switches, the dump
// of an exception's chained records, and the search for a DLL's name when
// its load event's handle gives no path.
#include <map>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "monitor_fixture.hpp"
#include "platform/bytes.hpp"
#include "platform/filesearch.hpp"
#include "tgdbgevt.hpp"

using namespace monitortest;

namespace {

class MonitorDiagnostics : public MonitorFixture {
protected:
    // Each text in the log, in this order; "" when all are there, else the
    // first one missing.
    std::string missingInOrder(const std::vector<std::string>& texts) const {
        size_t at = 0;
        for (const std::string& text : texts) {
            const size_t found = log.written.find(text, at);
            if (found == std::string::npos) return text;
            at = found + text.size();
        }
        return "";
    }
};

// One trace (a DLL load and a breakpoint of the program after loading, the
// process ended with terminateProgram afterwards) per switch: the lines that
// the switch writes, in order, and none of them without it.
TEST_F(MonitorDiagnostics, EachDumpSwitchWritesItsLines) {
    const std::string ntdll = dir.file("ntdll.dll");
    struct Case {
        tgDebug::TSwitch which;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {tgDebug::kDumpDebugEvents,
         {"For DLL load:\n  Parm 1: DLL name\n  Parm 2: DLL address\n", "Debug Command/Event", "Pid", "Parm 3",
          "CREATE_PROCESS_DEBUG_EVENT", "DBG_CONTINUE", "LOAD_DLL_DEBUG_EVENT", ntdll, "0x7C900000",
          "EXCEPTION_DEBUG_EVENT", "=======================> Program has completed loading <=======================\n",
          "EXCEPTION_DEBUG_EVENT", "DBG_EXCEPTION_NOT_HANDLED", "EXIT_PROCESS_DEBUG_EVENT",
          "=======================> Program has completed running <=======================\n",
          "==================> Entered tgTraceMonitor::terminateProgram <=================\n",
          "=================> Completed tgTraceMonitor::terminateProgram <================\n"}},
        {tgDebug::kDumpTraceBuffer,
         {"Dump of Shared Trace Buffer - After Loading Program",
          "Dump of Shared Trace Buffer - After Running Program"}},
        {tgDebug::kDumpTraceUnitTables,
         {"Trace Unit Tables - After Loading Program", "Module Table", "Trace Unit Tables - After Running Program"}},
        {tgDebug::kDumpLoadedTraceUnitTables,
         {"Loaded Modules in Loaded Program '' - After Loading Program", ntdll,
          "Loaded Modules in Loaded Program '' - After Running Program"}},
    };
    for (const Case& c : cases) {
        for (const bool on : {true, false}) {
            SCOPED_TRACE(std::string(tgDebug::variableName(c.which)) + (on ? " on" : " off"));
            FakeDebuggee::Script& s = loadingScript();
            s.breakpoint(0x401300, true).expect(kNotHandled);
            s.processExit(0).expect(kContinue);
            log.written.clear();
            {
                tgDebug::ScopedSwitch dump(c.which, on);
                ASSERT_TRUE(monitor->loadProgram(program, ""));
                monitor->runProgram(options, "", "");
                monitor->terminateProgram();
            }
            if (on) {
                EXPECT_EQ(missingInOrder(c.lines), "") << log.written;
            } else {
                for (const std::string& line : c.lines) {
                    if (line != ntdll) {
                        EXPECT_EQ(log.written.find(line), std::string::npos) << line;
                    }
                }
            }
        }
    }
    EXPECT_EQ(kinds("error"), std::vector<std::string>{});
}

// A wait that fails (here: the script is done) is logged with its code.
TEST_F(MonitorDiagnostics, AFailedWaitIsLoggedWithItsCode) {
    loadingScript();
    tgDebug::ScopedSwitch dump(tgDebug::kDumpDebugEvents, true);
    ASSERT_TRUE(monitor->loadProgram(program, ""));
    monitor->runProgram(options, "", "");
    EXPECT_NE(log.written.find("No event received, WaitForDebugEvent return code = " +
                               std::to_string(FakeDebuggee::kNoMoreEvents) + "\n"),
              std::string::npos)
        << log.written;
}

// A last-chance exception's chained records are read from the process for
// the dump: up to eight after the first, ending at a null link, a link that
// cannot be read, a link seen before or one beyond 32 bits.
TEST_F(MonitorDiagnostics, ChainedExceptionRecordsAreDumped) {
    constexpr uint32_t kChain = 0x500000;
    auto record = [](uint32_t code, uint32_t next) {
        std::vector<uint8_t> bytes(80, 0);
        platform::bytes::storeU32(bytes.data(), code);
        platform::bytes::storeU32(bytes.data() + 8, next);
        platform::bytes::storeU32(bytes.data() + 12, 0x401000);
        platform::bytes::storeU32(bytes.data() + 16, 1);  // one parameter
        platform::bytes::storeU32(bytes.data() + 20, 0xABCD);
        return bytes;
    };
    struct Case {
        const char* what;
        uint64_t firstLink;
        std::function<void(testsupport::FakeProcessMemory&)> chain;
        uint32_t records;
    };
    const Case cases[] = {
        {"two more, then a null link", kChain,
         [&](testsupport::FakeProcessMemory& m) {
             m.map(kChain, record(0xC000001D, kChain + 0x100));
             m.map(kChain + 0x100, record(0xC0000094, 0));
         },
         3},
        {"a link seen before", kChain,
         [&](testsupport::FakeProcessMemory& m) { m.map(kChain, record(0xC000001D, kChain)); }, 2},
        {"an unreadable link", kChain, [&](testsupport::FakeProcessMemory& m) { m.failReads(kChain, 80); }, 1},
        {"a link beyond 32 bits", 0x100000000ull, [](testsupport::FakeProcessMemory&) {}, 1},
        {"a chain longer than eight", kChain,
         [&](testsupport::FakeProcessMemory& m) {
             for (uint32_t i = 0; i < 20; ++i) m.map(kChain + 0x100 * i, record(0xC000001D, kChain + 0x100 * (i + 1)));
         },
         9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        debuggee.memory = testsupport::FakeProcessMemory();
        c.chain(debuggee.memory);
        FakeDebuggee::Script& s = loadingScript();
        s.exception(0xC0000005, 0x401234, false, {1, 0x1234})
            .adjusted([&](platform::DebugEvent& e) { e.exception.nextRecord = c.firstLink; })
            .expect(kNotHandled);
        s.processExit(0).expect(kContinue);
        log.written.clear();
        ASSERT_TRUE(monitor->loadProgram(program, ""));
        monitor->runProgram(options, "", "");
        EXPECT_NE(log.written.find("Number of exception records: " + std::to_string(c.records) + "\n"),
                  std::string::npos)
            << log.written;
        EXPECT_NE(log.written.find("Exception record " + std::to_string(c.records) + "\n"), std::string::npos);
        EXPECT_EQ(log.written.find("Exception record " + std::to_string(c.records + 1) + "\n"), std::string::npos);
        if (c.records > 1) {
            EXPECT_NE(log.written.find("EXCEPTION_ILLEGAL_INSTRUCTION"), std::string::npos);
            EXPECT_NE(log.written.find("0x0000ABCD"), std::string::npos);
        }
    }
}

// Files found by the search: (search path or "" for the system's order,
// file name) -> full name.
class MapFileSearch : public platform::FileSearch {
public:
    std::optional<std::string> searchPath(const std::optional<std::string>& path,
                                          const std::string& fileName) const override {
        searched.push_back((path ? *path : "") + "|" + fileName);
        auto it = files.find({path ? *path : "", fileName});
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    bool canOpenForReading(const std::string&) const override { return false; }
    std::optional<std::string> currentDirectoryOfDrive(char) const override { return std::nullopt; }
    bool namesIgnoreCase() const override { return false; }

    std::map<std::pair<std::string, std::string>, std::string> files;
    mutable std::vector<std::string> searched;
};
using ScopedFileSearch = testsupport::ScopedService<platform::FileSearch, &platform::setFileSearch>;

// A DLL's export name is searched in the program's folder, then ".", then
// the system's order; a found name longer than 260 characters counts as not
// found, and a name without an extension is searched with ".dll".
TEST(ModuleNames, TheExportNameIsSearchedInTheProgramsFolderThenHereThenTheSystemsOrder) {
    const std::string longPath(261, 'p');
    struct Case {
        const char* what;
        std::string name, programDirectory;
        std::map<std::pair<std::string, std::string>, std::string> files;
        std::string expected;
    };
    const Case cases[] = {
        {"program folder",
         "SAMPLE.DLL",
         "C:\\app",
         {{{"C:\\app", "SAMPLE.DLL"}, "C:\\app\\SAMPLE.DLL"}, {{".", "SAMPLE.DLL"}, ".\\SAMPLE.DLL"}},
         "C:\\app\\SAMPLE.DLL"},
        {"current folder",
         "SAMPLE.DLL",
         "C:\\app",
         {{{".", "SAMPLE.DLL"}, "C:\\here\\SAMPLE.DLL"}},
         "C:\\here\\SAMPLE.DLL"},
        {"system order", "SAMPLE.DLL", "C:\\app", {{{"", "SAMPLE.DLL"}, "C:\\sys\\SAMPLE.DLL"}}, "C:\\sys\\SAMPLE.DLL"},
        {"nowhere", "SAMPLE.DLL", "C:\\app", {}, "SAMPLE.DLL"},
        {"too long a path",
         "SAMPLE.DLL",
         "C:\\app",
         {{{"C:\\app", "SAMPLE.DLL"}, longPath}, {{"", "SAMPLE.DLL"}, "C:\\sys\\SAMPLE.DLL"}},
         "C:\\sys\\SAMPLE.DLL"},
        {"no program folder",
         "SAMPLE.DLL",
         "",
         {{{".", "SAMPLE.DLL"}, "C:\\here\\SAMPLE.DLL"}},
         "C:\\here\\SAMPLE.DLL"},
        {"no extension",
         "SAMPLE",
         "C:\\app",
         {{{"C:\\app", "SAMPLE.dll"}, "C:\\app\\SAMPLE.dll"}},
         "C:\\app\\SAMPLE.dll"},
        {"no name", "", "C:\\app", {{{"", ".dll"}, "C:\\sys\\.dll"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MapFileSearch search;
        search.files = c.files;
        ScopedFileSearch scoped(search);
        EXPECT_EQ(fullyQualifiedModuleName(c.name, c.programDirectory), c.expected);
    }
}

#ifdef KX_HOOK_SAMPLES
// The handle of the load event gives the path; when it gives none, the
// image's own export name is read through the handle and searched.
TEST(ModuleNames, WithoutAPathTheImagesExportNameIsSearched) {
    const std::string dll = std::string(KX_HOOK_SAMPLES) + "/tgsampledll.dll";
#ifdef _WIN32
    void* file = CreateFileA(dll.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const platform::DebugHandle handle = reinterpret_cast<platform::DebugHandle>(file);
#else
    const int file = ::open(dll.c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    const platform::DebugHandle handle = static_cast<platform::DebugHandle>(file);
#endif
    MapFileSearch search;
    search.files[{"C:\\app", "TGSAMPLEDLL.DLL"}] = "C:\\app\\tgsampledll.dll";
    ScopedFileSearch scoped(search);
    FakeDebuggee port;
    // The port resolves a handle of its own; this one it does not know.
    const platform::DebugHandle known = port.fileHandle("C:\\given\\a.dll");
    EXPECT_EQ(computeModuleName(port, known, "C:\\app"), "C:\\given\\a.dll");
    EXPECT_TRUE(search.searched.empty());
    EXPECT_EQ(computeModuleName(port, handle, "C:\\app"), "C:\\app\\tgsampledll.dll");
    EXPECT_EQ(search.searched, std::vector<std::string>{"C:\\app|TGSAMPLEDLL.DLL"});
    EXPECT_EQ(computeModuleName(port, 0, "C:\\app"), "");
#ifdef _WIN32
    CloseHandle(file);
#else
    ::close(file);
#endif
}
#endif

}  // namespace
