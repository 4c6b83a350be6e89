// kxtrace: the console host of the trace monitor.  It traces a program of
// the user's under the debugging interface, prints the monitor's
// notifications, the finished trace's function summary table and user
// events, how the program ended, and ends with the program's own exit status
// (or one of its own when the trace could not be made).  docs/kxtrace.md is
// the user's page.
//
// Everything but main() lives in the library kxtrace_core, so that the tests
// run its parts in-process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "choices.hpp"
#include "kxnb09/names.hpp"
#include "kxtrcunit.hpp"
#include "tgoptions.hpp"

namespace platform {
class ReadOnlyFile;
}

namespace kxtrace {

// Exit statuses of kxtrace's own.  Otherwise kxtrace ends with the traced
// program's exit status (for a program ended by an exception, its code).
constexpr int kStatusTimeLimit = 124;    // -timeout ended the program; the trace is complete
constexpr int kStatusTraceFailed = 125;  // no complete trace, or a bad command line
constexpr int kStatusCannotTrace = 126;  // the program cannot be traced (or ended while it loaded)
constexpr int kStatusNotFound = 127;     // the program was not found
constexpr int kStatusInterrupted = 130;  // Ctrl-C ended the program; the trace is complete

// ---------------------------------------------------------------------------
// The command line

struct Options {
    tgTraceOptions trace;
    std::string traceFile;  // empty: the program's name with ".trc"
    bool off = false;
    std::set<std::string> disable, enable, trigger;
    uint32_t timeLimit = 0;   // seconds; 0: none
    bool newConsole = false;  // the program gets a console of its own
    bool force = false;       // trace it also when no module of it can be traced
    bool help = false;
    // The summary tables printed after the run, in this order (-summary).
    std::vector<kxTraceUnit::TableType> summaries{kxTraceUnit::FUNCTION};
    std::string program;
    std::vector<std::string> arguments;
};

// The arguments after kxtrace's own name.  Options come before the program,
// each as "-name" or "--name"; "--" ends them.  False for a bad command
// line, with the reason in error.
bool parseCommandLine(const std::vector<std::string>& arguments, Options& options, std::string& error);
// The usage text, every option with its meaning.
const char* usage();

// Whether a name given to -disable, -enable or -trigger names a loaded
// function (kxnb09/names.hpp tells how names are read).
using kxnb09::functionNameMatches;

// ---------------------------------------------------------------------------
// How the program ended

// The name of a common exception code ("access violation"); empty for
// others.
std::string exceptionName(uint32_t code);

enum class EndedBy { kItself, kTimeLimit, kInterrupt };

struct Ending {
    std::optional<uint32_t> exitCode;  // none: no exit event was seen
    bool unhandledException = false;   // an exception reached its last chance
    EndedBy by = EndedBy::kItself;
    uint32_t timeLimit = 0;  // seconds, for kTimeLimit
};

// One sentence; empty when nothing is known.
std::string describeEnding(const Ending& ending);
// kxtrace's exit status for a complete trace: the program's exit code, or
// kStatusTimeLimit, kStatusInterrupted; kStatusTraceFailed without an exit.
int statusOfEnding(const Ending& ending);

// ---------------------------------------------------------------------------
// The summary tables

// The name column is as wide as the longest name, from kSummaryNameWidth
// up to kSummaryMaxNameWidth characters; a longer name stands whole on a
// line of its own, and its numbers follow on the next line in their
// columns.  Each number column is as wide as its longest number (with two
// blanks before it), at least as wide as its heading.
constexpr size_t kSummaryNameWidth = 40, kSummaryMaxNameWidth = 100;
struct SummaryRow {
    std::string name;
    int64_t calls = 0, executionTicks = 0, stackTicks = 0, percent = 0;
};
// The heading row ("Function", "Calls", ...) and a row for each.
std::string summaryTable(const std::string& heading, const std::vector<SummaryRow>& rows);

// ---------------------------------------------------------------------------
// Calls deeper than the traced call depth

struct DeepCalls {
    std::optional<uint64_t> counted;  // the calls the limit refused, as the hooks counted them
    bool limitReached = false;        // (hooks that do not count) a thread went as deep as its limit
};
// The note printed after the tables when the limit kept calls out of the
// trace, with the option that traces deeper; empty when it kept none out
// (or, uncounted, no thread reached it).  depth: the traced call depth.
std::string depthNote(const DeepCalls& deep, uint32_t depth);
// Prints that note for the finished trace, given the count of the run.
void printDepthNote(const std::string& traceFileName, std::optional<uint64_t> counted, const tgTraceOptions& options);

// ---------------------------------------------------------------------------
// The program's file

enum class ImageKind {
    kProgram,  // a 32-bit Windows program (PE32, i386, not a DLL)
    kNotFound,
    kNotAnImage,  // no PE image (a text file, a folder)
    kNot32Bit,    // a PE image for another machine, or PE32+
    kLibrary,     // a DLL
};

struct ImageFacts {
    ImageKind kind = ImageKind::kNotAnImage;
    uint16_t machine = 0;
    bool symbolTable = false;  // the COFF header counts symbols (not stripped)
};

// Reads the headers of the file (every field checked against what is there).
ImageFacts examineImage(platform::ReadOnlyFile& file);
// The file named: kNotFound when it does not exist, kNotAnImage for a folder
// or a file that cannot be read.
ImageFacts examineImage(const std::string& fileName);

// The name as given when that file exists; else, for a name without an
// extension, the name with ".exe" when that one exists; else the name.
std::string programFileName(const std::string& name);

// The DLLs named by the import directory of a PE32 image, in its order (a
// name outside the file's data, or without its NUL, is passed over; a
// damaged table ends at its section's end); nothing when the file is no
// PE32 image.
std::optional<std::vector<std::string>> importedDlls(platform::ReadOnlyFile& file);

// A folder where the Windows loader looks for the DLLs of a program.
struct DllFolder {
    std::string path;
    bool system = false;  // one of the system's folders
};
// In the loader's order: the program's folder; the system folders
// (%SystemRoot%\System32, %SystemRoot%\System, %SystemRoot%, or windir's);
// the current folder; the folders of PATH.
std::vector<DllFolder> dllSearchFolders(const std::string& program);

struct MissingDll {
    std::string name;        // as imported
    std::string importedBy;  // the file name of the first module that imports it
};
// The DLLs of the program that the loader cannot find: its imports and the
// imports of the DLLs it finds outside the system folders, on and on (the
// system's DLLs import what the system holds).  API sets
// ("api-ms-win-...") count as found.
std::vector<MissingDll> missingDlls(const std::string& program);

// ---------------------------------------------------------------------------
// Ending the run from other threads (a time limit, the console's Ctrl-C)

// Who may end the program when.  While the program runs, the first request
// (the time limit, or Ctrl-C) ends it through `terminate`, and every later
// Ctrl-C is answered with a note and otherwise ignored, so that the trace
// file is finished.  A Ctrl-C before the run keeps the program from running
// (while it loads, a second one is left to the system: the way out of a load
// that hangs, the trace's part file going with kxtrace).  After the run Ctrl-C is taken
// and ignored: kxtrace ends by itself a moment later (under Wine the system's
// handling would end it with status 0 instead of its own).  `terminate` is
// never called outside the run, nor twice.
class RunControl {
public:
    using Terminate = std::function<void()>;
    using Note = std::function<void(const std::string&)>;

