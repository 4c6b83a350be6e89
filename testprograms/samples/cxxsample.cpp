// A hooked C++ sample: exceptions through hooked frames.  A class in a
// namespace; an exception thrown through five hooked frames and caught in
// main, three times, with a destructor in the unwind that throws and catches
// an exception of its own; an exception thrown inside the C++ runtime DLL
// (std::vector::at) and caught in a hooked frame; a rethrow; a thread that
// ends (ExitThread) inside hooked frames; a stack walk that calls no
// personality routine (_Unwind_Backtrace) from hooked frames.
//
//   tgcxxsample.exe [result file]
//
// Prints what it saw and the status it exits with (and writes the line to
// the result file: programs started by the generator run in a console of
// their own).  The status is 0 when it saw what it expected, else 1.
#include <unwind.h>
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace ledger {

class Account {
public:
    explicit Account(int opening);
    void deposit(int amount);
    int balance() const;

private:
    int total;
};

Account::Account(int opening) : total(opening) {}

void Account::deposit(int amount) {
    if (amount < 0) throw std::invalid_argument("negative deposit");
    total += amount;
}

int Account::balance() const { return total; }

}  // namespace ledger

namespace {

int guardsClosed = 0;
int nestedCaught = 0;

}  // namespace

// Throws inside a destructor that runs during an unwind; caught there.
void nestedThrow(int n) { throw n; }

struct Guard {
    ~Guard();
};

Guard::~Guard() {
    ++guardsClosed;
    try {
        nestedThrow(guardsClosed);
    } catch (int) {
        ++nestedCaught;
    }
}

// Five hooked frames between the throw and main's catch.
int risky(int n) {
    if (n >= 0) throw std::runtime_error("risky");
    return n;
}
int level4(int n) { return risky(n) + 1; }
int level3(int n) {
    Guard guard;
    return level4(n) + 1;
}
int level2(int n) { return level3(n) + 1; }
int level1(int n) { return level2(n) + 1; }

// std::vector::at throws from the runtime DLL (std::__throw_out_of_range_fmt);
// a hooked frame catches it.
int element(const std::vector<int>& values, size_t at) { return values.at(at); }
int safeElement(const std::vector<int>& values, size_t at) {
    try {
        return element(values, at);
    } catch (const std::out_of_range&) {
        return -1;
    }
}

// Catches the account's refusal and throws it on.
int relayed = 0;
void relay(ledger::Account& account, int amount) {
    try {
        account.deposit(amount);
    } catch (const std::invalid_argument&) {
        ++relayed;
        throw;
    }
}

// Ends its thread four frames deep.
void endThread(int n) {
    if (n == 0) ExitThread(7);
    endThread(n - 1);
}
DWORD WINAPI worker(LPVOID) {
    endThread(3);
    return 0;
}

// A walk that calls no personality routine ends, whatever the frames.
_Unwind_Reason_Code countFrame(_Unwind_Context*, void* frames) {
    ++*static_cast<int*>(frames);
    return _URC_NO_REASON;
}
int walkStack(int n) {
    if (n > 0) return walkStack(n - 1);
    int frames = 0;
    return _Unwind_Backtrace(countFrame, &frames) == _URC_END_OF_STACK && frames > 0;
}

int main(int argc, char** argv) {
    int caught = 0;
    for (int i = 0; i < 3; ++i) {
        try {
            level1(i);
        } catch (const std::runtime_error&) {
            ++caught;
        }
    }
    const std::vector<int> values(3, 5);
    const int inRange = safeElement(values, 2);
    const int outOfRange = safeElement(values, 3);
    ledger::Account account(10);
    int rethrown = 0;
    relay(account, 5);
    try {
        relay(account, -1);
    } catch (const std::invalid_argument&) {
        ++rethrown;
    }
    DWORD threadExit = 0;
    HANDLE thread = CreateThread(0, 0, worker, 0, 0, 0);
    if (thread != 0) {
        WaitForSingleObject(thread, INFINITE);
        GetExitCodeThread(thread, &threadExit);
        CloseHandle(thread);
    }
    const int walked = walkStack(3);
    const int status = caught == 3 && guardsClosed == 3 && nestedCaught == 3 && inRange == 5 && outOfRange == -1 &&
                               relayed == 1 && rethrown == 1 && account.balance() == 15 && threadExit == 7 &&
                               walked == 1
                           ? 0
                           : 1;
    char text[200];
    std::snprintf(text, sizeof text,
                  "cxxsample caught %d guards %d nested %d element %d %d relayed %d rethrown %d balance %d thread %lu "
                  "walk %d status %d",
                  caught, guardsClosed, nestedCaught, inRange, outOfRange, relayed, rethrown, account.balance(),
                  static_cast<unsigned long>(threadExit), walked, status);
    std::puts(text);
    if (argc > 1) {
        if (FILE* f = std::fopen(argv[1], "w")) {
            std::fprintf(f, "%s\n", text);
            std::fclose(f);
        }
    }
    return status;
}
