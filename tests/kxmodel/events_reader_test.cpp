// The event-section reader against the event cursor: the same events with
// the same ticks of the summary clock, and the same end (where the cursor
// stops, or the exception it raises), on random sections and on one
// section for each rule the two readings share.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <utility>

#include "events_fixtures.hpp"
#include "kxevtread.hpp"
#include "testsupport/event_readings.hpp"
#include "platform/exception.hpp"

namespace {

using namespace eventstest;

using testsupport::SeenEvent;

void expectSameReadings(kxTraceFile& trace, const std::string& what) {
    const std::vector<SeenEvent> cursor = testsupport::eventsThroughCursor(trace);
    const std::vector<SeenEvent> read = testsupport::eventsThroughReader(trace);
    ASSERT_EQ(read.size(), cursor.size()) << what;
    for (size_t i = 0; i < cursor.size(); ++i) ASSERT_EQ(read[i], cursor[i]) << what << ", event " << i + 1;
}

// The reading's events and the exception's text apart.
std::pair<std::vector<SeenEvent>, std::string> direct(kxTraceFile& trace, kxEventSectionReader::End* end = nullptr) {
    std::vector<SeenEvent> read = testsupport::eventsThroughReader(trace, end);
    std::string error;
    if (!read.empty() && read.back().kind == SeenEvent::kError) {
        error = read.back().text;
        read.pop_back();
    }
    return {read, error};
}

// A trace of functions 1-20 and 0x1234, user events 1-2, three threads and
// overheads of each kind.
TraceDescription described(std::vector<TraceStep> script) {
    TraceDescription d = withFunctions(20);
    d.modules[0].functions.push_back({0x1234, "high"});
    d.userEvents = {"one", "two"};
    d.callOverhead = 3;
    d.returnOverhead = 2;
    d.userEventOverhead = 5;
    d.script = {TraceStep::create(2), TraceStep::create(3)};
    d.script.insert(d.script.end(), script.begin(), script.end());
    return d;
}

// Calls, returns, user events, markers (paired and not) and thread switches
// at random over three threads, with deltas of every size (the prefixed ones
// too), long and short forms and ids above the short form's: the records
// straddle the reader's windows at every place.
TraceDescription randomRecords(uint32_t seed, size_t steps, bool timed = true) {
    std::mt19937 random(seed);
    const auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    std::vector<uint32_t> open(4, 0);
    uint32_t thread = 1;
    uint8_t bytes = 0;
    // A delta of 1 to 8 bytes (8: a small one written in 8 bytes, so that
    // the composer's signed clock holds the sums).
    const auto delta = [&]() -> uint64_t {
        bytes = static_cast<uint8_t>(1 + pick(8));
        return (uint64_t{1} << (8 * std::min<uint8_t>(bytes, 7) - 1)) + pick(1000);
    };
    std::vector<TraceStep> script;
    for (size_t i = 0; i < steps; ++i) {
        const uint32_t what = pick(22);
        bytes = 0;
        TraceStep step;
        if (what == 0) {
            thread = 1 + pick(3);
            step = TraceStep::switchTo(thread);
        } else if (what == 1) {
            step = TraceStep::markers(pick(3) == 0 ? delta() : pick(300), pick(300));
        } else if (what == 2) {
            // A marker alone (its delta byte only where the trace is timed).
            step = timed ? TraceStep::rawBytes({0x80, 0x00, static_cast<uint8_t>(pick(200))})
                         : TraceStep::rawBytes({0x80, 0x00});
        } else if (what == 3) {
            const auto id = static_cast<uint16_t>(pick(3));
            step = TraceStep::user(id, pick(2) == 0 ? delta() : pick(10));
            if (id == 0 || pick(2) == 0) step.inLongForm();  // a short user event of id 0 is a marker
        } else if (open[thread] > 0 && what < 12) {
            step = TraceStep::ret(pick(4) == 0 ? delta() : pick(6));
            --open[thread];
        } else {
            step = TraceStep::call(pick(10) == 0 ? 0x1234 : static_cast<uint16_t>(1 + pick(20)),
                                   pick(4) == 0 ? delta() : pick(6));
            if (pick(8) == 0) step.inLongForm();
            ++open[thread];
        }
        script.push_back(step.withDeltaBytes(bytes));
    }
    TraceDescription d = described(script);
    d.timed = timed;
    return d;
}

}  // namespace

// Random sections, timed and not, read alike.
TEST(EventSectionReader, ReadsAsTheCursorDoes) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        OpenTrace t("reader_random", randomRecords(seed, 3000 + 500 * seed, seed % 2 == 1));
        expectSameReadings(t.trace(), "seed " + std::to_string(seed));
        ASSERT_EQ(direct(t.trace()).first.size(), t.trace().getNumberOfEvents());
    }
}

