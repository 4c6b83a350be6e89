// The part files of the process on Windows.  The console control handler
// (console_control_win32.cpp) runs on a thread of its own, so the names are
// kept under a lock; when an event ends the process, the handler takes it,
// deletes every registered file (they are open with FILE_SHARE_DELETE, so
// an open one goes when the process's handles close) and marks the process
// as ending.  After that no part file is created.
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "console_ending.hpp"
#include "platform/part_files.hpp"
#include "platform/paths.hpp"

namespace platform {
namespace {

// Never destroyed: the handler may run while the process ends.  A critical
// section may be entered again by its owner (a commit forgets names).
CRITICAL_SECTION& registryLock() {
    static CRITICAL_SECTION* lock = [] {
        auto* section = new CRITICAL_SECTION;
        InitializeCriticalSection(section);
        return section;
    }();
    return *lock;
}

class Locked {
public:
    Locked() { EnterCriticalSection(&registryLock()); }
    ~Locked() { LeaveCriticalSection(&registryLock()); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

std::string* gNames[kMaxPartFiles];
volatile LONG gEnding = 0;

// Under the lock.
void deleteRegistered() {
    for (std::string*& name : gNames) {
        if (!name) continue;
        DeleteFileA(name->c_str());
        delete name;
        name = nullptr;
    }
}

void onExit() {
    // After the handler nothing is left; a thread that the end of the
    // process stopped may still hold the lock.
    if (gEnding) return;
    if (!TryEnterCriticalSection(&registryLock())) return;
    deleteRegistered();
    LeaveCriticalSection(&registryLock());
}

void installHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    installConsoleControl();
    std::atexit(onExit);
}

}  // namespace

std::FILE* createPartFile(const std::string& name, bool text) {
    Locked lock;
    installHandlers();
    if (gEnding) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return nullptr;
    }
    std::string** slot = nullptr;
    for (std::string*& s : gNames) {
        if (!s) {
            slot = &s;
            break;
        }
    }
    if (!slot) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    auto copy = std::make_unique<std::string>(name);
    std::FILE* file = pathServices().openForWrite(name, text);
    if (!file) {
        const DWORD error = GetLastError();
        copy.reset();
        SetLastError(error);
        return nullptr;
    }
    *slot = copy.release();
    return file;
}

void forgetPartFile(const std::string& name) {
    Locked lock;
    for (std::string*& held : gNames) {
        if (held && *held == name) {
            delete held;
            held = nullptr;
            return;
        }
    }
}

PartFileCommitHold::PartFileCommitHold() { EnterCriticalSection(&registryLock()); }

PartFileCommitHold::~PartFileCommitHold() { LeaveCriticalSection(&registryLock()); }

void removePartFilesForTheEnd() {
    Locked lock;
    gEnding = 1;
    deleteRegistered();
}

void removeAllPartFiles() {
    Locked lock;
    deleteRegistered();
}

}  // namespace platform
