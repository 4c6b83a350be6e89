// The part files of the process on POSIX systems.  The names live in
// slots that a signal handler may read at any moment: a slot is set before
// its file is created and cleared before its copy of the name is freed, so
// the handler only ever sees whole names.  The tools are single-threaded;
// the handler runs on the thread it interrupts.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/part_files.hpp"
#include "platform/paths.hpp"

namespace platform {
namespace {

std::atomic<char*> gNames[kMaxPartFiles];
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
int gHolds = 0;
sigset_t gMaskBeforeHold;

void unlinkRegistered() {
    for (std::atomic<char*>& slot : gNames) {
        const char* name = slot.load();
        if (name) ::unlink(name);
    }
}

std::atomic<bool> gLineOpen{false};

// Async-signal-safe only: write, unlink, sigaction, raise.
void onSignal(int signal) {
    const int saved = errno;
    if (gLineOpen.load()) {
        const ssize_t written = ::write(STDERR_FILENO, "\n", 1);
        (void)written;
    }
    unlinkRegistered();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    // Blocked while its handler runs: it arrives, with its default action,
    // when the handler returns.
    raise(signal);
    errno = saved;
}

void onExit() { unlinkRegistered(); }

void installHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal : kSignals) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) != 0) continue;
        // An ignored signal (nohup, a background job) or one the program
        // handles itself stays as it is.
        if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        for (int other : kSignals) sigaddset(&action.sa_mask, other);
        sigaction(signal, &action, nullptr);
    }
    std::atexit(onExit);
}

sigset_t heldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kSignals) sigaddset(&set, signal);
    return set;
}

}  // namespace

std::FILE* createPartFile(const std::string& name, bool text) {
    installHandlers();
    char* copy = ::strdup(name.c_str());
    if (!copy) {
        errno = ENOMEM;
        return nullptr;
    }
    std::atomic<char*>* slot = nullptr;
    for (std::atomic<char*>& s : gNames) {
        char* expected = nullptr;
        if (s.compare_exchange_strong(expected, copy)) {
            slot = &s;
            break;
        }
    }
    if (!slot) {
        std::free(copy);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* file = pathServices().openForWrite(name, text);
    if (!file) {
        const int error = errno;
        slot->store(nullptr);
        std::free(copy);
        errno = error;
    }
    return file;
}

void forgetPartFile(const std::string& name) {
    for (std::atomic<char*>& slot : gNames) {
        char* held = slot.load();
        if (held && name == held) {
            slot.store(nullptr);
            std::free(held);
            return;
        }
    }
}

void setStandardErrorLineOpen(bool open) {
    if (open) installHandlers();
    gLineOpen.store(open);
}

PartFileCommitHold::PartFileCommitHold() {
    if (gHolds++ == 0) {
        const sigset_t held = heldSignals();
        pthread_sigmask(SIG_BLOCK, &held, &gMaskBeforeHold);
    }
}

PartFileCommitHold::~PartFileCommitHold() {
    if (--gHolds == 0) pthread_sigmask(SIG_SETMASK, &gMaskBeforeHold, nullptr);
}

void removeAllPartFiles() {
    for (std::atomic<char*>& slot : gNames) {
        char* held = slot.exchange(nullptr);
        if (held) {
            ::unlink(held);
            std::free(held);
        }
    }
}

}  // namespace platform