// Each rule on a section of a few records, with the figures worked out here:
// the summary clock, the markers, the threads, the calls open, the ids, the
// count and the section's end.
TEST(EventSectionReader, EachRuleAsTheCursorHasIt) {
    using S = TraceStep;
    const auto raw = [](std::vector<uint8_t> b) { return S::rawBytes(std::move(b)); };
    struct Case {
        const char* what;
        std::vector<TraceStep> script;
        std::vector<uint64_t> ticks;  // of each counted event
        std::string error;            // a part of the exception's text
        int32_t moreEvents = 0;       // the trace's count against the composed events (raw records not counted)
    };
    const Case cases[] = {
        // Overheads 3, 2 and 5; never below 0.
        {"each kind's overhead",
         {S::call(1, 10), S::user(1, 10), S::ret(10), S::call(2, 1), S::ret(0)},
         {7, 5, 8, 0, 0},
         "",
         0},
        // The first marker of a pair carried, the second not, across a switch.
        {"a pair carried across a switch",
         {S::call(1, 10), S::markers(40, 900), S::switchTo(2), S::call(2, 10)},
         {7, 47},
         "",
         0},
        // A marker alone before a thread record: the record ends the pair, so
        // the next marker opens a pair again and is carried too.
        {"an unpaired marker before a thread record",
         {S::call(1, 10), raw({0x80, 0x00, 40}), S::switchTo(2), raw({0x80, 0x00, 30}), S::call(2, 10)},
         {7, 77},
         "",
         0},
        {"an unpaired marker before a creation",
         {S::call(1, 10), raw({0x80, 0x00, 40}), S::create(3), raw({0x80, 0x00, 30}), S::call(2, 10)},
         {7, 77},
         "",
         0},
        // A counted event ends the pair too: marker, call, marker, marker.
        {"an unpaired marker before an event",
         {raw({0x80, 0x00, 40}), S::call(1, 10), raw({0x80, 0x00, 30}), raw({0x80, 0x00, 20}), S::ret(10)},
         {47, 38},
         "",
         0},
        {"a switch past the highest thread", {S::call(1, 10), raw({0xE0, 0x08}), S::call(2, 10)}, {7}, "", 0},
        {"a return without its call", {S::call(1, 10), S::switchTo(2), S::ret(10)}, {7}, "", 0},
        {"a call of a function the table lacks", {S::call(1, 10), raw({0x00, 0x63, 0x01})}, {7}, "99", 1},
        {"a long call of a function the table lacks", {S::call(1, 10), raw({0xF4, 0x99, 0x00, 0x01})}, {7}, "153", 1},
        {"a user event the table lacks", {S::call(1, 10), raw({0x80, 0x09, 0x01})}, {7}, "9", 1},
        {"a record cut by the section's end", {S::call(1, 10), raw({0x60})}, {7}, "", 1},
        {"fewer events than records", {S::call(1, 10), S::call(2, 10), S::ret(4)}, {7}, "", -2},
    };
    for (const Case& c : cases) {
        testsupport::ComposedTrace composed = testsupport::composeTrace(described(c.script));
        composed.patchU32("TINFO", 36, composed.numberOfEvents + static_cast<uint32_t>(c.moreEvents));
        OpenTrace t("reader_rule", std::move(composed));
        expectSameReadings(t.trace(), c.what);
        kxEventSectionReader::End end = kxEventSectionReader::End::kStopped;
        const auto [events, error] = direct(t.trace(), &end);
        std::vector<uint64_t> ticks;
        for (const SeenEvent& s : events) ticks.push_back(s.ticks);
        EXPECT_EQ(ticks, c.ticks) << c.what;
        if (c.error.empty()) {
            EXPECT_EQ(error, "") << c.what;
            EXPECT_EQ(end, ticks.size() == t.trace().getNumberOfEvents() ? kxEventSectionReader::End::kWhole
                                                                         : kxEventSectionReader::End::kEarly)
                << c.what;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        }
    }
}

// A reading stopped by its visitor ends there; the next starts again.
TEST(EventSectionReader, StopsWhereAskedAndStartsAgain) {
    OpenTrace t("reader_stop", randomRecords(7, 2000));
    kxEventSectionReader reader(t.trace());
    uint32_t seen = 0;
    EXPECT_EQ(reader.read([&](const kxSectionEvent&) { return ++seen < 100; }), kxEventSectionReader::End::kStopped);
    EXPECT_EQ(reader.eventsRead(), 100u);
    EXPECT_GT(reader.bytesRead(), 0u);
    expectSameReadings(t.trace(), "after a stop");
}

// The codec's fast path for the common records decodes what decode() does,
// for every type byte, and takes nothing else.
TEST(EventSectionReader, FastPathDecodesAsTheCodec) {
    for (unsigned b = 0; b < 256; ++b) {
        const uint8_t bytes[kxEventCodec::kMaxRecordLength] = {
            static_cast<uint8_t>(b), 0x5A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA};
        kxEventRecord record;
        ASSERT_EQ(kxEventCodec::decode(bytes, true, record, kxEventCodec::Reading::kLenient),
                  kxEventCodec::Status::kOk);
        const bool common =
            !record.longForm && !record.longDeltaPrefix &&
            (record.kind == kxEventRecord::kFunctionCall || record.kind == kxEventRecord::kFunctionReturn);
        kxEventCodec::CallOrReturn fast;
        ASSERT_EQ(kxEventCodec::decodeTimedCallOrReturn(bytes, fast), common) << "type byte " << b;
        if (!common) continue;
        EXPECT_EQ(fast.call, record.kind == kxEventRecord::kFunctionCall) << b;
        EXPECT_EQ(fast.id, record.kind == kxEventRecord::kFunctionCall ? record.id : 0) << b;
        EXPECT_EQ(fast.length, record.length) << b;
        EXPECT_EQ(fast.delta, record.delta) << b;
    }
}
