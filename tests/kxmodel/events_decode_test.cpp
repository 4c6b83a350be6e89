// Decoding of event records into events: every record form and size code,
// the bytes that only the lenient reading takes, flush-marker pairs and the
// end of the event section.
#include <gtest/gtest.h>

#include "events_fixtures.hpp"

namespace {

using namespace eventstest;

// One event the decoded stream must hold; expectEvents checks the delta only for calls, returns
// and user events, and for thread records only the thread number.
struct Expected {
    kxTraceEvent::EventType type;
    uint32_t number = 0;  // function id, user-event text index, or thread
    uint64_t delta = 0;
};

// One table row: the bytes become the whole event section of a trace whose timing flag and call
// and user-event overheads come from the row. Events lists what must come out, in order, before
// the closing error event.
struct DecodeCase {
    const char* what;
    bool timed;
    uint16_t callOverhead;
    uint16_t userOverhead;
    std::vector<uint8_t> bytes;
    std::vector<Expected> events;
};

// Builds the row's trace with one module whose table names ids 1, 5, 0x1234, 0x1FFF and 0x7FFF,
// which are the ids the rows decode. It also holds user events "one" and "two", which the rows
// number 1 and 2.
TraceDescription decodeTrace(const DecodeCase& c) {
    TraceDescription d;
    d.timed = c.timed;
    d.callOverhead = c.callOverhead;
    d.userEventOverhead = c.userOverhead;
    testsupport::TraceModuleSpec m;
    m.id = 1;
    m.name = "app.exe";
    for (uint16_t id : {1, 5, 0x1234, 0x1FFF, 0x7FFF}) m.functions.push_back({id, "f" + std::to_string(id)});
    d.modules = {m};
    d.userEvents = {"one", "two"};
    d.script = {TraceStep::rawBytes(c.bytes)};
    return d;
}

// Asks for one event more than expected, so the walk must give exactly the expected events and
// then an error event. A row with too few records fails on the size check, and one with records
// left over fails on the last check.
void expectEvents(OpenTrace& t, const std::vector<Expected>& expected, const char* what) {
    const auto events = decodeAll(t, expected.size() + 1);
    ASSERT_EQ(events.size(), expected.size() + 1) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        const kxTraceEvent& e = *events[i];
        const Expected& x = expected[i];
        ASSERT_EQ(e.eventType(), x.type) << what << " event " << i;
        switch (x.type) {
            case kxTraceEvent::FunctionCall:
                EXPECT_EQ(static_cast<const kxFunctionCallEvent&>(e).functionId(), x.number) << what;
                EXPECT_EQ(deltaOf(e), x.delta) << what;
                break;
            case kxTraceEvent::FunctionReturn:
                // Every row expects a decoded return to carry function id 0.
                EXPECT_EQ(static_cast<const kxFunctionReturnEvent&>(e).functionId(), 0) << what;
                EXPECT_EQ(deltaOf(e), x.delta) << what;
                break;
            case kxTraceEvent::UserEvent:
                // The expected number picks the text: 1 is "one" and any other number is "two". Id
                // 0 never reaches here because the table test checks it apart.
                EXPECT_EQ(static_cast<const kxUserEvent&>(e).string(), x.number == 1 ? "one" : "two") << what;
                EXPECT_EQ(deltaOf(e), x.delta) << what;
                break;
            // Thread records are checked only by thread number; their delta is not looked at.
            case kxTraceEvent::ThreadSwitch:
                EXPECT_EQ(static_cast<const kxThreadSwitchEvent&>(e).threadNumber(), static_cast<int32_t>(x.number));
                break;
            case kxTraceEvent::ThreadCreate:
                EXPECT_EQ(static_cast<const kxThreadCreateEvent&>(e).threadNumber(), static_cast<int32_t>(x.number));
                break;
            default: ADD_FAILURE() << what;
        }
    }
    EXPECT_EQ(events.back()->eventType(), kxTraceEvent::Error) << what << ": the walk ends at the section's end";
}

