// Decoding of the event section: record classes of both forms, the type
// bytes that the converter reads unlike the model, threads, the call-stack
// underflow, the accounts and their checks.
#include <gtest/gtest.h>

#include <sstream>

#include "kxevtcodec.hpp"
#include "kxlocale.hpp"
#include "platform/locale.hpp"
#include "qv_support.hpp"
#include "qvtrace.hpp"
#include "testsupport/qvdump_events.hpp"
#include "testsupport/qvdump_input.hpp"

using namespace qvtest;
using qvdump::EventKind;

namespace {
// Outcome of one decode: `status` is 1 and `out` holds the failure message when a
// ConversionFailure was thrown, otherwise 0 and empty; `err` holds the warnings written during the
// run.
struct Decoded {
    int status = 0;
    std::string out, err;
    std::vector<qvdump::TraceEventRecord> events;  // method pointers cleared
    std::vector<uint16_t> functions;               // the method of each event, 0 for none
    // A copy of the conversion's startedThreads after decoding; ThreadCreatesAndSwitches shows a
    // thread created twice appears once.
    std::vector<uint8_t> started;
};

// Defaults for a decode: a timed section, header flags 0, and saved totals (2^40 ticks, 2^30
// overheads) large enough that the accounting checks stay silent for the small sections most tests
// use.
struct DecodeSetup {
    bool timed = true;
    // Tests set 4 here for the "Corvel bytes" cases, where four extra bytes follow a call's id and
    // are skipped without effect on the event.
    uint16_t flags = 0;
    qvdump::TraceInfo info;
    DecodeSetup() {
        info.ticksAtLastEvent = 1ll << 40;
        info.loggingOverhead = 1 << 30;
        info.monitorCallOverhead = 1 << 30;
    }
};

// A conversion that has read the setup's information section, its
// warnings going to `err`.
struct Prepared {
    // Declared before `c` because `c` is built from it, and members are constructed in declaration
    // order.
    FixedHost host;
    qvdump::Conversion c{host};
    std::ostringstream err;
    explicit Prepared(const DecodeSetup& setup) {
        // Warnings go to the local stream so each test can compare their full text.
        c.err = &err;
        c.info = setup.info;
        c.timed = setup.timed;
        c.headerFlags = setup.flags;
    }
};

// Checks the section as the program does (no one keeps its events), which
// may take a shorter way than the decoding that hands each event on: the
// status, messages, warnings and threads of both.
Decoded check(const Bytes& events, const DecodeSetup& setup) {
    Prepared p(setup);
    qvdump::Conversion& c = p.c;
    // The 190 bytes before the events stay zero; only the range given to checkTraceEvents is read
    // as events.
    std::vector<uint8_t> file(190 + events.size());
    std::copy(events.begin(), events.end(), file.begin() + 190);
    testsupport::MemoryInput input(file.data(), file.size());
    Decoded d;
    try {
        qvdump::checkTraceEvents(c, input, 190, static_cast<uint32_t>(events.size()));
    } catch (const qvdump::ConversionFailure& failure) {
        d.status = 1;
        d.out = failure.message;
    }
    d.err = p.err.str();
    d.started = c.startedThreads;
    return d;
}

// Runs the decoding that hands each event on, then check() on a fresh conversion, and expects both
// to agree on status, message, warnings and started threads. Every test that decodes therefore
// also covers the checking path.
Decoded decode(const Bytes& events, const DecodeSetup& setup = DecodeSetup()) {
    Prepared p(setup);
    qvdump::Conversion& c = p.c;
    Decoded d;
    try {
        testsupport::decodeTraceEvents(c, events.data(), events.size(), 190);
    } catch (const qvdump::ConversionFailure& failure) {
        d.status = 1;
        d.out = failure.message;
    }
    d.err = p.err.str();
    // Runs after `d.err` is taken, on its own Prepared, so neither run sees the other's state.
    const Decoded checked = check(events, setup);
    EXPECT_EQ(checked.status, d.status);
    EXPECT_EQ(checked.out, d.out);
    EXPECT_EQ(checked.err, d.err);
    EXPECT_EQ(checked.started, c.startedThreads);
    // The method id is read while the conversion still exists; the pointer is then cleared so no
    // returned event keeps a pointer taken from the conversion that goes away on return.
    d.events = c.events;
    for (auto& e : d.events) {
        d.functions.push_back(e.method ? e.method->id : 0);
        e.method = nullptr;
    }
    d.started = c.startedThreads;
    return d;
}

// One expected event: kind, thread, stack depth after the event, method id (0 for none), ticket
// and cumulative time.
struct Expected {
    EventKind kind;
    uint32_t thread, depth, function, ticket;
    uint64_t time;
};

void expectEvents(const Decoded& d, const std::vector<Expected>& expected, const std::string& what) {
    // ASSERT ends the function on a count mismatch, so the indexing below never runs past either
    // vector.
    ASSERT_EQ(d.events.size(), expected.size()) << what << d.out;
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& e = d.events[i];
        const Expected& x = expected[i];
        EXPECT_EQ(e.kind, x.kind) << what << " #" << i;
        EXPECT_EQ(e.thread, x.thread) << what << " #" << i;
        EXPECT_EQ(e.stackDepth, x.depth) << what << " #" << i;
        EXPECT_EQ(d.functions[i], x.function) << what << " #" << i;
        EXPECT_EQ(e.ticket, x.ticket) << what << " #" << i;
        EXPECT_EQ(e.time, x.time) << what << " #" << i;
    }
}

