// The run's facts (-info) and the repeated call patterns (-patterns).
#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>

#include "kxbitflg.hpp"
#include "kxcursor.hpp"
#include "kxevent.hpp"
#include "kxevtflt.hpp"
#include "kxintmath.hpp"
#include "kxpattern.hpp"
#include "kxtext.hpp"
#include "kxtrcfil.hpp"
#include "report.hpp"
#include "table.hpp"

namespace kxreport {

namespace {

// A fact of the run: its name and its value as people read it; for
// scripts its value as a number where it is one (a time in nanoseconds, the
// name then ending in " ns").
struct Fact {
    Fact(std::string theName, std::string theText, std::optional<uint64_t> theNumber = std::nullopt,
         const char* theUnit = "")
        : name(std::move(theName)), text(std::move(theText)), number(theNumber), unit(theUnit) {}
    std::string name;
    std::string text;
    std::optional<uint64_t> number;
    const char* unit = "";  // " ns" after the name for scripts
};
using Facts = std::vector<Fact>;

std::string baseName(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

uint64_t positive(int64_t n) { return static_cast<uint64_t>(std::max<int64_t>(n, 0)); }

Fact counted(const std::string& name, int64_t n) {
    return {name, kxIntegerMath::asFormattedString(positive(n)), positive(n)};
}

// The traced call depth's default and its most (kxtrace -depth): a thread
// whose deepest call reached one of them may have made deeper calls that
// the trace does not hold.
constexpr int32_t kDefaultTracedDepth = 32;
constexpr int32_t kMostTracedDepth = 64;

Facts factsOf(kxTraceFile& trace) {
    const kxInfoSection& info = trace.getInfoSection();
    const bool timed = info.getTimestamps();
    const uint64_t frequency = static_cast<uint64_t>(std::max<int64_t>(info.getClockFrequency(), 1));
    const kxtools::TickScale scale(frequency);
    Facts facts;
    const kxInfoSection::Date date = info.getExecutionDate();
    facts.push_back({"Recorded", std::to_string(date.year) + "-" + std::to_string(100 + date.month).substr(1) + "-" +
                                     std::to_string(100 + date.day).substr(1)});
    facts.push_back({"Comment", info.getDescription()});
    if (timed) {
        facts.push_back(
            {"Clock", kxIntegerMath::asFormattedString(frequency) + " ticks a second", frequency, " ticks a second"});
        const uint64_t ns = scale.nanoseconds(positive(info.getNumberOfTicksAtProgramEnd()));
        facts.push_back({"Duration", kxtools::durationText(ns), ns, " ns"});
    } else {
        facts.push_back({"Clock", "none (no timestamps)"});
    }
    facts.push_back(counted("Events", info.getNumberOfEvents()));
    facts.push_back(counted("User events", info.getNumberOfUserEvents()));
    facts.push_back(counted("Notes", trace.getNotesSection().getNumberOfNotes()));
    facts.push_back(counted("Threads with events", info.getNumberOfThreadsWithEvents()));
    facts.push_back(counted("Highest thread number", info.getMaxThreadNumber()));
    facts.push_back(counted("Deepest call", info.getMaxCallDepth()));
    std::string modules;
    for (const auto& [id, module] : trace.getModuleTable())
        modules += (modules.empty() ? "" : ", ") + baseName(module.name());
    facts.push_back(counted("Modules", info.getNumberOfModules()));
    facts.push_back(counted("Modules with events", info.getNumberOfModulesWithEvents()));
    facts.push_back({"Module names", modules});
    facts.push_back(counted("Compile units with events", info.getNumberOfCompileUnitsWithEvents()));
    facts.push_back(counted("Functions with events", info.getNumberOfFunctionsWithEvents()));
    facts.push_back(
        {"Buffer wrapped", trace.getHeader().didBufferWrap() ? "yes: the earliest events were lost" : "no"});
    facts.push_back({"Timer wrapped", trace.getHeader().didTimerWrap() ? "yes" : "no"});
    for (const auto& [what, ticks] :
         {std::pair{"call", info.getFunctionCallOverhead()}, std::pair{"return", info.getFunctionReturnOverhead()},
          std::pair{"user event", info.getUserEventOverhead()}}) {
        Fact f = counted(std::string("Hook overhead of a ") + what, ticks);
        f.text += ticks == 1 ? " tick" : " ticks";
        f.unit = " ticks";
        facts.push_back(f);
    }
    return facts;
}

// What the facts leave a reader to wonder about, as lines under them.
std::vector<std::string> notesOn(kxTraceFile& trace) {
    const kxInfoSection& info = trace.getInfoSection();
    std::vector<std::string> notes;
    if (info.getTimestamps()) {
        notes.push_back(
            "The duration is the program's, from its start to its end with the hooks' and the monitor's time; "
            "the table's run time is the time of the traced calls without them.");
    }
    const int32_t deepest = info.getMaxCallDepth();
    if (deepest == kDefaultTracedDepth || deepest == kMostTracedDepth) {
        notes.push_back(std::string("The deepest call is at ").append(std::to_string(deepest)) +
                        ", a limit of the traced call depth: calls deeper than it may have been left out "
                        "(kxtrace -depth N traces N calls deep, up to 64).");
    }
    return notes;
}

// The facts as a table: the values as people read them, or for scripts
// numbers where they are ones.  For people a value wider than the line
// leaves it (the module names of a program with many DLLs) goes on under
// itself, broken between words.
kxtools::TextTable factsTable(const Options& options, const std::string& fileName, const Facts& facts,
                              size_t lineWidth = 0) {
    const bool text = options.format == Format::kText;
    kxtools::TextTable table({{"Fact", 0, false}, {"Value", 0, false}});
    // The values begin after the longest name and four blanks (two after the
    // name column, two before a text column).
    size_t longestName = std::string("Trace file").size();
    for (const Fact& f : facts) longestName = std::max(longestName, f.name.size());
    constexpr size_t kLeastValueWidth = 20;
    const size_t valueWidth = text && lineWidth >= longestName + 4 + kLeastValueWidth ? lineWidth - longestName - 4 : 0;
    const auto add = [&](const std::string& name, const std::string& value) {
        if (valueWidth == 0 || value.size() <= valueWidth || value.find('\n') != std::string::npos) {
            table.add({name, value});
            return;
        }
        const std::string lines = kxtools::wrappedText(value, valueWidth);
        bool first = true;
        for (size_t at = 0, end = 0; at < lines.size(); at = end + 1, first = false) {
            end = lines.find('\n', at);
            table.add({first ? name : std::string(), lines.substr(at, end - at)});
        }
    };
    add("Trace file", fileName);
    for (const Fact& f : facts) {
        if (text || !f.number) {
            add(f.name, f.text);
        } else {
            table.add({f.name + f.unit, std::to_string(*f.number)});
        }
    }
    return table;
}

// The facts as the rows of JSON: the values numbers where they are ones.
std::string factsJson(const std::string& fileName, const Facts& facts) {
    std::string out = "[\n    {\"Fact\": \"Trace file\", \"Value\": " + kxtools::jsonQuoted(fileName) + "}";
    for (const Fact& f : facts) {
        out += ",\n    {\"Fact\": " + kxtools::jsonQuoted(f.number ? f.name + f.unit : f.name) + ", \"Value\": ";
        out += f.number ? std::to_string(*f.number) : kxtools::jsonQuoted(f.text);
        out += "}";
    }
    return out + "\n  ]";
}

// The label of logical file n of `files`: empty for a single one.
std::string fileLabel(uint32_t n, uint32_t files) {
    std::string label;
    if (files > 1) label.append("Trace file #").append(std::to_string(n));
    return label;
}

}  // namespace

void writeInfo(const Options& options, size_t lineWidth, std::ostream& out) {
    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(options.traceFileName);
    const uint32_t files = table.empty() ? 0 : table[0];
    if (options.format == Format::kJson) out << "[";
    for (uint32_t n = 1; n <= files; ++n) {
        kxTraceFile trace(options.traceFileName, n, table);
        const std::string fileName = baseName(options.traceFileName) + (files > 1 ? " #" + std::to_string(n) : "");
        const Facts facts = factsOf(trace);
        if (options.format == Format::kJson) {
            out << (n > 1 ? ",\n" : "") << "{\"file\": " << kxtools::jsonQuoted(fileLabel(n, files))
                << ", \"rows\": " << factsJson(fileName, facts) << "}";
        } else if (options.format == Format::kCsv) {
            if (files > 1) out << fileLabel(n, files) << "\r\n";
            out << factsTable(options, fileName, facts).csv();
        } else {
            kxtools::TableLayout layout;
            out << (n > 1 ? "\n" : "")
                << factsTable(options, fileName, facts, options.wide ? 0 : lineWidth).text(layout);
            for (const std::string& note : notesOn(trace)) out << kxtools::wrappedText(note, lineWidth);
        }
    }
    if (options.format == Format::kJson) out << "]\n";
}

namespace {

// The events of a thread that the analysis of patterns reads at most: its
// token buffer holds a token an event.
constexpr uint32_t kAnalysedEvents = kxPatternRecognition::kTokenBufferBytes / 2;

std::unique_ptr<kxEventFilter> filterOf(kxTraceFile& theTrace) {
    const kxInfoSection& info = theTrace.getInfoSection();
    return std::make_unique<kxEventFilter>(kxEventSection::maxThread(info),
                                           std::clamp(info.getNumberOfFunctionsWithEvents(), 0, 0xFFFF), 0, &theTrace);
}

// The function that the event calls; empty for another event.
std::string calledAt(kxTraceFile& trace, kxEventFilter& everything, uint32_t event) {
    kxTraceEventCursor cursor(trace, everything);
    if (!cursor.setToEvent(event) || cursor.event()->eventType() != kxTraceEvent::FunctionCall) return "";
    const uint16_t id = static_cast<kxFunctionCallEvent*>(cursor.event())->functionId();
    const auto found = trace.getFunctionTable().find(id);
    return found != trace.getFunctionTable().end() ? found->second.name() : "function " + std::to_string(id);
}

// The patterns of one thread of the trace as rows.
void addPatterns(const Options& options, kxTraceFile& trace, int32_t thread, kxtools::TextTable& table) {
    const std::unique_ptr<kxEventFilter> one = filterOf(trace);
    const std::unique_ptr<kxEventFilter> everything = filterOf(trace);
    const uint32_t threads = static_cast<uint32_t>(std::max(one->numberOfThreads(), 0));
    kxBitFlags flags(threads, false);
    flags.setBit(static_cast<uint32_t>(thread - 1));
    one->updateThreadFlags(flags);
    one->initializePatterns();
    uint32_t shown = 0;
    for (kxPatternEvent* p = one->patternSeekFor(0, 0xFFFFFFFFul); p; p = one->nextPattern()) {
        if (options.top != 0 && shown++ >= options.top) break;
        table.add({calledAt(trace, *everything, p->getRealFirstEvent()), std::to_string(thread),
                   std::to_string(p->getNumOfRepetitions()), std::to_string(p->getRealFirstEvent()),
                   std::to_string(p->getRealLastEvent()), std::to_string(p->getMaxNumOfRepeatNesting())});
    }
}

}  // namespace

void writePatterns(const Options& options, size_t lineWidth, std::ostream& out, std::ostream& err) {
    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(options.traceFileName);
    const uint32_t files = table.empty() ? 0 : table[0];
    bool threadChosen = options.threads.empty(), cut = false;
    int32_t highest = 0;
    if (options.format == Format::kJson) out << "[";
    for (uint32_t n = 1; n <= files; ++n) {
        kxTraceFile trace(options.traceFileName, n, table);
        kxtools::TextTable patterns({{"Repeated call of", 0, false},
                                     {"Thread"},
                                     {"Copies"},
                                     {"First event"},
                                     {"Last event of the first copy"},
                                     {"Nested levels"}});
        const int32_t maxThread = kxEventSection::maxThread(trace.getInfoSection());
        highest = std::max(highest, maxThread);
        // The analysis reads no further than its token buffer holds.
        cut = cut || trace.getInfoSection().getNumberOfEvents() > kAnalysedEvents;
        for (int32_t t = 1; t <= maxThread; ++t) {
            if (options.threads.empty() || std::count(options.threads.begin(), options.threads.end(), t) > 0) {
                threadChosen = true;
                addPatterns(options, trace, t, patterns);
            }
        }
        if (options.format == Format::kText && files > 1) out << (n > 1 ? "\n" : "") << "Trace file #" << n << "\n";
        if (options.format == Format::kJson) {
            out << (n > 1 ? ",\n" : "") << "{\"file\": " << kxtools::jsonQuoted(fileLabel(n, files))
                << ", \"events analysed of a thread\": " << kAnalysedEvents << ", \"rows\": ";
            out << formatted(options, patterns, lineWidth) << "}";
        } else if (options.format == Format::kText && patterns.rows() == 0) {
            out << "No repeated call patterns.\n";
        } else {
            if (options.format == Format::kCsv && files > 1) out << fileLabel(n, files) << "\r\n";
            // Its columns that do not fit beside the names come in a table
            // under them, as -stats's do.
            out << formatted(options, patterns, lineWidth, static_cast<size_t>(-1), true);
        }
    }
    if (options.format == Format::kJson) out << "]\n";
    if (options.format == Format::kText && cut) {
        out << kxtools::wrappedText("Patterns are looked for in each thread's first " +
                                        kxIntegerMath::asFormattedString(kAnalysedEvents) +
                                        " events (as many as the analysis holds): the copies that follow are not "
                                        "counted, nor patterns that begin later.",
                                    lineWidth);
    }
    if (!threadChosen) {
        err << "kxreport: -threads: the trace has "
            << (highest == 0   ? std::string("no threads")
                : highest == 1 ? std::string("thread 1")
                               : std::string("threads 1-").append(std::to_string(highest)))
            << ".\n";
    }
}

}  // namespace kxreport
