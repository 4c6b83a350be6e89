// The event section is untrusted: decoding arbitrary bytes through event
// cursors must end every walk with false or the model's own exceptions,
// never crash, hang or take an event beyond the event count.  And the
// event-section reader reads every input as the cursor does: the same
// events with the same summary ticks, and the same end (where the cursor
// stops, or the same exception).
//
// Input: byte 0 the highest thread number (0..7), bytes 1-2 the event count,
// byte 3 the collapsed event number, byte 4 bit 0: timed; the rest is the
// event section, decoded against a trace with functions 1..8 and user
// events 1..2.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kxcursor.hpp"
#include "kxevent.hpp"
#include "kxevtflt.hpp"
#include "kxevtread.hpp"
#include "testsupport/event_readings.hpp"
#include "fuzz_input_file.hpp"
#include "kxtrcfil.hpp"
#include "testsupport/trace_composer.hpp"

namespace {

using testsupport::TraceStep;

void check(bool condition) {
    if (!condition) std::abort();
}

// The reader's events and end against the cursor's.
void compareReadings(kxTraceFile& trace) {
    kxEventSectionReader::End end = kxEventSectionReader::End::kStopped;
    const std::vector<testsupport::SeenEvent> read = testsupport::eventsThroughReader(trace, &end);
    check(read == testsupport::eventsThroughCursor(trace));
    if (read.empty() || read.back().kind != testsupport::SeenEvent::kError) {
        check((end == kxEventSectionReader::End::kWhole) == (read.size() == trace.getNumberOfEvents()));
    }
}

// everyEvent: the filter hides nothing, so only calls, returns and user
// events bring ticks of the summary clock.
void walk(kxTraceFile& trace, kxEventFilter& filter, bool everyEvent) {
    kxTraceEventCursor cursor(trace, filter);
    const uint32_t count = trace.getNumberOfEvents();
    uint32_t steps = 0;
    for (bool ok = cursor.setToFirst(); ok; ok = cursor.setToNext()) {
        check(cursor.eventNumber() <= count);
        check(++steps <= trace.getEventSectionLength());  // every event takes a record
        (void)cursor.event()->toString();
        if (everyEvent && cursor.event()->eventType() > kxTraceEvent::UserEvent) check(cursor.summaryTicks() == 0);
        for (int32_t t = 0; t <= 9; ++t) (void)cursor.callStack(t);
    }
    check(cursor.event()->eventType() == kxTraceEvent::Error);
    for (uint32_t n : {1u, 2u, count / 2, count, count + 1}) {
        if (cursor.setToEvent(n)) check(cursor.eventNumber() >= std::min(n, count) || !cursor.isValid());
    }
    (void)cursor.setToTime(0);
    (void)cursor.setToTime(trace.getSummaryData()->getTraceTime() / 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    testsupport::TraceDescription d;
    d.timed = (data[4] & 1) != 0;
    d.callOverhead = 3;
    d.userEventOverhead = 2;
    testsupport::TraceModuleSpec m;
    m.id = 1;
    m.name = "app.exe";
    for (uint16_t id = 1; id <= 8; ++id) m.functions.push_back({id, "f" + std::to_string(id)});
    d.modules = {m};
    d.userEvents = {"one", "two"};
    d.script = {TraceStep::rawBytes(std::vector<uint8_t>(data + 5, data + size))};
    testsupport::ComposedTrace composed = testsupport::composeTrace(d);
    composed.patchU16("TINFO", 32, data[0] & 7);
    composed.patchU32("TINFO", 36, uint32_t{data[1]} | uint32_t{data[2]} << 8);
    const fuzzsupport::MemoryInputFile input("kxmodel_events_fuzz.trc", composed.bytes);
    try {
        kxTraceFile trace(input.name());
        compareReadings(trace);
        std::unique_ptr<kxEventFilter> filter(trace.createBaseEventFilter());
        walk(trace, *filter, true);
        kxBitFlags collapsed;
        collapsed.setBit(data[3]);
        filter->updateCollapsedCallFlags(collapsed);
        kxBitFlags threads(8, true);
        threads.setBit(1, false);
        filter->updateThreadFlags(threads);
        kxEventFilter copy(*filter);
        walk(trace, copy, false);
    } catch (const IException&) {}
    return 0;
}