// The user's separators, put in place of the system's for one test.
class ScopedSeparators : public platform::LocaleSeparators {
public:
    explicit ScopedSeparators(std::string thousands) : _thousands(std::move(thousands)) {
        // kxLocale is reloaded so the new separators take effect for text written after this
        // point; the destructor reloads again after restoring.
        _previous = platform::setLocaleSeparators(this);
        kxLocale::reload();
    }
    ~ScopedSeparators() override {
        platform::setLocaleSeparators(_previous);
        kxLocale::reload();
    }
    std::optional<std::string> decimalSeparator() const override { return ","; }
    std::optional<std::string> thousandsSeparator() const override { return _thousands; }

private:
    std::string _thousands;
    platform::LocaleSeparators* _previous;
};

// Short names for the three event kinds the tables below use.
const EventKind kIn = EventKind::kMethodEntry, kOut = EventKind::kMethodExit, kStart = EventKind::kThreadStart;
}  // namespace

// Each case is one section decoded alone. In "short call, 2-byte delta", 0x20 0x05 gives id 5 with
// size bit 0x20 selecting a two-byte little-endian delta 0x0010 = 16. Untimed short calls carry 15
// id bits (0x7FFF) against 13 when timed (0x1FFF). A user event makes no event but takes a ticket
// and adds its delta, so the call after it has ticket 2 and time 7 + 1 = 8. The 0xFF prefix widens
// the next delta to five bytes: 1,0,0,0,1 gives 0x100000001.
TEST(QvdumpDecode, RecordClassesOfBothForms) {
    struct Case {
        const char* what;
        bool timed;
        uint16_t flags;
        Bytes bytes;
        std::vector<Expected> events;
    } cases[] = {
        {"short call, 2-byte delta", true, 0, {0x20, 0x05, 0x10, 0x00}, {{kIn, 1, 1, 5, 1, 16}}},
        {"short call, highest id", true, 0, {0x1F, 0xFF, 0x01}, {{kIn, 1, 1, 0x1FFF, 1, 1}}},
        {"short call, size code 1", true, 0, {0x3F, 0xFF, 0x34, 0x12}, {{kIn, 1, 1, 0x1FFF, 1, 0x1234}}},
        {"short call, Corvel bytes", true, 4, {0x00, 0x07, 9, 9, 9, 9, 0x02}, {{kIn, 1, 1, 7, 1, 2}}},
        {"user event then call", true, 0, {0x82, 0x05, 0x07, 0x00, 0x01, 0x01}, {{kIn, 1, 1, 1, 2, 8}}},
        {"user event, Corvel has no extra bytes",
         true,
         4,
         {0x82, 0x05, 0x07, 0x00, 0x01, 0, 0, 0, 0, 0x01},
         {{kIn, 1, 1, 1, 2, 8}}},
        {"long call", true, 0, {0xF5, 0x00, 0x20, 0x34, 0x12}, {{kIn, 1, 1, 0x2000, 1, 0x1234}}},
        {"long call, E5 form", true, 0, {0xE5, 0x01, 0x00, 0x02, 0x00}, {{kIn, 1, 1, 1, 1, 2}}},
        {"long call, Corvel bytes", true, 4, {0xF4, 0x02, 0x00, 1, 1, 1, 1, 0x03}, {{kIn, 1, 1, 2, 1, 3}}},
        {"return, prefix and 5-byte delta",
         true,
         0,
         {0x00, 0x01, 0x00, 0xFF, 0xF0, 1, 0, 0, 0, 1},
         {{kIn, 1, 1, 1, 1, 0}, {kOut, 1, 0, 1, 1, 0x100000001ull}}},
        {"return, E1 form",
         true,
         0,
         {0x00, 0x01, 0x00, 0xE1, 0x00, 0x01},
         {{kIn, 1, 1, 1, 1, 0}, {kOut, 1, 0, 1, 1, 256}}},
        {"prefix, FD form", true, 0, {0xFD, 0x00, 0x03, 1, 0, 0, 0, 0}, {{kIn, 1, 1, 3, 1, 1}}},
        {"long user event", true, 0, {0xF8, 0x00, 0x10, 0x05, 0x00, 0x01, 0x00}, {{kIn, 1, 1, 1, 2, 5}}},
        {"data record", true, 0, {0xC3, 1, 2, 3, 0x00, 0x01, 0x02}, {{kIn, 1, 1, 1, 1, 2}}},
        {"thread switch, E4 form", true, 0, {0xE4, 0x01, 0x00, 0x01, 0x00}, {{kIn, 2, 1, 1, 1, 0}}},
        {"thread create, EC form", true, 0, {0xEC, 0x02, 1, 2, 3, 4, 5, 6, 7, 8}, {{kStart, 3, 0, 0, 0, 0}}},
        {"untimed short call", false, 0, {0x7F, 0xFF}, {{kIn, 1, 1, 0x7FFF, 1, 0}}},
        {"untimed Corvel call", false, 4, {0x00, 0x02, 1, 1, 1, 1}, {{kIn, 1, 1, 2, 1, 0}}},
        {"untimed return", false, 0, {0x00, 0x09, 0xF0}, {{kIn, 1, 1, 9, 1, 0}, {kOut, 1, 0, 9, 1, 0}}},
        {"untimed user event", false, 0, {0xBF, 0xFF, 0x00, 0x01}, {{kIn, 1, 1, 1, 2, 0}}},
        {"untimed long forms",
         false,
         0,
         {0xF4, 0x00, 0x80, 0xF8, 0x00, 0x40, 0xF0},
         {{kIn, 1, 1, 0x8000, 1, 0}, {kOut, 1, 0, 0x8000, 1, 0}}},
    };
    for (const Case& c : cases) {
        DecodeSetup setup;
        setup.timed = c.timed;
        setup.flags = c.flags;
        Decoded d = decode(c.bytes, setup);
        EXPECT_EQ(d.status, 0) << c.what << ": " << d.out;
        EXPECT_EQ(d.err, "") << c.what;
        expectEvents(d, c.events, c.what);
    }
}

