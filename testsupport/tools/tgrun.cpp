// tgrun: a small console host of the trace monitor (sample support, not
// shipped).  It traces a program with the options given, prints the
// monitor's notifications, then the finished trace's function summary table
// read back through the model.
//
//   tgrun [options] program [arguments...]
//     -o file         the trace file (default: the program's name with .trc)
//     -segments n     buffer segments of 64 KiB (1-256)
//     -threads n      the highest traced thread number (1-255)
//     -depth n        the call depth traced per thread (0-64)
//     -wrap           wrap the buffer instead of flushing it when full
//     -notime         events without timestamps
//     -files          trace file-access functions per file
//     -paragraphs     trace COBOL paragraphs
//     -off            start with every module's tracing switched off
//     -disable name   switch off the functions of this name
//     -enable name    switch on the functions of this name again
//     -trigger name   make the functions of this name triggers
//     -timeout s      end the traced program after s seconds (terminateProgram)
//
// After the function summary table come the user events of the trace: each
// text with the number of times it occurs, in the order of first occurrence
//   User events of FILE
//      COUNT  TEXT
// or, for a trace without any, the line "No user events in FILE".
//
// A warning that the thread limit left threads untraced comes last, after
// the tables (where a long table cannot scroll it away), followed by the
// option that raises the limit.
//
// The entry bytes of every function named by -disable, -enable or -trigger
// are read back from the process and printed once the patches are written:
//   Entry of NAME at 0xADDRESS: B0 B1 B2 B3 B4 (WHAT)
// where WHAT is "five NOPs", "calls _ProfileHook32", "calls
// _ProfileTrigger32" or "other".
//
// Exit status: 0 when a complete trace was written, 1 when the monitor
// reported an error, 2 for a bad command line.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kxcursor.hpp"
#include "kxevent.hpp"
#include "kxevtflt.hpp"
#include "kxmessage.hpp"
#include "kxsumflt.hpp"
#include "kxsumtbl.hpp"
#include "kxtrcfil.hpp"
#include "platform/bytes.hpp"
#include "platform/exception.hpp"
#include "tghandler.hpp"
#include "tgldmod.hpp"
#include "tgldprog.hpp"
#include "tgmonitor.hpp"
#include "tgoptions.hpp"
#include "tgtrcunit.hpp"