constexpr auto kCall = kxTraceEvent::FunctionCall;
constexpr auto kRet = kxTraceEvent::FunctionReturn;
constexpr auto kUser = kxTraceEvent::UserEvent;
constexpr auto kSwitch = kxTraceEvent::ThreadSwitch;
constexpr auto kCreate = kxTraceEvent::ThreadCreate;

// Worked rows: timed 0x1F 0xFF 0x10 is a call of 0x1FFF with delta 16, and overhead 4 leaves 12.
// Overhead 20 leaves 0 rather than going negative. Untimed records carry no delta, so 0x7F 0xFF
// reads as id 0x7FFF. A thread byte is one below its thread, so 0x02 gives thread 3. The 0xFF
// prefix adds four delta bytes, so size code 0 reads five, low byte first.
TEST(EventDecoding, TableOfRecords) {
    // Thread-create record: after the thread byte come eight bytes that no row checks.
    const std::vector<uint8_t> create0 = {0xE8, 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<DecodeCase> cases = {
        {"short call less the call overhead", true, 4, 0, {0x1F, 0xFF, 0x10}, {{kCall, 0x1FFF, 12}}},
        {"overhead above the delta", true, 20, 0, {0x1F, 0xFF, 0x10}, {{kCall, 0x1FFF, 0}}},
        {"user event below its overhead", true, 0, 9, {0x80, 0x01, 0x05}, {{kUser, 1, 0}}},
        {"user event less its overhead", true, 4, 3, {0x80, 0x02, 0x05}, {{kUser, 2, 2}}},
        {"untimed short call", false, 4, 3, {0x7F, 0xFF}, {{kCall, 0x7FFF, 0}}},
        {"untimed return alone", false, 4, 3, {0xF0}, {{kRet, 0, 0}}},
        {"untimed short user event", false, 0, 0, {0x80, 0x02}, {{kUser, 2, 0}}},
        {"untimed long forms", false, 0, 0, {0xF4, 0x34, 0x12, 0xF8, 0x01, 0x00}, {{kCall, 0x1234, 0}, {kUser, 1, 0}}},
        {"switch to thread 3", true, 0, 0, {0xE0, 0x02}, {{kSwitch, 3, 0}}},
        {"create of thread 1", true, 0, 0, create0, {{kCreate, 1, 0}}},
        {"prefix: five-byte delta", true, 0, 0, {0xFF, 0x00, 0x05, 1, 2, 3, 4, 5}, {{kCall, 5, 0x0504030201}}},
        {"long call, 64-bit delta kept",
         true,
         0,
         0,
         {0xFF, 0xF7, 0x05, 0x00, 1, 2, 3, 4, 5, 6, 7, 8},
         {{kCall, 5, 0x0807060504030201}}},
        {"long user event with id 0 is an event", true, 0, 0, {0xF8, 0x00, 0x00, 0x03}, {{kUser, 0, 3}}},
        // Bytes no writer produces.
        {"0xC0: short user event", true, 0, 0, {0xC0, 0x01, 0x07}, {{kUser, 1, 7}}},
        {"0xE3: thread switch", true, 0, 0, {0xE3, 0x01}, {{kSwitch, 2, 0}}},
        {"0xEB: thread create", true, 0, 0, {0xEB, 0x04, 1, 2, 3, 4, 5, 6, 7, 8}, {{kCreate, 5, 0}}},
        {"0xFD: long user event, 2-byte delta", true, 0, 0, {0xFD, 0x02, 0x00, 0x01, 0x01}, {{kUser, 2, 0x0101}}},
    };
    for (const DecodeCase& c : cases) {
        OpenTrace t("decode", decodeTrace(c));
        Expected one = c.events.front();
        // A lone user event of id 0 has no text to compare. Its empty string and its delta of 3
        // are checked directly instead of through expectEvents.
        if (c.events.size() == 1 && one.type == kUser && one.number == 0) {
            // Id 0 has no text: check the event itself.
            const auto events = decodeAll(t, 2);
            ASSERT_EQ(events.front()->eventType(), kUser) << c.what;
            EXPECT_EQ(static_cast<const kxUserEvent&>(*events.front()).string(), "");
            EXPECT_EQ(deltaOf(*events.front()), 3u);
            continue;
        }
        expectEvents(t, c.events, c.what);
    }
}

// For size codes 0 to 3 the delta holds code + 1 bytes, or code + 5 behind the 0xFF prefix, so
// code 3 with the prefix reads eight. All five record forms carry the same delta, so with no
// overheads every event's delta must equal the little-endian value built here.
TEST(EventDecoding, EverySizeCodeWithAndWithoutPrefix) {
    for (uint8_t code = 0; code < 4; ++code) {
        for (bool prefix : {false, true}) {
            const size_t size = prefix ? code + 5u : code + 1u;
            std::vector<uint8_t> delta;
            uint64_t value = 0;
            for (size_t i = 0; i < size; ++i) {
                // Byte i is 0x11 * (i + 1): code 1 without the prefix writes 0x11 0x22, which
                // gives the value 0x2211.
                delta.push_back(static_cast<uint8_t>(0x11 * (i + 1)));
                value |= uint64_t{delta.back()} << (8 * i);
            }
            std::vector<uint8_t> bytes;
            // Lays out one record as the optional 0xFF prefix, then the head with the size code in
            // its type byte, then the delta bytes.
            auto record = [&](std::vector<uint8_t> head) {
                if (prefix) bytes.push_back(0xFF);
                bytes.insert(bytes.end(), head.begin(), head.end());
                bytes.insert(bytes.end(), delta.begin(), delta.end());
            };
            record({static_cast<uint8_t>(code << 5), 0x05});          // short call
            record({static_cast<uint8_t>(0xF4 | code), 0x34, 0x12});  // long call
            record({static_cast<uint8_t>(0xF0 | code)});              // return
            record({static_cast<uint8_t>(0x80 | code << 4), 0x01});   // short user event
            record({static_cast<uint8_t>(0xF8 | code), 0x02, 0x00});  // long user event
            // The case's own event list stays empty; the expected events go straight to
            // expectEvents.
            const DecodeCase c{"size codes", true, 0, 0, bytes, {}};
            OpenTrace t("sizes", decodeTrace(c));
            const std::string what = "code " + std::to_string(code) + (prefix ? " with prefix" : "");
            expectEvents(
                t, {{kCall, 5, value}, {kCall, 0x1234, value}, {kRet, 0, value}, {kUser, 1, value}, {kUser, 2, value}},
                what.c_str());
        }
    }
}

// A marker pair adds its first marker's time to the next counted event and drops the second
// marker's time. With call overhead 2 and user overhead 3, each pair's carried time loses 5: 100 -
// 5 + 50 - 5, plus the call's 30 - 2, gives 168. A thread switch in between does not take the
// time, so it reaches the call after it: 100 + 30 = 130.
TEST(EventDecoding, FlushMarkerPairsCarryTheirTime) {
    struct Case {
        const char* what;
        uint16_t c, u;
        std::vector<TraceStep> script;
        std::vector<Expected> events;
    };
    const std::vector<Case> cases = {
        {"one pair",
         0,
         0,
         {TraceStep::call(1, 5), TraceStep::markers(100, 900), TraceStep::call(1, 30)},
         {{kCall, 1, 5}, {kCall, 1, 130}}},
        {"two pairs back to back, overheads once each",
         2,
         3,
         {TraceStep::markers(100, 900), TraceStep::markers(50, 7), TraceStep::call(1, 30)},
         {{kCall, 1, 100 - 5 + 50 - 5 + 30 - 2}}},
        {"pair before a user event",
         2,
         3,
         {TraceStep::markers(100, 900), TraceStep::user(1, 10)},
         {{kUser, 1, 100 - 5 + 10 - 3}}},
        {"pair followed by a switch: the time goes on to the next call",
         0,
         0,
         {TraceStep::call(1, 5), TraceStep::markers(100, 900), TraceStep::switchTo(2), TraceStep::call(1, 30),
          TraceStep::ret(4)},
         {{kCall, 1, 5}, {kSwitch, 2, 0}, {kCall, 1, 130}, {kRet, 0, 4}}},
    };
    // Each case uses function 1 only, user events "one" and "two", and its own overheads.
    for (const Case& c : cases) {
        TraceDescription d = withFunctions(1);
        d.callOverhead = c.c;
        d.userEventOverhead = c.u;
        d.userEvents = {"one", "two"};
        d.script = c.script;
        OpenTrace t("markers", d);
        expectEvents(t, c.events, c.what);
    }
}

// Each tail follows a whole call: a lone type byte, a prefixed five-byte delta with only two
// bytes, a marker with nothing after it, and a marker missing its delta byte. Each must end the
// walk with an error event, and three further reads must keep returning error events.
TEST(EventDecoding, EndOfSectionEndsTheWalkWithAnErrorEvent) {
    struct Case {
        const char* what;
        std::vector<uint8_t> tail;
    };
    for (const Case& c : std::vector<Case>{{"record cut by the end", {0x00}},
                                           {"delta cut by the end", {0xFF, 0x00, 0x01, 1, 2}},
                                           {"a lone flush marker at the end", {0x80, 0x00, 0x09}},
                                           {"marker cut by the end", {0x80, 0x00}}}) {
        TraceDescription d = withFunctions(1);
        d.script = {TraceStep::call(1, 5), TraceStep::rawBytes(c.tail)};
        OpenTrace t("end", d);
        auto stream = t.eventStream();
        // Each returned event is held in a unique_ptr, which deletes it.
        std::unique_ptr<kxTraceEvent> first(t.trace().nextEvent(*stream));
        EXPECT_EQ(first->eventType(), kCall) << c.what;
        for (int i = 0; i < 3; ++i) {
            std::unique_ptr<kxTraceEvent> e(t.trace().nextEvent(*stream));
            EXPECT_EQ(e->eventType(), kxTraceEvent::Error) << c.what;
            // rfind at position 0 checks that the text starts with "ERROR: ".
            EXPECT_EQ(e->toString().rfind("ERROR: ", 0), 0u);
        }
    }
}

// 0x00 0x02 0x01 is a short call of id 2 with delta 1, and 0x80 0x07 0x01 is a user event of index
// 7. The trace names only function 1 and one user event, so nextEvent throws IInvalidParameter
// instead of returning an event.
TEST(EventDecoding, UnknownIdsRaiseTheLookupFailure) {
    TraceDescription d = withFunctions(1);
    d.userEvents = {"one"};
    d.script = {TraceStep::rawBytes({0x00, 0x02, 0x01})};
    OpenTrace t("unknown", d);
    auto stream = t.eventStream();
    EXPECT_THROW(t.trace().nextEvent(*stream), IInvalidParameter);
    d.script = {TraceStep::rawBytes({0x80, 0x07, 0x01})};
    OpenTrace u("unknown", d);
    auto s2 = u.eventStream();
    EXPECT_THROW(u.trace().nextEvent(*s2), IInvalidParameter);
}

// A decoded event shows thread 0 in its text until a thread number is set. A return names its
// function only after setFunctionId gives it one.
TEST(EventTexts, EveryClass) {
    TraceDescription d = withFunctions(2);
    d.userEvents = {"go"};
    d.script = {TraceStep::call(2, 7), TraceStep::user(1, 3), TraceStep::ret(1)};
    OpenTrace t("texts", d);
    auto events = decodeAll(t, 3);
    static_cast<kxTimedExternalTraceEvent&>(*events[0]).setThreadNumber(2);
    EXPECT_EQ(events[0]->toString(), "CALL f2: 7 Thread: 2");
    EXPECT_TRUE(events[0]->isExternal());
    EXPECT_EQ(events[1]->toString(), "USER EVENT \"go\": 3 Thread: 0");
    static_cast<kxFunctionReturnEvent&>(*events[2]).setFunctionId(2);
    EXPECT_EQ(events[2]->toString(), "RETURN from f2: 1 Thread: 0");
    EXPECT_EQ(kxThreadSwitchEvent(2).toString(), "-----------> THREAD SWITCH: 2 <----------");
    EXPECT_EQ(kxThreadCreateEvent(4).toString(), "THREAD CREATE: 4");
    EXPECT_EQ(kxErrorEvent("bad").toString(), "ERROR: bad");
}

}  // namespace