// The type bytes 0xC0-0xFF, which no writer produces, are read by the
// converter as its own decoder defines them, not as the model's codec reads
// them (strictly: refused; leniently: classified by bit masks).  Each byte is
// decoded by both: the converter between a call of function 7 and a call of
// function 5, so that its record's length and effect show in the events.
TEST(QvdumpDecode, TypeBytesC0ToFFReadUnlikeTheModel) {
    // One contiguous range of type bytes, how the model's codec reads it strictly and leniently,
    // and how the converter reads it.
    struct Row {
        uint8_t first, last;
        const char* strict;   // the model's codec, strict reading
        const char* lenient;  // the model's codec, lenient reading (the model's files)
        const char* converter;
        std::vector<Expected> events;  // after the call of 7; empty: the conversion fails
    };
    // Every converter record follows this call of 7 with delta 1. `nothing` is the outcome when
    // the record changes no event: the call of 5 lands at depth 2 with ticket 2 and time 2.
    const Expected call7{kIn, 1, 1, 7, 1, 1};
    const std::vector<Expected> nothing = {call7, {kIn, 1, 2, 5, 2, 2}};
    const Row rows[] = {
        {0xC0, 0xDF, "undefined", "short user event", "data record", nothing},
        {0xE0, 0xE0, "thread switch", "thread switch", "thread switch", {call7, {kIn, 2, 1, 5, 2, 2}}},
        {0xE1, 0xE3, "undefined", "thread switch", "return", {call7, {kOut, 1, 0, 7, 1, 2}, {kIn, 1, 1, 5, 3, 3}}},
        {0xE4, 0xE4, "undefined", "thread switch", "thread switch", {call7, {kIn, 2, 1, 5, 2, 2}}},
        {0xE5, 0xE7, "undefined", "thread switch", "long call", {call7, {kIn, 1, 2, 9, 2, 2}, {kIn, 1, 3, 5, 3, 3}}},
        {0xE8, 0xE8, "thread create", "thread create", "thread create", {call7, {kStart, 3, 0, 0, 0, 1}, nothing[1]}},
        {0xE9, 0xEB, "undefined", "thread create", "long user event", {call7, {kIn, 1, 2, 5, 3, 3}}},
        {0xEC, 0xEC, "undefined", "thread create", "thread create", {call7, {kStart, 3, 0, 0, 0, 1}, nothing[1]}},
        {0xED, 0xEF, "undefined", "thread create", "prefix", nothing},
        {0xF0, 0xF3, "return", "return", "return", {call7, {kOut, 1, 0, 7, 1, 2}, {kIn, 1, 1, 5, 3, 3}}},
        {0xF4, 0xF7, "long call", "long call", "long call", {call7, {kIn, 1, 2, 9, 2, 2}, {kIn, 1, 3, 5, 3, 3}}},
        {0xF8, 0xFB, "long user event", "long user event", "long user event", {call7, {kIn, 1, 2, 5, 3, 3}}},
        {0xFC, 0xFC, "undefined", "long user event", "long data", {}},
        {0xFD, 0xFE, "undefined", "long user event", "prefix", nothing},
        {0xFF, 0xFF, "prefix", "prefix", "prefix", nothing},
    };
    // Decodes a zero-padded buffer whose first byte is `b`. A non-ok status counts as "undefined".
    // For a long form, substr(6) drops "short " so "short call" becomes "long call".
    auto modelReading = [](uint8_t b, kxEventCodec::Reading reading) -> std::string {
        Bytes bytes(kxEventCodec::kMaxRecordLength, 0);
        bytes[0] = b;
        bytes[1] = 1;  // an id, not a flush marker
        kxEventRecord rec;
        if (kxEventCodec::decode(bytes, true, rec, reading) != kxEventCodec::Status::kOk) return "undefined";
        if (rec.longDeltaPrefix) return "prefix";
        const char* names[] = {"short call",   "return",        "short user event",
                               "flush marker", "thread switch", "thread create"};
        std::string name = names[rec.kind];
        return rec.longForm ? "long " + name.substr(6) : name;
    };
    // The converter's record of type byte b: ids 9 (call), 4 (user event),
    // thread byte 1 (switch) or 2 (create), delta 1; a prefix applies to the
    // call of 5 after it.
    auto converterRecord = [](const std::string& reading, uint8_t b) {
        const Bytes delta = {1, 0, 0, 0}, longDelta = {1, 0, 0, 0, 0};
        Bytes r = {b};
        auto append = [&r](const Bytes& more) { r.insert(r.end(), more.begin(), more.end()); };
        // A data record's length is its low five bits: 0xC3 carries 3 filler bytes, 0xDF carries
        // 31.
        if (reading == "data record") append(Bytes(b & 0x1F, 0x5A));
        if (reading == "thread switch") append({0x01});
        if (reading == "thread create") append({0x02, 1, 2, 3, 4, 5, 6, 7, 8});
        // The delta length is (b & 3) + 1 bytes, all with value 1: 0xE1 gives {1, 0}, a two-byte
        // delta of 1.
        if (reading == "return") append(Bytes(delta.begin(), delta.begin() + (b & 3) + 1));
        if (reading == "long call" || reading == "long user event") {
            append({static_cast<uint8_t>(reading == "long call" ? 9 : 4), 0});
            append(Bytes(delta.begin(), delta.begin() + (b & 3) + 1));
        }
        // After a prefix, the call of 5 takes a five-byte delta instead of one byte, so its time
        // still grows by 1.
        append(reading == "prefix" ? Bytes{0x00, 0x05} : Bytes{0x00, 0x05, 0x01});
        if (reading == "prefix") append(longDelta);
        return r;
    };
    int next = 0xC0;
    for (const Row& row : rows) {
        EXPECT_EQ(row.first, next);
        next = row.last + 1;
        for (int b = row.first; b <= row.last; ++b) {
            SCOPED_TRACE(testing::Message() << "type byte 0x" << std::hex << b);
            EXPECT_EQ(modelReading(static_cast<uint8_t>(b), kxEventCodec::Reading::kStrict), row.strict);
            EXPECT_EQ(modelReading(static_cast<uint8_t>(b), kxEventCodec::Reading::kLenient), row.lenient);
            // Call of 7 at time 1: id bytes 0x00 0x07, then a one-byte delta of 1.
            Bytes bytes = {0x00, 0x07, 0x01};
            const Bytes record = converterRecord(row.converter, static_cast<uint8_t>(b));
            bytes.insert(bytes.end(), record.begin(), record.end());
            const Decoded d = decode(bytes);
            // An empty row means the converter refuses the byte; only 0xFC does, and its message
            // is "Long Data".
            if (row.events.empty()) {
                EXPECT_EQ(d.status, 1);
                EXPECT_EQ(d.out, "Long Data\n");
            } else {
                EXPECT_EQ(d.status, 0) << d.out;
                expectEvents(d, row.events, row.converter);
            }
        }
    }
    EXPECT_EQ(next, 0x100);
}

