// The event section's direct reader (kxevents.hpp) against the model's
// event cursor: the same events with the same ticks on every trace it
// takes, refusal of every section the cursor reads otherwise, and the
// walk's fallback to the cursor with the pictures unchanged.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <utility>

#include "export_support.hpp"
#include "kxcursor.hpp"
#include "kxevent.hpp"
#include "kxevents.hpp"
#include "kxevtflt.hpp"
#include "kxpictures.hpp"
#include "kxtrcfil.hpp"
#include "platform/exception.hpp"

using namespace exporttest;
using testsupport::TempDir;
using testsupport::TraceDescription;
using S = testsupport::TraceStep;

namespace {

// A counted event as both readings give it (a user event by its text).
struct Seen {
    int kind = 0;
    int32_t thread = 0;
    uint16_t function = 0;
    uint64_t ticks = 0;
    uint32_t number = 0;
    std::string text;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{kind " << s.kind << ", thread " << s.thread << ", function " << s.function << ", ticks " << s.ticks
               << ", event " << s.number << ", '" << s.text << "'}";
}

// The events of logical file n through the model's cursor with the base
// filter, as the walks read them, and whether it read all of them.
std::pair<std::vector<Seen>, bool> throughCursor(const std::string& path, uint32_t n = 1) {
    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(path);
    kxTraceFile trace(path, n, table);
    std::unique_ptr<kxEventFilter> everything(trace.createBaseEventFilter());
    kxTraceEventCursor cursor(trace, *everything);
    std::vector<Seen> seen;
    uint64_t ticks = 0;
    for (bool valid = cursor.setToFirst(); valid; valid = cursor.setToNext()) {
        kxTraceEvent* e = cursor.event();
        ticks += cursor.summaryTicks();
        Seen s;
        switch (e->eventType()) {
            case kxTraceEvent::FunctionCall:
                s.kind = kxexport::SectionEvent::kCall;
                s.function = static_cast<kxFunctionCallEvent*>(e)->functionId();
                break;
            case kxTraceEvent::FunctionReturn: s.kind = kxexport::SectionEvent::kReturn; break;
            case kxTraceEvent::UserEvent:
                s.kind = kxexport::SectionEvent::kUser;
                s.text = static_cast<kxUserEvent*>(e)->string();
                break;
            default: continue;
        }
        s.thread = cursor.threadNumber();
        s.number = cursor.eventNumber();
        s.ticks = std::exchange(ticks, 0);
        seen.push_back(s);
    }
    return {seen, seen.size() == trace.getNumberOfEvents()};
}

// The same through the direct reader; nothing when it refuses the section.
std::optional<std::vector<Seen>> direct(const std::string& path, uint32_t n = 1) {
    const std::vector<uint32_t> table = kxTraceFile::analyzeTraceFile(path);
    kxTraceFile trace(path, n, table);
    kxexport::EventSectionReader reader(trace);
    std::vector<Seen> seen;
    const std::optional<bool> read = reader.read([&](const kxexport::SectionEvent& e) {
        Seen s;
        s.kind = e.kind;
        s.thread = e.thread;
        s.function = e.kind == kxexport::SectionEvent::kCall ? e.id : 0;
        s.ticks = e.ticks;
        s.number = e.number;
        if (e.kind == kxexport::SectionEvent::kUser) s.text = reader.userText(e.id);
        seen.push_back(s);
        return true;
    });
    if (!read) {
        EXPECT_FALSE(reader.readable()) << "the check agrees with the reading";
        return std::nullopt;
    }
    EXPECT_TRUE(*read);
    EXPECT_TRUE(reader.readable());
    return seen;
}

// Calls, returns, user events, markers and thread switches at random over
// three threads, with deltas of every size (the prefixed ones too), long
// and short forms and ids above the short form's: the records straddle the
// reader's windows at every place.
TraceDescription randomRecords(uint32_t seed, size_t steps) {
    TraceDescription d = withFunctions(20, "r");
    d.modules[0].functions.push_back({0x2345, "high"});
    d.userEvents = {"one", "two"};
    d.callOverhead = 3;
    d.returnOverhead = 2;
    d.userEventOverhead = 5;
    std::mt19937 random(seed);
    const auto pick = [&random](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    std::vector<uint32_t> open(4, 0);
    uint32_t thread = 1;
    d.script.push_back(S::create(2));
    d.script.push_back(S::create(3));
    // A delta of 1 to 8 bytes (8: a small one written in 8 bytes, so that
    // the composer's signed clock holds the sums).
    uint8_t bytes = 0;
    const auto delta = [&]() -> uint64_t {
        bytes = static_cast<uint8_t>(1 + pick(8));
        return (uint64_t{1} << (8 * std::min<uint8_t>(bytes, 7) - 1)) + pick(1000);
    };
    for (size_t i = 0; i < steps; ++i) {
        const uint32_t what = pick(20);
        bytes = 0;
        S step;
        if (what == 0) {
            thread = 1 + pick(3);
            step = S::switchTo(thread);
        } else if (what == 1) {
            step = S::markers(pick(3) == 0 ? delta() : pick(300), pick(300));
        } else if (what == 2) {
            const auto id = static_cast<uint16_t>(pick(3));
            step = S::user(id, pick(2) == 0 ? delta() : pick(10));
            if (id == 0 || pick(2) == 0) step.inLongForm();  // a short user event of id 0 is a marker
        } else if (open[thread] > 0 && what < 11) {
            step = S::ret(pick(4) == 0 ? delta() : pick(6));
            --open[thread];
        } else {
            step =
                S::call(pick(10) == 0 ? 0x2345 : static_cast<uint16_t>(1 + pick(20)), pick(4) == 0 ? delta() : pick(6));
            if (pick(8) == 0) step.inLongForm();
            ++open[thread];
        }
        d.script.push_back(step.withDeltaBytes(bytes));
    }
    return d;
}

std::string writeDamaged(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir.file(name);
    testsupport::writeTraceFile(path, bytes);
    return path;
}

}  // namespace

// Every trace the reader takes gives the cursor's events: kinds, threads,
// functions, texts, event numbers and the summary clock's ticks.
TEST(EventSectionReader, ReadsAsTheCursorDoes) {
    TempDir dir("kxexport-reader");
    TraceDescription markersAround = otherRun();
    markersAround.script.insert(markersAround.script.begin(), S::markers(50, 60));
    markersAround.script.insert(markersAround.script.begin() + 3, S::markers(7, 8));
    markersAround.script.insert(markersAround.script.begin() + 4, S::markers(9, 10));
    markersAround.script.push_back(S::markers(11, 12));  // after the last event
    TraceDescription untimedLong = untimed();
    untimedLong.script.push_back(S::call(2).inLongForm());
    untimedLong.script.push_back(S::ret());
    untimedLong.script.push_back(S::user(2).inLongForm());
    testsupport::ComposedTrace fewerEvents = testsupport::composeTrace(twoThreads());
    fewerEvents.patchU32("TINFO", 36, fewerEvents.numberOfEvents - 4);  // the cursor stops there
    const std::pair<std::string, std::string> cases[] = {
        {"two threads", writeTrace(dir, "two.trc", {twoThreads()})},
        {"untimed, long forms", writeTrace(dir, "untimed.trc", {untimedLong})},
        {"equal times", writeTrace(dir, "equal.trc", {equalTimes()})},
        {"markers everywhere", writeTrace(dir, "markers.trc", {markersAround})},
        {"random 1", writeTrace(dir, "random1.trc", {randomRecords(1, 3000)})},
        {"random 2", writeTrace(dir, "random2.trc", {randomRecords(2, 5000)})},
        {"fewer events than records", writeDamaged(dir, "fewer.trc", fewerEvents.bytes)},
        {"benchmark shape", writeTrace(dir, "shape.trc", {benchmarkShape(2000)})},
    };
    for (const auto& [what, path] : cases) {
        const auto [cursor, whole] = throughCursor(path);
        ASSERT_TRUE(whole) << what;
        const std::optional<std::vector<Seen>> read = direct(path);
        ASSERT_TRUE(read) << what << ": refused";
        ASSERT_EQ(read->size(), cursor.size()) << what;
        for (size_t i = 0; i < cursor.size(); ++i) ASSERT_EQ((*read)[i], cursor[i]) << what << ", event " << i + 1;
    }
    // Each logical file of a joined trace on its own.
    const std::string joined = writeTrace(dir, "joined.trc", {twoThreads(), otherRun()});
    for (uint32_t n = 1; n <= 2; ++n) EXPECT_EQ(direct(joined, n), throughCursor(joined, n).first) << "file " << n;
}

// A section that the cursor reads otherwise than the reader would is
// refused whole, and the walk reads it with the cursor: the same pictures,
// or the same error.
TEST(EventSectionReader, RefusesWhatTheCursorReadsOtherwise) {
    TempDir dir("kxexport-refused");
    // Records the composer does not count, at a step of the script, and
    // the count of events raised by `more` (where they come after the
    // counted ones, for the readers to reach them).
    const auto withRecords = [](std::vector<uint8_t> bytes, size_t at, uint32_t more = 0) {
        TraceDescription d = twoThreads();
        d.script.insert(d.script.begin() + static_cast<std::ptrdiff_t>(at), S::rawBytes(std::move(bytes)));
        testsupport::ComposedTrace t = testsupport::composeTrace(d);
        t.patchU32("TINFO", 36, t.numberOfEvents + more);
        return t.bytes;
    };
    const size_t end = twoThreads().script.size();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool fails;  // the cursor's reading ends in an error
    };
    const Case cases[] = {
        {"a return without its call", withRecords({0xF0, 0x01}, 0), true},
        {"a call of a function the table lacks", withRecords({0x00, 0x63, 0x01}, 3), true},
        {"a user event the table lacks", withRecords({0x80, 0x09, 0x01}, 3), true},
        {"a switch past the highest thread", withRecords({0xE0, 0x07}, 3), true},
        {"a record cut by the section's end", withRecords({0x60}, end, 1), true},
        {"a long call of a function the table lacks", withRecords({0xF4, 0x00, 0x01, 0x01}, end, 1), true},
    };
    for (const Case& c : cases) {
        const std::string path = writeDamaged(dir, "damaged.trc", c.bytes);
        EXPECT_FALSE(direct(path)) << c.what;
        // With a timeline the walk asks the reader first; without one it
        // starts again when the reader refuses halfway.
        for (const bool timeline : {true, false}) {
            std::string errors[2];
            Pictures pictures[2];
            for (const bool cursor : {false, true}) {
                kxexport::StringSink json, folded, svg;
                kxexport::Outputs outputs{timeline ? &json : nullptr, &folded, &svg};
                outputs.throughCursor = cursor;
                kxexport::Options o;
                o.traceFileName = path;
                try {
                    pictures[cursor].result = kxexport::exportTrace(o, outputs);
                    EXPECT_EQ(pictures[cursor].result.cursorFiles, 1u) << c.what;
                } catch (const IException& e) {
                    errors[cursor] = e.text(0);
                }
                pictures[cursor].json = json.text;
                pictures[cursor].folded = folded.text;
            }
            EXPECT_EQ(!errors[1].empty(), c.fails) << c.what << ": " << errors[1];
            EXPECT_EQ(errors[0], errors[1]) << c.what;
            EXPECT_EQ(pictures[0].json, pictures[1].json) << c.what;
            EXPECT_EQ(pictures[0].folded, pictures[1].folded) << c.what;
        }
    }
    // The second logical file refused halfway: the export starts again,
    // and the first file's paths are not counted twice.
    {
        TraceDescription returned = otherRun();
        returned.script.push_back(S::rawBytes({0xF0, 0x01}));
        testsupport::ComposedTrace second = testsupport::composeTrace(returned);
        second.patchU32("TINFO", 36, second.numberOfEvents + 1);
        const std::string path = writeDamaged(
            dir, "joined.trc", testsupport::concatenate({testsupport::composeTrace(twoThreads()), second}));
        std::string errors[2], calls[2];
        for (const bool cursor : {false, true}) {
            kxexport::StringSink folded, byCalls;
            kxexport::PathTree paths;
            kxexport::Outputs outputs{nullptr, &folded, nullptr, &paths};
            outputs.throughCursor = cursor;
            kxexport::Options o;
            o.traceFileName = path;
            try {
                kxexport::exportTrace(o, outputs);
            } catch (const IException& e) {
                errors[cursor] = e.text(0);
            }
            kxexport::writeFoldedStacks(paths, true, byCalls);  // the calls of the paths walked
            calls[cursor] = byCalls.text;
        }
        EXPECT_FALSE(errors[1].empty());
        EXPECT_EQ(errors[0], errors[1]);
        EXPECT_NE(calls[1].find("\nTrace file #1;Thread 2;main 1\n"), std::string::npos) << calls[1];
        EXPECT_EQ(calls[0], calls[1]);
    }
    // Damage past the window: the cursor stops before it, and so the
    // walk, which read the section with the cursor, draws the window.
    const std::string late = writeDamaged(dir, "late.trc", withRecords({0xF0, 0x01, 0xF0, 0x01}, end, 2));
    kxexport::Options o;
    o.toNanoseconds = 3000;
    const Pictures p = picturesOf(late, o);
    EXPECT_EQ(p.result.cursorFiles, 1u);
    EXPECT_FALSE(p.folded.empty());
}

// The pictures of the direct reading equal the cursor's, byte for byte,
// with every choice: the selection of threads and functions, read once
// into tables for the direct reading, is the model's filter's verdict.
TEST(EventSectionReader, PicturesEqualTheCursorsWithEveryChoice) {
    TempDir dir("kxexport-readings");
    const std::string traces[] = {
        writeTrace(dir, "two.trc", {twoThreads()}),
        writeTrace(dir, "untimed.trc", {untimed()}),
        writeTrace(dir, "joined.trc", {twoThreads(), otherRun(), equalTimes()}),
        writeTrace(dir, "random.trc", {randomRecords(3, 4000)}),
    };
    std::vector<kxexport::Options> choices(9);
    choices[1].threads = {2};
    choices[2].threads = {1, 3};
    choices[3].functionPatterns = {"Tree*", "leaf", "r1*", "work"};
    choices[4].functionPatterns = {"*"};
    choices[5].depth = 2;
    choices[5].weightByCalls = true;
    choices[6].fromNanoseconds = 2000;
    choices[6].toNanoseconds = 5000;
    choices[7].threads = {2};
    choices[7].functionPatterns = {"leaf", "main", "r?"};
    choices[7].depth = 3;
    choices[8].toNanoseconds = 1500;
    for (const std::string& path : traces) {
        const uint32_t files = kxTraceFile::analyzeTraceFile(path).at(0);
        for (size_t c = 0; c < choices.size(); ++c) {
            Pictures pictures[2];
            for (const bool cursor : {false, true}) {
                kxexport::StringSink json, folded, svg;
                kxexport::Outputs outputs{&json, &folded, &svg};
                outputs.throughCursor = cursor;
                kxexport::Options o = choices[c];
                o.traceFileName = path;
                pictures[cursor].result = kxexport::exportTrace(o, outputs);
                pictures[cursor].json = std::move(json.text);
                pictures[cursor].folded = std::move(folded.text);
                pictures[cursor].svg = std::move(svg.text);
            }
            const std::string what = path + ", choice " + std::to_string(c);
            EXPECT_EQ(pictures[0].result.cursorFiles, 0u) << what;
            EXPECT_EQ(pictures[1].result.cursorFiles, files) << what;
            EXPECT_EQ(pictures[0].json, pictures[1].json) << what;
            EXPECT_EQ(pictures[0].folded, pictures[1].folded) << what;
            EXPECT_EQ(pictures[0].svg, pictures[1].svg) << what;
            EXPECT_EQ(pictures[0].result.events, pictures[1].result.events) << what;
            EXPECT_EQ(pictures[0].result.nothingSelected, pictures[1].result.nothingSelected) << what;
        }
    }
}

// The timeline draws each user event with its own text, long ones too (the
// tick before it is placed when it comes), in both readings.
TEST(EventSectionReader, UserEventsKeepTheirTexts) {
    TempDir dir("kxexport-user-texts");
    TraceDescription d = otherRun();
    d.userEvents = {"the first user event's text, longer than a short string",
                    "the second user event's text, longer than a short string", "short"};
    d.script = {S::call(1, 5), S::user(1, 7), S::call(2, 40), S::user(2, 3), S::user(3, 9),
                S::ret(30),    S::user(2, 4), S::user(1, 0),  S::ret(3)};
    const std::string path = writeTrace(dir, "texts.trc", {d});
    const std::vector<std::string> wanted = {d.userEvents[0], d.userEvents[1], d.userEvents[2], d.userEvents[1],
                                             d.userEvents[0]};
    for (const bool cursor : {false, true}) {
        kxexport::StringSink json;
        kxexport::Outputs outputs{&json, nullptr, nullptr};
        outputs.throughCursor = cursor;
        kxexport::Options o;
        o.traceFileName = path;
        kxexport::exportTrace(o, outputs);
        std::vector<std::string> names;
        for (const Instant& i : readTimeline(json.text).instants) names.push_back(i.name);
        EXPECT_EQ(names, wanted) << (cursor ? "through the cursor" : "direct");
    }
}
