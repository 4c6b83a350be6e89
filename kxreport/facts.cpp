// The run's facts (-info) and the repeated call patterns (-patterns).
#include <algorithm>
#include <memory>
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

using Facts = std::vector<std::pair<std::string, std::string>>;

std::string baseName(const std::string& path) {
    const size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string count(int64_t n) {
    return kxIntegerMath::asFormattedString(static_cast<uint64_t>(std::max<int64_t>(n, 0)));
}

Facts factsOf(kxTraceFile& trace) {
    const kxInfoSection& info = trace.getInfoSection();
    const bool timed = info.getTimestamps();
    const uint64_t frequency = static_cast<uint64_t>(std::max<int64_t>(info.getClockFrequency(), 1));
    const kxtools::TickScale scale(frequency);
    Facts facts;
    const kxInfoSection::Date date = info.getExecutionDate();
    facts.emplace_back("Recorded", std::to_string(date.year) + "-" + std::to_string(100 + date.month).substr(1) + "-" +
                                       std::to_string(100 + date.day).substr(1));
    facts.emplace_back("Comment", info.getDescription());
    facts.emplace_back("Clock", timed ? kxIntegerMath::asFormattedString(frequency) + " ticks a second"
                                      : std::string("none (no timestamps)"));
    if (timed) {
        facts.emplace_back("Duration", kxtools::durationText(scale.nanoseconds(static_cast<uint64_t>(
                                           std::max<int64_t>(info.getNumberOfTicksAtProgramEnd(), 0)))));
    }
    facts.emplace_back("Events", count(info.getNumberOfEvents()));
    facts.emplace_back("User events", count(info.getNumberOfUserEvents()));
    facts.emplace_back("Notes", count(trace.getNotesSection().getNumberOfNotes()));
    facts.emplace_back("Threads", count(info.getNumberOfThreadsWithEvents()) + " with events, the highest number " +
                                      count(info.getMaxThreadNumber()));
    facts.emplace_back("Deepest call", count(info.getMaxCallDepth()));
    std::string modules;
    for (const auto& [id, module] : trace.getModuleTable())
        modules += (modules.empty() ? "" : ", ") + baseName(module.name());
    facts.emplace_back("Modules", count(info.getNumberOfModules()) + " (" + count(info.getNumberOfModulesWithEvents()) +
                                      " with events): " + modules);
    facts.emplace_back("Compile units", count(info.getNumberOfCompileUnitsWithEvents()) + " with events");
    facts.emplace_back("Functions", count(info.getNumberOfFunctionsWithEvents()) + " with events");
    facts.emplace_back("Buffer wrapped",
                       trace.getHeader().didBufferWrap() ? "yes: the earliest events were lost" : "no");
    facts.emplace_back("Timer wrapped", trace.getHeader().didTimerWrap() ? "yes" : "no");
    facts.emplace_back("Hook overheads", "call " + count(info.getFunctionCallOverhead()) + ", return " +
                                             count(info.getFunctionReturnOverhead()) + ", user event " +
                                             count(info.getUserEventOverhead()) + " ticks");
    return facts;
}

}  // namespace

void writeInfo(const Options& options, size_t lineWidth, std::ostream& out) {
    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(options.traceFileName);
    const uint32_t files = table.empty() ? 0 : table[0];
    if (options.format == Format::kJson) out << "[";
    for (uint32_t n = 1; n <= files; ++n) {
        kxTraceFile trace(options.traceFileName, n, table);
        kxtools::TextTable facts({{"Fact", 0, false}, {"Value", 0, false}});
        facts.add({"Trace file", baseName(options.traceFileName) + (files > 1 ? " #" + std::to_string(n) : "")});
        for (auto& [key, value] : factsOf(trace)) facts.add({key, value});
        if (options.format == Format::kText) {
            kxtools::TableLayout layout;
            out << (n > 1 ? "\n" : "") << facts.text(layout);
        } else {
            out << (n > 1 && options.format == Format::kJson ? ",\n" : "") << formatted(options, facts, lineWidth);
        }
    }
    if (options.format == Format::kJson) out << "]\n";
}

namespace {

std::unique_ptr<kxEventFilter> filterOf(kxTraceFile& theTrace) {
    const kxInfoSection& info = theTrace.getInfoSection();
    return std::make_unique<kxEventFilter>(std::clamp(info.getMaxThreadNumber(), 0, kxTraceEventCursor::kMaxThreads),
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

void writePatterns(const Options& options, size_t lineWidth, std::ostream& out) {
    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(options.traceFileName);
    const uint32_t files = table.empty() ? 0 : table[0];
    if (options.format == Format::kJson) out << "[";
    for (uint32_t n = 1; n <= files; ++n) {
        kxTraceFile trace(options.traceFileName, n, table);
        kxtools::TextTable patterns({{"Repeated call of", 0, false},
                                     {"Thread"},
                                     {"Copies"},
                                     {"First event"},
                                     {"Last event of the first copy"},
                                     {"Nested levels"}});
        const int32_t maxThread =
            std::clamp(trace.getInfoSection().getMaxThreadNumber(), 0, kxTraceEventCursor::kMaxThreads);
        for (int32_t t = 1; t <= maxThread; ++t) {
            if (options.threads.empty() || std::count(options.threads.begin(), options.threads.end(), t) > 0) {
                addPatterns(options, trace, t, patterns);
            }
        }
        if (options.format == Format::kText && files > 1) out << (n > 1 ? "\n" : "") << "Trace file #" << n << "\n";
        if (options.format == Format::kJson && n > 1) out << ",\n";
        if (options.format == Format::kText && patterns.rows() == 0) {
            out << "No repeated call patterns.\n";
        } else {
            out << formatted(options, patterns, lineWidth);
        }
    }
    if (options.format == Format::kJson) out << "]\n";
}

}  // namespace kxreport