// The ids and deltas sit on each side of a size boundary: 0x1FFF/0x2000 for a timed short call,
// 0x7FFF/0x8000 untimed, 0xFF/0x100 and 0xFFFFFFFF/0x100000000 for delta lengths. The three user
// events add time but no event, so four calls and four returns give 8 events.
TEST(QvdumpDecode, EncodedEventsRoundTrip) {
    for (bool timed : {true, false}) {
        const Bytes events =
            eventBytes({TraceStep::call(0x1FFF, 0xFF), TraceStep::call(0x2000, 0x100),
                        TraceStep::call(0x7FFF, 0xFFFFFFFF), TraceStep::call(0x8000, 0x100000000ull),
                        TraceStep::user(0xFFF, 1), TraceStep::user(0x3FFF, 1), TraceStep::user(0x4000, 1),
                        TraceStep::ret(1ull << 56), TraceStep::ret(0), TraceStep::ret(0), TraceStep::ret(0)},
                       timed);
        Decoded d = decode(events, [&] {
            DecodeSetup s;
            s.timed = timed;
            // The total below passes 2^56, so the saved tick count is set to its largest value,
            // keeping the unadjusted check from failing.
            s.info.ticksAtLastEvent = INT64_MAX;
            return s;
        }());
        ASSERT_EQ(d.status, 0) << d.out;
        ASSERT_EQ(d.events.size(), 8u);
        const uint16_t ids[] = {0x1FFF, 0x2000, 0x7FFF, 0x8000};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(d.functions[i], ids[i]);
            // Returns unwind in reverse, so event 7 - i exits the i-th call and carries its ticket
            // i + 1.
            EXPECT_EQ(d.functions[7 - i], ids[i]);
            EXPECT_EQ(d.events[7 - i].ticket, static_cast<uint32_t>(i + 1));
        }
        // The call deltas, plus 1 for each of the three user events, plus the first return's 2^56.
        // The later returns add 0.
        uint64_t total = 0xFF + 0x100 + 0xFFFFFFFFull + 0x100000000ull + 3 + (1ull << 56);
        EXPECT_EQ(d.events.back().time, timed ? total : 0);
    }
}

