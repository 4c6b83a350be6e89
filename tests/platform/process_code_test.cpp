// Code written into a running 32-bit process is what it runs next, also
// under emulation, where the emulator keeps translations of code that ran.
#ifdef _WIN32
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/process_code.hpp"

namespace {

// Waits are long: every step of the child may take seconds under emulation.
constexpr DWORD kWaitMs = 120000;

// Looks for the child beside the running test program. find_last_of accepts either separator; if
// there is none, its npos plus one wraps to 0, which leaves only the child's bare name.
std::string childPath() {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path = self;
    return path.substr(0, path.find_last_of("\\/") + 1) + "code_patch_child.exe";
}

// The child, its shared block and the two events, with unique names.
class PatchedChild {
public:
    // The process id in every name keeps two test runs apart. The events are auto-reset, so each
    // SetEvent releases exactly one wait. If any creation fails, _started stays false and the
    // destructor closes only what was created.
    explicit PatchedChild(int rounds) {
        const std::string tag = "kx_code_patch_" + std::to_string(GetCurrentProcessId());
        _mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, (tag + "_map").c_str());
        _ran = CreateEventA(nullptr, FALSE, FALSE, (tag + "_ran").c_str());
        _go = CreateEventA(nullptr, FALSE, FALSE, (tag + "_go").c_str());
        if (!_mapping || !_ran || !_go) return;
        _shared = static_cast<volatile uint32_t*>(MapViewOfFile(_mapping, FILE_MAP_WRITE, 0, 0, 8));
        std::string command =
            "\"" + childPath() + "\" " + tag + "_map " + tag + "_ran " + tag + "_go " + std::to_string(rounds);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        // The child inherits no handles: it opens the mapping and both events by the names on its
        // command line.
        _started = _shared && CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                             &startup, &_process);
    }
    ~PatchedChild() {
        if (_started) {
            // A child that a failed test left waiting ends now.
            if (WaitForSingleObject(_process.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(_process.hProcess, 99);
            CloseHandle(_process.hThread);
            CloseHandle(_process.hProcess);
        }
        if (_shared) UnmapViewOfFile(const_cast<uint32_t*>(_shared));
        for (HANDLE h : {_mapping, _ran, _go}) {
            if (h) CloseHandle(h);
        }
    }

    bool started() const { return _started; }
    HANDLE process() const { return _process.hProcess; }
    // Valid once the child has reported its first result, since the child stores the address
    // before its first call.
    uint32_t functionAddress() const { return _shared[0]; }

    // The result of the child's next call; false when the child does not
    // report within the wait (or has ended).
    bool nextResult(uint32_t& result) {
        HANDLE both[] = {_ran, _process.hProcess};
        // Waiting on the process too means a child that exits makes this return false at once.
        // Only index 0, the ran event, counts as success.
        if (WaitForMultipleObjects(2, both, FALSE, kWaitMs) != WAIT_OBJECT_0) return false;
        result = _shared[1];
        return true;
    }
    void resume() { SetEvent(_go); }
    DWORD exitCode() {
        DWORD code = 0;
        // STILL_ACTIVE is returned on timeout, so a hung child fails the comparison with 0.
        if (WaitForSingleObject(_process.hProcess, kWaitMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
        GetExitCodeProcess(_process.hProcess, &code);
        return code;
    }

private:
    HANDLE _mapping = nullptr;
    HANDLE _ran = nullptr;
    HANDLE _go = nullptr;
    volatile uint32_t* _shared = nullptr;
    PROCESS_INFORMATION _process{};
    bool _started = false;
};

}  // namespace

TEST(ProcessCode, EachPatchIsRunByTheStoppedChildWhenItResumes) {
    constexpr int kPatches = 10;
    // One round for the unpatched function and one for each patch.
    PatchedChild child(kPatches + 1);
    ASSERT_TRUE(child.started()) << "cannot start " << childPath() << ": error " << GetLastError();

    uint32_t result = 0;
    // The first call runs the original code, which returns 1.
    ASSERT_TRUE(child.nextResult(result));
    EXPECT_EQ(result, 1u);
    for (int patch = 1; patch <= kPatches; ++patch) {
        SCOPED_TRACE(patch);
        // mov eax, 100 + patch; ret
        const uint32_t value = 100 + patch;
        // Only the lowest byte of the immediate is set; the values 101 to 110 fit in it.
        const uint8_t code[] = {0xB8, static_cast<uint8_t>(value), 0, 0, 0, 0xC3};
        uint32_t error = 0;
        ASSERT_TRUE(platform::writeProcessCode(child.process(), child.functionAddress(), code, sizeof code, error))
            << "error " << error;
        child.resume();
        ASSERT_TRUE(child.nextResult(result));
        EXPECT_EQ(result, value);
    }
    // Releases the child from its last wait, so it leaves its loop and exits with 0.
    child.resume();
    EXPECT_EQ(child.exitCode(), 0u);
}

TEST(ProcessCode, AnUnmappedRangeFailsWithTheSystemError) {
    PatchedChild child(1);
    ASSERT_TRUE(child.started());
    const uint8_t code[] = {0xCC, 0xCC};
    struct Case {
        const char* what;
        uint32_t address;
        size_t size;
    } cases[] = {
        {"page zero", 0x10, 1},
        {"past the 32-bit space", 0xFFFFFFFFu, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t error = 0;
        EXPECT_FALSE(platform::writeProcessCode(child.process(), c.address, code, c.size, error));
        EXPECT_NE(error, 0u);
    }
    uint32_t result = 0;
    // The child stayed in its first round throughout the failed writes; it reports, and one resume
    // lets it finish.
    ASSERT_TRUE(child.nextResult(result));
    child.resume();
    EXPECT_EQ(child.exitCode(), 0u);
}
#endif
