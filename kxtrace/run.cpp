// The run: the program checked, loaded under the monitor, judged traceable,
// run to its end, and the finished trace's tables and the program's end
// printed.
#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "kxcursor.hpp"
#include "kxevent.hpp"
#include "kxevtflt.hpp"
#include "kxfilenm.hpp"
#include "kxmessage.hpp"
#include "kxoutfil.hpp"
#include "kxsumflt.hpp"
#include "kxsumtbl.hpp"
#include "kxtrace.hpp"
#include "kxtrcfil.hpp"
#include "mirlib/nt_module.hpp"
#include "mirlib/rdr_executable_module_reader.hpp"
#include "platform/bytes.hpp"
#include "platform/exception.hpp"
#include "platform/filesearch.hpp"
#include "platform/paths.hpp"
#include "refusal.hpp"
#include "tghandler.hpp"
#include "tgldmod.hpp"
#include "tgldprog.hpp"
#include "tgmonitor.hpp"
#include "tgtrcunit.hpp"
#include "tgverid.hpp"

namespace kxtrace {

namespace {

// The monitor's notifications with their default texts, each written out
// at once (the program may write to the same console); what the run needs
// to know is kept.  While the program loads, the warnings that it carries
// no (usable) hooks are held back: they become kxtrace's own message when
// nothing of the program can be traced, and are printed when it is traced.
class Host : public tgTraceMonitorEventHandler {
public:
    bool handleBeginFlush(const tgBeginFlushEvent& event) const override {
        tgTraceMonitorEventHandler::handleBeginFlush(event);
        std::cout << std::flush;
        return true;
    }
    bool handleEndFlush(const tgEndFlushEvent& event) const override {
        tgTraceMonitorEventHandler::handleEndFlush(event);
        std::cout << std::flush;
        return true;
    }
    // Errors go to standard error, in order with what went out before.
    bool handleErrorCondition(const tgErrorConditionEvent& event) const override {
        errors.push_back(event.messageId());
        std::cout << std::flush;
        std::cerr << "Error: " << event.message() << std::endl;
        return true;
    }
    bool handleWarningCondition(const tgWarningConditionEvent& event) const override {
        const uint32_t id = event.messageId();
        if (tgTraceMonitor::isWarningOfUntracedThreads(id)) {
            untracedThreads.push_back(event.message());
            return true;
        }
        if (id == kMessageExceptionReachedLastChance) unhandledException = true;
        if (holdHookWarnings && (id == kMessageProgramWithoutHooks || id == kMessageHooksOfAnotherVersion)) {
            heldWarnings.push_back(event.message());
            return true;
        }
        std::cout << "Warning: ";
        tgTraceMonitorEventHandler::handleWarningCondition(event);
        std::cout << std::flush;
        return true;
    }
    bool handleEndTrace(const tgEndTraceEvent& event) const override {
        ++traces;
        tgTraceMonitorEventHandler::handleEndTrace(event);
        std::cout << std::flush;
        return true;
    }

    bool reportedError(uint32_t id) const { return std::find(errors.begin(), errors.end(), id) != errors.end(); }
    void printHeldWarnings() {
        holdHookWarnings = false;
        for (const std::string& text : heldWarnings) std::cout << "Warning: " << text << "\n";
        heldWarnings.clear();
        std::cout << std::flush;
    }
    // The warnings of untraced threads, printed at the end.
    void printUntracedThreads() const {
        for (const std::string& text : untracedThreads)
            std::cout << "Warning: " << text << "\nRaise the limit with -threads n (n at most "
                      << tgMaxCallDepthTable::kMaxAllowedThreadNumber << ").\n";
        std::cout << std::flush;
    }