// Each thread keeps its own depth: the call of 2 on thread 4 is at depth 1 while thread 1 is still
// at depth 1. Time runs on across threads as 1, 2, 3, 4.
TEST(QvdumpDecode, ThreadCreatesAndSwitches) {
    Decoded d =
        decode(eventBytes({TraceStep::create(4), TraceStep::call(1, 1), TraceStep::create(4), TraceStep::switchTo(4),
                           TraceStep::call(2, 1), TraceStep::ret(1), TraceStep::switchTo(1), TraceStep::ret(1)}));
    ASSERT_EQ(d.status, 0) << d.out;
    expectEvents(d,
                 {{kStart, 4, 0, 0, 0, 0},
                  {kIn, 1, 1, 1, 1, 1},
                  {kIn, 4, 1, 2, 2, 2},
                  {kOut, 4, 0, 2, 2, 3},
                  {kOut, 1, 0, 1, 1, 4}},
                 "threads");
    // The second create of thread 4 adds no entry.
    EXPECT_EQ(d.started, std::vector<uint8_t>{4});
}

// The second return on thread 1 underflows. The return after the switch to thread 2 underflows
// too, but draws no second warning.
TEST(QvdumpDecode, CallStackUnderflowIsWarnedOnce) {
    Decoded d = decode(eventBytes(
        {TraceStep::call(7, 1), TraceStep::ret(1), TraceStep::ret(1), TraceStep::switchTo(2), TraceStep::ret(1)}));
    ASSERT_EQ(d.status, 0) << d.out;
    // The second return starts at section offset 5, after the three-byte call and the two-byte
    // first return, which is file offset 190 + 5 = 0xC3. The warning names thread 0 where the
    // events show thread 1.
    EXPECT_EQ(d.err,
              "WARNING: Possible trace file error:\nCall stack underflow:\nOffset in TRACE section: 0x00000005\n"
              "Offset in trace file: 0x000000C3\nEvent number: 3\nThread number: 0\n");
    // The exit names what depth 0 holds: the last call there, or nothing.
    expectEvents(d, {{kIn, 1, 1, 7, 1, 1}, {kOut, 1, 0, 7, 1, 2}, {kOut, 1, 0, 7, 1, 3}, {kOut, 2, 0, 0, 0, 4}},
                 "underflow");
}

