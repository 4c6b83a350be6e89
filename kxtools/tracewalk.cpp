// What the choices mean in a trace, and the walk's ends.
#include "tracewalk.hpp"

#include <algorithm>

#include "kxintmath.hpp"
#include "kxsection.hpp"
#include "kxtrcfil.hpp"
#include "platform/exception.hpp"

namespace kxtools {

// Turns a tool's choices (threads, function patterns, a time window) into per-file lookup tables,
// and explains when they select nothing. choicesIn runs per trace file and also sets
// reach.functionMatched; nothingSelected later reads the filled Reach and words one line per
// choice that missed. threadList writes sorted thread numbers as runs, so {1,2,3,7} becomes
// "1-3,7".
std::string threadList(const std::set<int32_t>& threads) {
    std::string text;
    for (auto it = threads.begin(); it != threads.end();) {
        const int32_t first = *it;
        int32_t last = first;
        while (++it != threads.end() && *it == last + 1) last = *it;
        // Appended piece by piece (g++ 12 at -O3 takes a concatenation for an
        // overlapping copy).
        if (!text.empty()) text.append(",");
        text.append(std::to_string(first));
        // A run of one stays a single number: {5} gives "5", {5,6} gives "5-6".
        if (last > first) text.append("-").append(std::to_string(last));
    }
    return text;
}

std::string patternList(const Choices& choices) {
    std::string text;
    // The patterns are joined as given, in order, duplicates kept.
    for (const std::string& p : choices.functionPatterns) {
        if (!text.empty()) text.append(",");
        text.append(p);
    }
    return text;
}

std::vector<std::string> nothingSelected(const Choices& choices, const Reach& reach) {
    std::vector<std::string> said;
    // -threads is reported only when none of the chosen threads occurs in the trace. The choices
    // pass through a set so the list is sorted, without duplicates, and in runs.
    if (!choices.threads.empty() && std::none_of(choices.threads.begin(), choices.threads.end(),
                                                 [&](int32_t t) { return reach.threads.count(t) > 0; })) {
        said.push_back(
            "-threads " + threadList(std::set<int32_t>(choices.threads.begin(), choices.threads.end())) + ": " +
            (reach.threads.empty() ? std::string("the trace has no events")
                                   : (reach.threads.size() == 1 ? "the trace has thread " : "the trace has threads ") +
                                         threadList(reach.threads)));
    }
    if (!choices.functionPatterns.empty() && !reach.functionMatched) {
        said.push_back("-functions " + patternList(choices) + ": no function of the trace matches");
    }
    // Only the start of the window is compared with the trace's end; -to gets no line of its own.
    if (choices.fromNanoseconds && !reach.windowReached) {
        said.push_back("-from " + durationText(*choices.fromNanoseconds) + ": the trace ends at " +
                       durationText(reach.lastNanoseconds));
    }
    const bool chosen = !choices.threads.empty() || !choices.functionPatterns.empty() || choices.fromNanoseconds ||
                        choices.toNanoseconds;
    // The general line is added only when no more specific cause was found, yet some choice was
    // made and nothing was shown.
    if (said.empty() && chosen && !reach.shown) said.push_back("the choices select no call of the trace");
    return said;
}

// An empty pattern list chooses every function.
bool functionChosen(const Choices& choices, const std::string& name) {
    return choices.functionPatterns.empty() ||
           std::any_of(choices.functionPatterns.begin(), choices.functionPatterns.end(),
                       [&name](const std::string& p) { return matchesPattern(name, p); });
}

FileChoices choicesIn(const Choices& choices, kxTraceFile& theTrace, Reach& reach) {
    FileChoices c;
    const kxInfoSection& info = theTrace.getInfoSection();
    c.timed = info.getTimestamps();
    // Without timestamps, ticks count as microseconds (a frequency of 1,000,000). A recorded
    // frequency of 0 or less is raised to 1, so the scale and the divisions stay defined.
    c.frequency = c.timed ? static_cast<uint64_t>(std::max<int64_t>(info.getClockFrequency(), 1)) : 1000000;
    c.scale = TickScale(c.frequency);
    // With no window chosen the range is 0..UINT64_MAX, so every tick lies inside it.
    c.from = choices.fromNanoseconds ? c.scale.ticksAtOrAfter(*choices.fromNanoseconds) : 0;
    c.to = choices.toNanoseconds ? kxIntegerMath::mulDiv(*choices.toNanoseconds, c.frequency, 1000000000u) : UINT64_MAX;
    c.maxThread = kxEventSection::maxThread(info);
    // One flag per thread number from 0 to maxThread, all on unless threads were chosen; a chosen
    // thread above maxThread gets no flag.
    c.threadChosen.assign(static_cast<size_t>(c.maxThread) + 1, 1);
    if (!choices.threads.empty()) {
        for (size_t t = 0; t < c.threadChosen.size(); ++t) {
            c.threadChosen[t] = std::find(choices.threads.begin(), choices.threads.end(), static_cast<int32_t>(t)) !=
                                choices.threads.end();
        }
    }
    const kxFunctionSet& table = theTrace.getFunctionTable();
    // Indexed by function id and sized by the id of the table's last entry; ids without an entry
    // stay 0, and an empty table still gets one flag.
    c.functionChosen.assign(table.empty() ? 1 : size_t{table.rbegin()->first} + 1, 0);
    for (const auto& [id, function] : table) {
        if (!functionChosen(choices, function.name())) continue;
        c.functionChosen[id] = 1;
        reach.functionMatched = true;
    }
    return c;
}

std::string functionName(kxTraceFile& theTrace, uint16_t theFunction) {
    const kxFunctionSet& table = theTrace.getFunctionTable();
    const auto found = table.find(theFunction);
    // An id missing from the table is named by its number, e.g. "function 12".
    return found != table.end() ? found->second.name() : "function " + std::to_string(theFunction);
}

// Sums the execution times in the summary section over every module, function and thread, skipping
// ones not above 0 and saturating. It returns what exceeds the charged ticks, or 0 when they reach
// it.
uint64_t ticksToProgramEnd(kxTraceFile& theTrace, uint64_t theCharged) {
    uint64_t summary = 0;
    for (const auto& [moduleId, module] : theTrace.getSummarySection().getModuleSummaryTable()) {
        for (const auto& [functionId, function] : module.getFunctionSummaryTable()) {
            for (const auto& [thread, record] : function.getThreadSummaryTable()) {
                const int64_t ticks = record.getExecutionTime();
                if (ticks > 0) summary = saturatingAdd(summary, static_cast<uint64_t>(ticks));
            }
        }
    }
    return summary > theCharged ? summary - theCharged : 0;
}

void throwEventsEndEarly(kxTraceFile& theTrace, uint32_t theCounted) {
    // The damage names the trace section and the count read against the header's count, e.g. "its
    // events end after 900 of its 1000 events", and the file is named before the throw.
    kxDamagedTraceFile damage(std::string(kxTraceFileFormat::kTraceSectionName),
                              "its events end after " + std::to_string(theCounted) + " of its " +
                                  std::to_string(theTrace.getNumberOfEvents()) + " events");
    damage.nameFile(kxTraceFileText(theTrace.getTraceFileName(), theTrace.getTraceFileIndex()));
    KX_THROW(damage);
}

}  // namespace kxtools