namespace {

// The default texts, and a count of errors and of finished traces.
class Host : public tgTraceMonitorEventHandler {
public:
    bool handleErrorCondition(const tgErrorConditionEvent& event) const override {
        ++errors;
        std::cout << "Error: ";
        return tgTraceMonitorEventHandler::handleErrorCondition(event);
    }
    bool handleWarningCondition(const tgWarningConditionEvent& event) const override {
        if (tgTraceMonitor::isWarningOfUntracedThreads(event.messageId())) {
            untracedThreads.push_back(event.message());
            return true;
        }
        std::cout << "Warning: ";
        return tgTraceMonitorEventHandler::handleWarningCondition(event);
    }
    bool handleEndTrace(const tgEndTraceEvent& event) const override {
        ++traces;
        return tgTraceMonitorEventHandler::handleEndTrace(event);
    }
    // The warnings of untraced threads, printed at the end.
    void printUntracedThreads() const {
        for (const std::string& text : untracedThreads)
            std::cout << "Warning: " << text << "\nRaise the limit with -threads n (n at most "
                      << tgMaxCallDepthTable::kMaxAllowedThreadNumber << ").\n";
        std::cout << std::flush;
    }
    mutable int errors = 0;
    mutable int traces = 0;
    mutable std::vector<std::string> untracedThreads;
};

int usage() {
    std::cerr << "usage: tgrun [-o file] [-segments n] [-threads n] [-depth n] [-wrap] [-notime] [-files]\n"
                 "             [-paragraphs] [-off] [-disable name] [-enable name] [-trigger name] [-timeout s]\n"
                 "             program [arguments...]\n";
    return 2;
}

// Calls f for every loaded function whose name is one of the names.
template <class F>
void forFunctionsNamed(tgTraceMonitor& monitor, const std::set<std::string>& names, F f) {
    if (names.empty()) return;
    monitor.loadedProgram().listOfLoadedModules().allElementsDo([&](tgLoadedModule& module) {
        module.listOfLoadedCompileUnits().allElementsDo([&](tgLoadedCompileUnit& unit) {
            unit.listOfLoadedFunctions().allElementsDo([&](tgLoadedFunction& function) {
                if (names.count(function.name())) f(function);
            });
        });
    });
}

// Prints the entry bytes of a function as the process holds them.
void printEntry(tgTraceMonitor& monitor, const tgLoadedFunction& function) {
    const tgAddress at = function.callHookInstr().instrAddress();
    unsigned char code[tgLoadedFunction::kSizeOfCallInstruction] = {};
    char text[64];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(at.asUnsigned()));
    std::cout << "Entry of " << function.name() << " at " << text << ":";
    if (!monitor.loadedProgram().readProcessMemory(at, code, sizeof code)) {
        std::cout << " unreadable\n";
        return;
    }
    for (unsigned char byte : code) {
        std::snprintf(text, sizeof text, " %02X", static_cast<unsigned>(byte));
        std::cout << text;
    }
    const uint32_t target = at.asUnsigned() + sizeof code + platform::bytes::loadU32(code + 1);
    const tgLoadedModule& module = function.loadedModule();
    const char* what = "other";
    if (std::all_of(std::begin(code), std::end(code), [](unsigned char b) { return b == 0x90; }))
        what = "five NOPs";
    else if (code[0] == 0xE8 && tgAddress(target) == module.callHookCodeAddress())
        what = "calls _ProfileHook32";
    else if (code[0] == 0xE8 && tgAddress(target) == module.triggerHookCodeAddress())
        what = "calls _ProfileTrigger32";
    std::cout << " (" << what << ")\n";
}

// Ends the traced program when the run takes longer than the limit.
class Watchdog {
public:
    Watchdog(tgTraceMonitor& monitor, uint32_t seconds) {
        if (seconds == 0) return;
        _thread = std::thread([this, &monitor, seconds] {
            std::unique_lock<std::mutex> lock(_mutex);
            if (_cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return _done; })) return;
            std::cout << "The time limit of " << seconds << " s is reached: ending the program." << std::endl;
            monitor.terminateProgram();
        });
    }
    ~Watchdog() {
        if (!_thread.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _done = true;
        }
        _cv.notify_all();
        _thread.join();
    }

private:
    std::mutex _mutex;
    std::condition_variable _cv;
    bool _done = false;
    std::thread _thread;
};