TEST(QvdumpDecode, Failures) {
    // A switch to thread 128 is accepted; the failure comes with the call that follows it.
    const Bytes deep = eventBytes({TraceStep::switchTo(128), TraceStep::call(1, 1)});
    // The call takes 3 bytes and the raw record needs 4 but has 3, so the section is 6 bytes where
    // 7 are needed.
    const Bytes truncated = eventBytes({TraceStep::call(1, 1), TraceStep::rawBytes({0x20, 0x05, 0x10})});
    struct Case {
        const char* what;
        Bytes bytes;
        std::string out;
    } cases[] = {
        {"long data", {0x00, 0x01, 0x00, 0xFC, 0x00}, "Long Data\n"},
        {"thread 128", deep, "Number of threads exceed 128 limit.\n"},
        {"record past the end", truncated, "Events end at 0x7, but should end at 0x6\n"},
        {"create past the end", {0xE8, 0x01, 0x00}, "Events end at 0xA, but should end at 0x3\n"},
    };
    // decode() also requires check() to fail with the same message.
    for (const Case& c : cases) {
        Decoded d = decode(c.bytes);
        EXPECT_EQ(d.status, 1) << c.what;
        EXPECT_EQ(d.out, c.out) << c.what;
    }
}

// Each record kind cut after every byte short of its whole length at the end
// of the section: the record is not decoded (no event, no thread or stack
// change) and the conversion ends naming where the whole record would end.
TEST(QvdumpDecode, RecordCutAtTheSectionsEnd) {
    // Calls of 7 with delta 1, untimed without the delta byte; `withPrefix` adds 0xFF, so the cut
    // record after it carries a five-byte delta.
    const Bytes timedCall = {0x00, 0x07, 0x01}, untimedCall = {0x00, 0x07};
    const Bytes withPrefix = {0x00, 0x07, 0x01, 0xFF};
    const Bytes timedCorvelCall = {0x00, 0x07, 0, 0, 0, 0, 0x01}, untimedCorvelCall = {0x00, 0x07, 0, 0, 0, 0};
    struct Case {
        const char* what;
        bool timed;
        uint16_t flags;
        Bytes before;  // whole records: a call of 7 and perhaps a prefix
        Bytes record;
    } cases[] = {
        {"short call", true, 0, timedCall, {0x20, 0x05, 0x10, 0x00}},
        {"short call, Corvel bytes", true, 4, timedCorvelCall, {0x00, 0x05, 9, 9, 9, 9, 0x01}},
        {"short call after a prefix", true, 0, withPrefix, {0x00, 0x05, 1, 0, 0, 0, 0}},
        {"short user event", true, 0, timedCall, {0x90, 0x05, 0x10, 0x00}},
        {"data record", true, 0, timedCall, {0xDF, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                             16,   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}},
        {"thread switch", true, 0, timedCall, {0xE0, 0x01}},
        {"thread create", true, 0, timedCall, {0xE8, 0x02, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"return", true, 0, timedCall, {0xF3, 1, 0, 0, 0}},
        {"return after a prefix", true, 0, withPrefix, {0xE1, 1, 0, 0, 0, 0, 0}},
        {"long call, Corvel bytes", true, 4, timedCorvelCall, {0xF4, 0x02, 0x00, 1, 1, 1, 1, 0x03}},
        {"long user event", true, 0, timedCall, {0xF9, 0x04, 0x00, 1, 0}},
        {"untimed short call, Corvel bytes", false, 4, untimedCorvelCall, {0x00, 0x02, 1, 1, 1, 1}},
        {"untimed short user event", false, 0, untimedCall, {0x80, 0x04}},
        {"untimed long call", false, 0, untimedCall, {0xF4, 0x00, 0x80}},
        {"untimed long user event", false, 0, untimedCall, {0xF8, 0x00, 0x40}},
    };
    // Uppercase hex without padding, as in "0xA", to build the expected message.
    auto hex = [](size_t value) {
        std::ostringstream text;
        text << std::hex << std::uppercase << value;
        return text.str();
    };
    for (const Case& c : cases) {
        DecodeSetup setup;
        setup.timed = c.timed;
        setup.flags = c.flags;
        Bytes whole = c.before;
        whole.insert(whole.end(), c.record.begin(), c.record.end());
        // The uncut section must decode first, so a failure below comes only from the cut.
        ASSERT_EQ(decode(whole, setup).status, 0) << c.what;
        for (size_t keep = 1; keep < c.record.size(); ++keep) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << keep << " bytes kept");
            // Removes the record's last size - keep bytes. For the short call, whole is 7 bytes,
            // and keep 1 leaves 4, so the expected message is "Events end at 0x7, but should end
            // at 0x4".
            const Bytes cut(whole.begin(), whole.end() - static_cast<ptrdiff_t>(c.record.size() - keep));
            const Decoded d = decode(cut, setup);
            EXPECT_EQ(d.status, 1);
            EXPECT_EQ(d.out,
                      "Events end at 0x" + hex(whole.size()) + ", but should end at 0x" + hex(cut.size()) + "\n");
            EXPECT_EQ(d.err, "");
            // Only the whole call of 7 decodes; its time is 1 when timed and 0 otherwise.
            expectEvents(d, {{kIn, 1, 1, 7, 1, c.timed ? 1u : 0u}}, c.what);
        }
    }
}