    mutable std::vector<uint32_t> errors;
    mutable int traces = 0;
    mutable bool unhandledException = false;
    mutable std::vector<std::string> untracedThreads;
    bool holdHookWarnings = true;
    mutable std::vector<std::string> heldWarnings;
};

// kxtrace's own messages go to standard error.
void say(const std::string& text) {
    std::cout << std::flush;
    std::cerr << "kxtrace: " << text << std::endl;
}

// Whether a unit of the image carries debug information that the generator
// reads (CodeView NB09 or HLL), as the monitor's reader sees it.
bool hasDebugInformation(const std::string& program) {
    try {
        NT_Module_Reader reader("");
        std::unique_ptr<RDR_Module> module(reader.qualified_module(program, nullptr));
        const RDR_Executable_Module_Reader* image = module ? module->executable_module_reader() : nullptr;
        if (image == nullptr) return false;
        const List<const RDR_Compiled_Unit*>& units = image->compiled_units();
        for (unsigned k = 0; k < units.num_items(); ++k)
            if (units[k] != nullptr && units[k]->has_debug_information()) return true;
    } catch (...) {}
    return false;
}

// The hook routines of another version that a loaded module carries, as
// their version's text; empty when there are none.  Whether any module
// carries hook routines goes to `hookRoutines`.
std::string hooksOfAnotherVersion(tgTraceMonitor& monitor, bool& hookRoutines) {
    std::string otherVersion;
    hookRoutines = false;
    monitor.loadedProgram().listOfLoadedModules().allElementsDo([&](const tgLoadedModule& module) {
        if (!module.hookSymbolTableInitialized()) return;
        hookRoutines = true;
        const tgVersionId version = module.hookRoutinesVersionId();
        if (version != tgVersionId::kCurrentVersionId) otherVersion = version.asString();
    });
    return otherVersion;
}

// What loading found about a program none of whose modules can be
// traced, each fact gathered only when the ones before leave it to decide.
LoadedFacts loadedFacts(tgTraceMonitor& monitor, const std::string& program, const ImageFacts& image) {
    LoadedFacts facts;
    facts.otherHookVersion = hooksOfAnotherVersion(monitor, facts.hookRoutines);
    if (!facts.otherHookVersion.empty() || facts.hookRoutines) return facts;
    facts.debugInformation = hasDebugInformation(program);
    if (!facts.debugInformation) facts.imageHooks = hooksOfImage(program, image);
    return facts;
}

// Why a program that ended while it loaded could not load: the DLLs that
// it imports and that the loader does not find, with where kxtrace itself
// finds them (its own folder holds the package's DLLs and the C++ runtime).
void tellMissingDlls(const std::string& program) {
    std::vector<std::pair<std::string, std::vector<std::string>>> foundByKxtrace;  // folder, DLLs
    for (const MissingDll& dll : missingDlls(program)) {
        say("the DLL " + dll.name + ", which " + dll.importedBy +
            " imports, was not found in the program's folder, the system folders, the current folder or a "
            "folder of PATH.");
        if (const std::optional<std::string> own = platform::fileSearch().searchPath(std::nullopt, dll.name)) {
            const std::string folder = own->substr(0, own->find_last_of("\\/"));
            auto at = std::find_if(foundByKxtrace.begin(), foundByKxtrace.end(),
                                   [&](const auto& f) { return f.first == folder; });
            if (at == foundByKxtrace.end()) at = foundByKxtrace.insert(at, {folder, {}});
            at->second.push_back(dll.name);
        }
    }
    for (const auto& [folder, dlls] : foundByKxtrace) {
        std::string text = "kxtrace finds ";
        for (size_t k = 0; k < dlls.size(); ++k) {
            text += k == 0 ? "" : k + 1 == dlls.size() ? " and " : ", ";
            text += dlls[k];
        }
        text += " in " + folder;
        text += ": put that folder on PATH (under Wine: on WINEPATH), or copy ";
        text += dlls.size() == 1 ? "it" : "them";
        text += " beside the program.";
        say(text);
    }
}

// Calls f for every loaded function.
template <class F>
void forEachFunction(tgTraceMonitor& monitor, F f) {
    monitor.loadedProgram().listOfLoadedModules().allElementsDo([&](tgLoadedModule& module) {
        module.listOfLoadedCompileUnits().allElementsDo(
            [&](tgLoadedCompileUnit& unit) { unit.listOfLoadedFunctions().allElementsDo(f); });
    });
}

// The loaded functions that the names of an option (-disable, -enable,
// -trigger) name; each name that names none is warned about.
std::set<tgLoadedFunction*> functionsNamed(tgTraceMonitor& monitor, const std::string& option,
                                           const std::set<std::string>& names) {
    std::set<tgLoadedFunction*> found;
    if (names.empty()) return found;
    std::set<std::string> unmatched(names);
    forEachFunction(monitor, [&](tgLoadedFunction& function) {
        for (const std::string& name : names)
            if (functionNameMatches(name, function.name())) {
                found.insert(&function);
                unmatched.erase(name);
            }
    });
    for (const std::string& name : unmatched) {
        std::string warning = "warning: " + option;
        warning += " " + name;
        warning += " names no function of the program (nor of the DLLs it loaded at its start); it changes nothing.";
        say(warning);
    }
    return found;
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

// Each table goes out in one write: a line at a time, a table of thousands
// of functions took hundreds of writes (each a system call under Wine).
// The tables of the trace in `file`, headed with its name `traceFileName`.
void printSummary(const std::string& file, const std::string& traceFileName,
                  const std::vector<kxTraceUnit::TableType>& types) {
    std::ostringstream out;
    kxTraceFile trace(file);
    std::unique_ptr<kxSummaryFilter> filter(trace.createBaseSummaryFilter());
    for (const kxTraceUnit::TableType type : types) {
        const char* heading = type == kxTraceUnit::CLASS    ? "Class"
                              : type == kxTraceUnit::MODULE ? "Module"
                                                            : "Function";
        kxSummaryTable* table = trace.getSummaryTable(type, *filter);
        std::vector<SummaryRow> rows;
        for (const auto& [id, row] : table->getSummaryTable())
            rows.push_back({row.getTraceUnitName(), row.getNumberOfCalls(), row.getExecutionTime(), row.getStackTime(),
                            row.getPercentOfTotalExecutionTime()});
        out << "\n"
            << heading << " summary of " << traceFileName << " (" << trace.getNumberOfEvents() << " events)\n"
            << summaryTable(heading, rows);
        std::cout << out.str() << std::flush;
        out.str("");
    }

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

// The trace file's name: the one given, else the program's with ".trc".
std::string traceFileName(const Options& options, const std::string& program) {
    return options.traceFile.empty() ? tgTraceMonitor::defaultTraceFileName(kxFileName(program).fullyQualifiedName())
                                     : options.traceFile;
}

// Ends a run that a Ctrl-C stopped before the program ran.
int interruptedBeforeRun(RunControl& control, tgTraceMonitor& monitor, const std::string& program) {
    control.endRun();
    monitor.terminateProgram();
    say("Ctrl-C ended " + program + " before it ran; no trace was written.");
    return kStatusInterrupted;
}

// Loads the program and judges it traceable: 0 when it is to run, else
// kxtrace's exit status.
int loadForTracing(tgTraceMonitor& monitor, Host& host, RunControl& control, const Options& options,
                   const std::string& program, const ImageFacts& image) {
    std::vector<const char*> arguments;
    for (const std::string& argument : options.arguments) arguments.push_back(argument.c_str());
    std::cout << std::flush;
    if (!control.startLoading()) {
        say("Ctrl-C: nothing was traced.");
        return kStatusInterrupted;
    }
    if (!monitor.loadProgram(program, static_cast<uint32_t>(arguments.size()), arguments.data())) {
        control.endRun();
        // The system refused to start it (the monitor said why).
        if (host.reportedError(kMessageProgramNotStarted)) {
            tellMissingDlls(program);
            return kStatusCannotTrace;
        }
        say("the trace failed; no trace file was written.");
        return kStatusTraceFailed;
    }
    // A Ctrl-C while it loaded: it does not run.
    if (control.interrupted()) return interruptedBeforeRun(control, monitor, program);
    if (!monitor.programIsRunning()) {
        control.endRun();
        const Ending ending{monitor.programExitCode(), host.unhandledException};
        say(program + " ended while it loaded, before it could be traced. " + describeEnding(ending));
        tellMissingDlls(program);
        return kStatusCannotTrace;
    }
    if (!monitor.loadedProgram().isTraceable() && !options.force) {
        control.endRun();
        const LoadedFacts facts = loadedFacts(monitor, monitor.fullyQualifiedProgramName(), image);
        say(program + " cannot be traced: " + whyNotTraceable(facts));
        say("(--force traces it all the same, for a program that loads its traced DLLs later.)");
        monitor.terminateProgram();
        return kStatusCannotTrace;
    }
    host.printHeldWarnings();
    return 0;
}

// -off, -disable, -enable and -trigger, and the entries of the functions
// named, in the order of the program's functions.
void patchFunctions(tgTraceMonitor& monitor, const Options& options) {
    if (options.off) monitor.loadedProgram().disableForTracing();
    std::set<tgLoadedFunction*> patched;
    auto patch = [&](const char* option, const std::set<std::string>& names, void (tgLoadedFunction::*change)()) {
        for (tgLoadedFunction* f : functionsNamed(monitor, option, names)) {
            (f->*change)();
            patched.insert(f);
        }
    };
    patch("-disable", options.disable, &tgLoadedFunction::disableForTracing);
    patch("-enable", options.enable, &tgLoadedFunction::enableForTracing);
    patch("-trigger", options.trigger, &tgLoadedFunction::makeTrigger);
    forEachFunction(monitor, [&](tgLoadedFunction& f) {
        if (patched.count(&f)) printEntry(monitor, f);
    });
}

// After the run.  The trace is complete when the generator finished it
// (also after a program that crashed, was ended by the time limit, Ctrl-C
// or another process) and it reads: its part file then takes the trace
// file's name.  Otherwise the part file goes, and a file of that name from
// before stays as it was.
int finishRun(const Host& host, const Options& options, const Ending& ending, kxOutputFiles& outputs,
              const kxOutputFile& trace, std::optional<uint64_t> deepCalls) {
    // The monitor finished the file only when it ended the trace; an error
    // it reported means a failed trace.
    bool complete = host.traces == 1 && host.errors.empty();
    if (complete) {
        try {
            printSummary(trace.partName(), trace.name(), options.summaries);
            outputs.commit();
        } catch (const IException& e) {
            say(std::string("the trace cannot be read: ") + (e.textCount() > 0 ? e.text(0) : ""));
            complete = false;
        } catch (const kxOutputFileError& e) {
            say(e.what());
            complete = false;
        }
    }
    host.printUntracedThreads();
    if (complete) printDepthNote(trace.name(), deepCalls, options.trace);
    const std::string ended = describeEnding(ending);
    if (!ended.empty()) std::cout << ended << std::endl;
    if (complete) return statusOfEnding(ending);
    if (platform::pathServices().isFile(trace.name()))
        say("the trace failed; the trace file " + trace.name() + " from before was left as it was.");
    else
        say("the trace failed; no trace file was written.");
    return kStatusTraceFailed;
}

// The trace file's part file: kxtrace's own (platform::partFileName), made
// once the program is loaded and holds the trace buffer, so that a run
// that is refused (another trace is running, the program cannot be traced)
// touches no file.  Null when it cannot be made: the program is ended.
kxOutputFile* createTraceFile(kxOutputFiles& outputs, const std::string& name, tgTraceMonitor& monitor,
                              RunControl& control) {
    try {
        return &outputs.add(name);
    } catch (const kxOutputFileError& e) {
        control.endRun();
        monitor.terminateProgram();
        say(e.what());
        return nullptr;
    }
}

}  // namespace

// The trace goes to a part file, which takes the trace file's name only
// when the trace is complete.
int run(const Options& options) {
    const std::string program = programFileName(options.program);
    const ImageFacts image = examineImage(program);
    if (const std::optional<Refusal> refused = refuseImage(program, image)) {
        say(refused->text);
        return refused->status;
    }
    kxOutputFiles outputs("kxtrace", {program});
    const std::string traceName = traceFileName(options, program);
    try {
        outputs.check(traceName);
    } catch (const kxOutputFileError& e) {
        say("the trace file " + e.name() + " is the program itself.");
        return kStatusTraceFailed;
    }
    Host host;
    tgTraceMonitor monitor(host);
    RunControl control([&monitor] { monitor.terminateProgram(); },
                       [](const std::string& note) { std::cout << note << std::endl; });
    const ConsoleControlHandler console(control);
    monitor.setDebuggeeConsole(options.newConsole ? platform::DebuggeeConsole::kNew
                                                  : platform::DebuggeeConsole::kShared);
    if (const int ended = loadForTracing(monitor, host, control, options, program, image)) return ended;
    kxOutputFile* trace = createTraceFile(outputs, traceName, monitor, control);
    if (!trace) return kStatusTraceFailed;
    patchFunctions(monitor, options);

    std::cout << std::flush;
    if (!control.startRun(std::chrono::seconds(options.timeLimit), options.timeLimit))
        return interruptedBeforeRun(control, monitor, program);
    monitor.traceFileGenerator().handOverNextTraceFile(trace->release());
    monitor.runProgram(options.trace, trace->name(), "kxtrace");
    control.endRun();
    const Ending ending{monitor.programExitCode(), host.unhandledException, control.endedBy(), options.timeLimit};
    return finishRun(host, options, ending, outputs, *trace, monitor.callsPastTheDepthLimit());
}

int main(const std::vector<std::string>& arguments) {
    Options options;
    std::string error;
    if (!parseCommandLine(arguments, options, error)) {
        std::cerr << "kxtrace: " << error << "\nusage: kxtrace [options] program [arguments...]"
                  << " (kxtrace --help lists the options)\n";
        return kStatusTraceFailed;
    }
    if (options.help) {
        std::cout << usage();
        return 0;
    }
    return run(options);
}

}  // namespace kxtrace