// Each table goes out in one write: a line at a time, a table of thousands
// of functions took hundreds of writes (each a system call under Wine).
void printSummary(const std::string& traceFileName) {
    std::ostringstream out;
    kxTraceFile trace(traceFileName);
    std::unique_ptr<kxSummaryFilter> filter(trace.createBaseSummaryFilter());
    kxSummaryTable* table = trace.getSummaryTable(kxTraceUnit::FUNCTION, *filter);
    out << "\nFunction summary of " << traceFileName << " (" << trace.getNumberOfEvents() << " events)\n";
    out << std::left << std::setw(40) << "Function" << std::right << std::setw(8) << "Calls" << std::setw(16)
        << "Exec ticks" << std::setw(16) << "Stack ticks" << std::setw(8) << "Exec %" << "\n";
    for (const auto& [id, row] : table->getSummaryTable())
        out << std::left << std::setw(40) << row.getTraceUnitName() << std::right << std::setw(8)
            << row.getNumberOfCalls() << std::setw(16) << row.getExecutionTime() << std::setw(16)
            << row.getStackTime() << std::setw(8) << row.getPercentOfTotalExecutionTime() << "\n";
    std::cout << out.str() << std::flush;
    out.str("");

    // The walk stops after the last user event the trace counts; none: no
    // walk, and no filter or cursor (opening the events costs a read).
    std::vector<std::pair<std::string, uint32_t>> userEvents;
    uint32_t unseen = trace.getInfoSection().getNumberOfUserEvents();
    std::unique_ptr<kxEventFilter> events(unseen > 0 ? trace.createBaseEventFilter() : nullptr);
    std::optional<kxTraceEventCursor> cursor;
    if (events) cursor.emplace(trace, *events);
    for (bool valid = cursor && cursor->setToFirst(); valid && unseen > 0; valid = cursor->setToNext()) {
        const auto* event = dynamic_cast<const kxUserEvent*>(cursor->event());
        if (event == nullptr) continue;
        --unseen;
        auto seen = std::find_if(userEvents.begin(), userEvents.end(),
                                 [&](const auto& e) { return e.first == event->string(); });
        if (seen == userEvents.end())
            userEvents.emplace_back(event->string(), 1);
        else
            ++seen->second;
    }
    if (userEvents.empty()) {
        out << "\nNo user events in " << traceFileName << "\n";
    } else {
        out << "\nUser events of " << traceFileName << "\n";
        for (const auto& [text, count] : userEvents) out << std::right << std::setw(8) << count << "  " << text << "\n";
    }
    std::cout << out.str() << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
    tgTraceOptions options;
    std::string traceFileName;
    bool off = false;
    std::set<std::string> disable, enable, trigger;
    uint32_t timeout = 0;
    int i = 1;
    try {
        for (; i < argc && argv[i][0] == '-'; ++i) {
            const std::string option = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw 2;
                return argv[++i];
            };
            auto number = [&]() { return static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10)); };
            if (option == "-o")
                traceFileName = value();
            else if (option == "-segments")
                options.setNumberOfBufferSegments(number());
            else if (option == "-threads")
                options.maxCallDepthTable().setMaxThreadNumber(number());
            else if (option == "-depth")
                options.maxCallDepthTable().setDefaultMaxCallDepth(number());
            else if (option == "-wrap")
                options.setWrapBuffer(1);
            else if (option == "-notime")
                options.setTimestampEvents(0);
            else if (option == "-files")
                options.setTraceFileAccessFunctions(1);
            else if (option == "-paragraphs")
                options.setTraceCobolParagraphs(1);
            else if (option == "-off")
                off = true;
            else if (option == "-disable")
                disable.insert(value());
            else if (option == "-enable")
                enable.insert(value());
            else if (option == "-trigger")
                trigger.insert(value());
            else if (option == "-timeout")
                timeout = number();
            else
                return usage();
        }
    } catch (const IException& e) {
        std::cerr << "tgrun: " << e.text(0) << "\n";
        return 2;
    } catch (int) {
        return usage();
    }
    if (i >= argc) return usage();
    const std::string program = argv[i++];
    std::vector<const char*> arguments(argv + i, argv + argc);

    Host host;
    tgTraceMonitor monitor(host);
    if (!monitor.loadProgram(program, static_cast<uint32_t>(arguments.size()), arguments.data())) return 1;
    if (off) monitor.loadedProgram().disableForTracing();
    forFunctionsNamed(monitor, disable, [](tgLoadedFunction& f) { f.disableForTracing(); });
    forFunctionsNamed(monitor, enable, [](tgLoadedFunction& f) { f.enableForTracing(); });
    forFunctionsNamed(monitor, trigger, [](tgLoadedFunction& f) { f.makeTrigger(); });
    std::set<std::string> patched(disable);
    patched.insert(enable.begin(), enable.end());
    patched.insert(trigger.begin(), trigger.end());
    forFunctionsNamed(monitor, patched, [&](tgLoadedFunction& f) { printEntry(monitor, f); });
    if (traceFileName.empty()) traceFileName = tgTraceMonitor::defaultTraceFileName(monitor.fullyQualifiedProgramName());
    {
        Watchdog watchdog(monitor, timeout);
        monitor.runProgram(options, traceFileName, "tgrun");
    }
    int status = host.errors != 0 || host.traces == 0 ? 1 : 0;
    if (status == 0) {
        try {
            printSummary(traceFileName);
        } catch (const IException& e) {
            std::cout << "The trace cannot be read: " << e.text(0) << "\n";
            status = 1;
        }
    }
    host.printUntracedThreads();
    return status;
}