// The exit's time 23 is 1 + 2 + 4 + 16: the user event's delta counts, while the markers' 8 is
// left out.
TEST(QvdumpDecode, TimeCountsAllProgramTimeButTheMonitors) {
    Decoded d = decode(
        eventBytes({TraceStep::call(1, 1), TraceStep::user(3, 2), TraceStep::markers(4, 8), TraceStep::ret(16)}));
    ASSERT_EQ(d.status, 0) << d.out;
    expectEvents(d, {{kIn, 1, 1, 1, 1, 1}, {kOut, 1, 0, 1, 1, 23}}, "time");
}

// The saved totals are compared with what the section adds up to. Call overhead counts only up to
// the call's delta: 5 against delta 3 gives 3, so logging 3 passes and 2 warns. Return overhead 60
// against delta 50 counts 50. Flush and logging shortfalls only warn; an unadjusted shortfall (162
// < 163, or negative) fails.
TEST(QvdumpDecode, AccountingThresholds) {
    // Unadjusted ticks: 163.
    const Bytes events = eventBytes({TraceStep::call(1, 3), TraceStep::markers(10, 100), TraceStep::ret(50)});
    struct Case {
        const char* what;
        uint16_t callOverhead, returnOverhead;
        uint32_t logging, flush;
        int64_t lastEvent;
        int status;
        std::string warning;  // the start of the warning text
    } cases[] = {
        {"all within", 5, 0, 3, 100, 163, 0, ""},
        {"flush exceeded warns", 0, 0, 0, 99, 163, 0, "The computed total flush tics exceeds"},
        {"logging exceeded warns", 5, 0, 2, 100, 163, 0, "The computed total logging tics exceeds"},
        {"overhead limited to the delta", 0, 60, 50, 100, 163, 0, ""},
        {"unadjusted exceeded", 0, 0, 0, 100, 162, 1, "The computed total unadjusted tics exceeds"},
        {"negative saved ticks", 0, 0, 0, 100, -1, 1, "The computed total unadjusted tics exceeds"},
    };
    for (const Case& c : cases) {
        DecodeSetup s;
        s.info.functionCallOverhead = c.callOverhead;
        s.info.functionReturnOverhead = c.returnOverhead;
        s.info.loggingOverhead = c.logging;
        s.info.monitorCallOverhead = c.flush;
        s.info.ticksAtLastEvent = c.lastEvent;
        Decoded d = decode(events, s);
        EXPECT_EQ(d.status, c.status) << c.what;
        if (c.warning.empty())
            EXPECT_EQ(d.err, "") << c.what;
        else
            EXPECT_EQ(d.err.rfind("WARNING: Possible trace file error:\n" + c.warning, 0), 0u) << c.what << d.err;
    }
}

