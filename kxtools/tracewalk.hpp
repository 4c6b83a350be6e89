// The walk over the events of a trace that the tools' analyses are made
// of, and what the choices of a part of a trace mean in each logical file:
// the threads, the window, the functions (the depth is each tool's, on
// its own stack).
//
// The events come from the model's event-section reader (kxevtread.hpp),
// which gives the event cursor's events and ends where the cursor ends.
// Time is the clock of the trace's summary data, as the reader hands it out
// with each event (the hooks' overheads taken off, the monitor's own time
// left out): the interval between two events goes to the call on top of the
// stack of the earlier event's thread, as the summary data charges it, so
// that the tools agree with each other and with kxtrace's tables.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "choices.hpp"
#include "kxevtread.hpp"
#include "kxtext.hpp"

class kxTraceFile;

namespace kxtools {

// What a walk found about the choices, over every logical file: enough to
// say which choice selected nothing.
struct Reach {
    std::set<int32_t> threads;     // threads with events
    bool functionMatched = false;  // -functions matches a function
    bool windowReached = false;    // the clock reached the window's start
    uint64_t lastNanoseconds = 0;  // where the trace ends (where the walk stopped, past the window)
    bool shown = false;            // a call was selected: called in the window, or open when it opened
};

// Which choice selected nothing, and what the trace holds ("-threads 9: the
// trace has threads 1-2", "-functions x: no function of the trace matches",
// "-from 3.000 s: the trace ends at 2.870 s"); or, when none did alone,
// that the choices together select no call.
std::vector<std::string> nothingSelected(const Choices& choices, const Reach& reach);
// The threads as "1-3,5".
std::string threadList(const std::set<int32_t>& threads);
// The -functions patterns as given, "a*,b".
std::string patternList(const Choices& choices);

// Whether -functions keeps a function of this name.
bool functionChosen(const Choices& choices, const std::string& name);

// The choices in one logical file, on its clock.
struct FileChoices {
    bool timed = true;
    uint64_t frequency = 1;    // ticks a second; without timestamps an event a microsecond
    TickScale scale{1};        // the clock's ticks (events) as nanoseconds
    uint64_t from = 0;         // the window, in ticks (or events): the first tick in it,
    uint64_t to = UINT64_MAX;  // and the last
    int32_t maxThread = 0;     // the trace's highest thread
    // By thread number (0 up to maxThread) and by function id (0 up to the
    // table's highest): the choice keeps it.
    std::vector<uint8_t> threadChosen;
    std::vector<uint8_t> functionChosen;
};
// The choices in the trace; reach learns whether -functions matched.
FileChoices choicesIn(const Choices& choices, kxTraceFile& theTrace, Reach& reach);

// A function's name as the table has it, or by its id.
std::string functionName(kxTraceFile& theTrace, uint16_t theFunction);

// The trace records the end of the program only in its summary data, which
// returned the calls still open there: the time from the last event to the
// end went to the call on top of the last event's thread, and so into the
// summary's exclusive times.  Those times less what the walk charged to
// calls (on any thread, before the window and in it) are that time (0 for
// a summary that charged less).
uint64_t ticksToProgramEnd(kxTraceFile& theTrace, uint64_t theCharged);

// The events of the logical file through the reader: visit(const
// kxSectionEvent&) for each, until it returns false.  True when it did (the
// walk went past its window).  The events that end before the trace's
// count raise the model's damaged-file error (message 33006).
template <class Visit>
bool walkEvents(kxTraceFile& theTrace, kxEventSectionReader& theReader, Visit&& visit);

// The error of events that end before the trace's count.
[[noreturn]] void throwEventsEndEarly(kxTraceFile& theTrace, uint32_t theCounted);

template <class Visit>
[[gnu::always_inline]] inline bool walkEvents(kxTraceFile& theTrace, kxEventSectionReader& theReader, Visit&& visit) {
    const kxEventSectionReader::End end = theReader.read(visit);
    if (end == kxEventSectionReader::End::kEarly) throwEventsEndEarly(theTrace, theReader.eventsRead());
    return end == kxEventSectionReader::End::kStopped;
}

}  // namespace kxtools
