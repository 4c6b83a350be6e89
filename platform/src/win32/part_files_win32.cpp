// The part files of the process on Windows.  The console control handler
// (console_control_win32.cpp) runs on a thread of its own, so the names are
// kept under a lock; when an event ends the process, the handler takes it
// and marks the process as ending (after that no part file is created).
//
// A part file is deleted at the end before the process is gone: the shell
// that started the tool (under Wine through the launcher) looks at the
// folder the moment the process's end reaches it, while the system closes
// the handles of a terminated process only after that (under Wine, some
// tenths of a second later).  A file deleted while a handle is open goes
// only when the last handle closes, so the handler closes the handle that
// the file was created with: first the thread that writes is held
// (suspended), so that nothing of the program runs on with a closed handle,
// then the handle, whose identity is checked (the C run time may have closed
// it and given its number to another file), deletes the file through
// itself (it has DELETE access: PathServices::openForWrite) and is closed.
// A part file whose handle the program closed is deleted by name.
#include <io.h>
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

// The file an open handle leads to.
struct FileIdentity {
    DWORD volume = 0, indexHigh = 0, indexLow = 0;
    bool operator==(const FileIdentity&) const = default;
};

bool identityOf(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return false;
    identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

struct PartFile {
    std::string name;
    HANDLE handle;  // the one it was created with (the C run time's)
    FileIdentity identity;
    bool known;  // the identity could be read
};

PartFile* gFiles[kMaxPartFiles];
volatile LONG gEnding = 0;
volatile LONG gLineOpen = 0;
DWORD gMainThread = 0;

// Under the lock.
void deleteRegistered() {
    for (PartFile*& file : gFiles) {
        if (!file) continue;
        DeleteFileA(file->name.c_str());
        delete file;
        file = nullptr;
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

// In place from the start: the thread that loads the library runs the
// program.
const bool gMainThreadKnown = (gMainThread = GetCurrentThreadId(), true);

void installHandlers() {
    (void)gMainThreadKnown;
    static bool installed = false;
    if (installed) return;
    installed = true;
    installConsoleControl();
    std::atexit(onExit);
}

// Whether the file's own handle is still open on it.
bool handleStillOpen(const PartFile& file) {
    FileIdentity now;
    return file.known && identityOf(file.handle, now) && now == file.identity;
}

// Deletes the file through its handle and closes that; false when the
// system refuses.
bool deleteThroughHandle(const PartFile& file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(file.handle, FileDispositionInfo, &disposition, sizeof disposition)) return false;
    CloseHandle(file.handle);
    return true;
}

// Holds the thread that runs the program, unless it is this one, and waits
// until it has stopped (GetThreadContext returns only then).
void holdMainThread() {
    if (gMainThread == 0 || gMainThread == GetCurrentThreadId()) return;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, gMainThread);
    if (!thread) return;
    if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        GetThreadContext(thread, &context);
    }
    CloseHandle(thread);
}

}  // namespace

std::FILE* createPartFile(const std::string& name, bool text) {
    Locked lock;
    installHandlers();
    if (gEnding) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return nullptr;
    }
    PartFile** slot = nullptr;
    for (PartFile*& s : gFiles) {
        if (!s) {
            slot = &s;
            break;
        }
    }
    if (!slot) {
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    auto entry = std::make_unique<PartFile>(PartFile{name, INVALID_HANDLE_VALUE, {}, false});
    std::FILE* file = pathServices().openForWrite(name, text);
    if (!file) return nullptr;
    entry->handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    entry->known = entry->handle != INVALID_HANDLE_VALUE && identityOf(entry->handle, entry->identity);
    *slot = entry.release();
    return file;
}

void forgetPartFile(const std::string& name) {
    Locked lock;
    for (PartFile*& held : gFiles) {
        if (held && held->name == name) {
            delete held;
            held = nullptr;
            return;
        }
    }
}

PartFileCommitHold::PartFileCommitHold() { EnterCriticalSection(&registryLock()); }

PartFileCommitHold::~PartFileCommitHold() { LeaveCriticalSection(&registryLock()); }

void setStandardErrorLineOpen(bool open) {
    if (open) {
        Locked lock;
        installHandlers();
    }
    InterlockedExchange(&gLineOpen, open ? 1 : 0);
}

// The files whose handle the program closed go by name while it still runs
// (a deletion by name takes memory of the process's heap, which a held
// thread may be holding); then the program is held and the others go
// through their handles.  A handle that cannot delete is one that the
// program opened again on the file (to read it back, with the number of
// the closed one): it is closed and the file goes by name.  Nothing is
// freed: the process ends.
void removePartFilesForTheEnd() {
    Locked lock;
    gEnding = 1;
    if (gLineOpen) {
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\n", 1, &written, nullptr);
    }
    for (PartFile*& file : gFiles) {
        if (file && !handleStillOpen(*file)) {
            DeleteFileA(file->name.c_str());
            file = nullptr;
        }
    }
    holdMainThread();
    for (PartFile*& file : gFiles) {
        if (file && handleStillOpen(*file) && !deleteThroughHandle(*file)) {
            CloseHandle(file->handle);
            DeleteFileA(file->name.c_str());
        }
        file = nullptr;
    }
}

void removeAllPartFiles() {
    Locked lock;
    deleteRegistered();
}

}  // namespace platform