    RunControl(Terminate terminate, Note note) : _terminate(std::move(terminate)), _note(std::move(note)) {}
    ~RunControl() { endRun(); }
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // False when a Ctrl-C came before: nothing is to start.
    bool startLoading();
    // False, and done, when a Ctrl-C came before: the program is not to run.
    // A time limit of zero: none; `seconds` is the limit as the user gave it.
    bool startRun(std::chrono::milliseconds timeLimit, uint32_t seconds);
    // Done; waits for a time limit's thread.  No terminate after it.
    void endRun();
    // A Ctrl-C (or Ctrl-Break); true when it is handled here, false when the
    // system's handling (the end of kxtrace) should follow.
    bool interrupt();
    // The console closes: as a Ctrl-C, then waits up to `wait` for the run
    // to end, so that the trace file is finished before the system ends us.
    void close(std::chrono::milliseconds wait);

    // A Ctrl-C came before the run or during it.
    bool interrupted() const;
    // Who ended the program (kItself: nobody here).
    EndedBy endedBy() const;

private:
    enum class Phase { kBefore, kLoading, kRunning, kDone };
    void endProgram(EndedBy by, const std::string& note);  // with the lock held

    Terminate _terminate;
    Note _note;
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    Phase _phase = Phase::kBefore;
    EndedBy _endedBy = EndedBy::kItself;
    int _interrupts = 0;
    int _interruptsWhileLoading = 0;
    std::thread _timer;
};

// While it lives, Ctrl-C, Ctrl-Break and the console's close go to the
// control (platform/console_control.hpp: Windows; elsewhere nothing
// happens); afterwards, while kxtrace ends, they are ignored.  A handler
// running when it ends is waited for.
class ConsoleControlHandler {
public:
    explicit ConsoleControlHandler(RunControl& control);
    ~ConsoleControlHandler();
    ConsoleControlHandler(const ConsoleControlHandler&) = delete;
    ConsoleControlHandler& operator=(const ConsoleControlHandler&) = delete;
};

// ---------------------------------------------------------------------------
// The run

// Traces the program as the options say; the exit status.  The trace is
// written to its part file, which takes the trace file's name only when the
// trace is complete (kxOutputFiles); otherwise a trace file from before
// stays as it was.
int run(const Options& options);
// The whole program: the arguments after kxtrace's own name; prints the
// usage or the command line's fault, or runs.  The exit status.
int main(const std::vector<std::string>& arguments);

}  // namespace kxtrace