// The logging total is min(1000, 3) + min(1000, 3) + min(1000, 3000) = 1006, one above the saved
// 1005. The offsets are those of the three calls at 190, 193 and 196. The missing fourth event
// back prints as 0xFFFFFFFF. Numbers use the "'" separator.
TEST(QvdumpDecode, AccountingWarningText) {
    ScopedSeparators separators("'");
    DecodeSetup s;
    s.info.functionCallOverhead = 1000;
    s.info.loggingOverhead = 1005;
    Decoded d = decode(eventBytes({TraceStep::call(1, 3), TraceStep::call(2, 3), TraceStep::call(3, 3000)}), s);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.err,
              "WARNING: Possible trace file error:\n"
              "The computed total logging tics exceeds the saved total logging tics:\n"
              "offset within trace file 3 events back    = 0xFFFFFFFF\n"
              "offset within trace file 2 events back    = 0x000000BE\n"
              "offset within trace file 1 event back     = 0x000000C1\n"
              "offset within trace file of current event = 0x000000C4\n"
              "computed total logging tics = 1'006\n"
              "ELOG_INFO.ticsOverhead       = 1'005\n");
}

TEST(QvdumpDecode, WrappedLoggingTotalOfALongTraceIsAccepted) {
    // 65538 returns with the largest overhead pass 2^32 logging ticks; the
    // generator keeps the sum in 32 bits.
    const uint64_t records = 65538;
    const Bytes events = eventBytes(std::vector<TraceStep>(records, TraceStep::ret(0xFFFF)));
    // 65538 * 65535 = 4,295,032,830, which is more than 2^32 - 1.
    const uint64_t total = records * 0xFFFF;
    ASSERT_GT(total, 0xFFFFFFFFull);
    DecodeSetup s;
    s.info.functionReturnOverhead = 0xFFFF;
    s.info.ticksAtLastEvent = static_cast<int64_t>(total);
    // Truncated to 32 bits, this is 4,295,032,830 - 4,294,967,296 = 65,534. That wrapped value is
    // accepted as matching.
    s.info.loggingOverhead = static_cast<uint32_t>(total);
    ScopedSeparators separators(".");
    Decoded d = decode(events, s);
    // The warning text is cut to 400 characters, since a long run of warnings could flood the
    // failure output.
    EXPECT_EQ(d.status, 0) << d.out << d.err.substr(0, 400);
    EXPECT_EQ(d.events.size(), records);

    // 65,533, one below the wrapped total.
    s.info.loggingOverhead = static_cast<uint32_t>(total) - 1;  // really too small: warned once
    d = decode(events, s);
    EXPECT_EQ(d.status, 0);
    // The first and last match are at the same position, so the warning appears at most once. The
    // next line checks that it appears, showing the unwrapped total.
    EXPECT_EQ(d.err.find("logging tics exceeds"), d.err.rfind("logging tics exceeds"));
    EXPECT_NE(d.err.find("computed total logging tics = 4.295.032.830"), std::string::npos) << d.err.substr(0, 600);
}
