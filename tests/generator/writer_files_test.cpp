// Whole files from the trace-file writer: the same bytes as the composer
// for the same script and units, read back through the model's cursor,
// and the files that qvdump checks after this program (writer-files/).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>

#include "kxcursor.hpp"
#include "kxevent.hpp"
#include "kxevtflt.hpp"
#include "kxtrcfil.hpp"
#include "writer_fixtures.hpp"
#include "testsupport/numbered_name.hpp"

namespace {

using namespace writertest;
using Bytes = std::vector<uint8_t>;

// Two modules (the second without events), classes, source files, compile
// units, two threads with a create, monitor pairs and overheads.
TraceDescription sample(bool timed) {
    // Overheads are non-zero only in the timed variant. WrittenTrace copies them into the fake
    // buffer, so the untimed file is written with zero overheads.
    TraceDescription d{.timed = timed,
                       .comment = "writer and composer",
                       .clockFrequency = 3579545,
                       .softwarePlatform = 0x34,
                       .callOverhead = uint16_t(timed ? 2 : 0),
                       .returnOverhead = uint16_t(timed ? 3 : 0),
                       .userEventOverhead = uint16_t(timed ? 1 : 0)};
    testsupport::TraceModuleSpec app{.id = 2, .name = "app.exe", .date = "03041999", .time = "11:12:13"};
    // Every function of app is called in the script below. DescriptionUnits gives trace-file ids
    // only to called functions, while the composer writes every function of a module, so an
    // uncalled function would make the two byte streams differ.
    app.functions.push_back({1, "main", 0x800, 0x40, 0, 0, 1, 10, 0, 1, 0x1000});
    app.functions.push_back({2, "Shape::area", 0x800, 0x20, 0, 1, 1, 20, 0, 1, 0x1040});
    app.functions.push_back({7, "para-1", 0xC00, 0x10, 0, 0, 2, 30, 0, 2, 0x10});
    // Compile units list their functions by id: 1 and 2 in app.cpp, 7 in para.cbl.
    app.compileUnits.push_back({1, "app.cpp", {1, 2}});
    app.compileUnits.push_back({2, "para.cbl", {7}});
    // lib.dll has no functions, so DescriptionUnits reports it without a trace-file id.
    d.modules = {app, {.id = 5, .name = "lib.dll"}};
    // User events are numbered from 1 by position: DescriptionUnits::userEvent(id) reads
    // userEvents[id - 1], so "start" is 1 and "stop" is 2.
    d.userEvents = {"start", "stop"};
    d.classes = {{1, "Shape", 0, 0, 0, {}, {}}};
    d.sourceFiles = {{1, "app.cpp"}, {2, "para.cbl"}};
    // When timed, the return on thread 1 after the switch back needs more than two bytes of delta;
    // when untimed it is 0.
    const uint64_t big = timed ? 0x12345678ULL : 0;
    // Calls and returns nest per thread. Thread 1 calls main and Shape::area and returns both.
    // Thread 2 calls para-1 and Shape::area and returns Shape::area; its last step returns para-1
    // with a delta above 16 bits.
    d.script = {
        TraceStep::call(1, 0),  TraceStep::user(1, 4),   TraceStep::call(2, 9), TraceStep::create(2, 0x7F0000, 0x10000),
        TraceStep::switchTo(2), TraceStep::call(7, 300), TraceStep::call(2, 1), TraceStep::ret(0x100),
        TraceStep::switchTo(1), TraceStep::ret(big),     TraceStep::user(2, 2), TraceStep::ret(5),
        TraceStep::switchTo(2), TraceStep::ret(70000)};
    if (timed) {
        // 5 bytes of monitor time: the prefixed form, and a monitor overhead
        // that wraps in its 32-bit field.
        d.script.insert(d.script.begin() + 3, TraceStep::markers(20, 0x123456789AULL));
        // A trailing pair after the last return, with 0 ticks before the monitor and 3 in it.
        d.script.push_back(TraceStep::markers(0, 3));
    }
    // finish() ends the program at the last event's time plus this delta.
    d.programEndDelta = timed ? 17 : 0;
    return d;
}

// Each variant is written through the writer and composed from the same description. Sections are
// compared first so that a failure names the section; then the whole file is compared.
TEST(WriterAndComposer, SameScriptAndUnitsGiveTheSameBytesSectionBySection) {
    for (bool timed : {true, false}) {
        const TraceDescription d = sample(timed);
        WrittenTrace t(timed ? "cross_timed" : "cross_untimed", d);
        const Bytes written = t.write();
        const testsupport::ComposedTrace composed = testsupport::composeTrace(d);
        for (const auto& section : composed.sections) {
            // sectionBytes gives an empty vector for a missing section, so a section the writer
            // left out fails here against the composer's bytes.
            EXPECT_EQ(sectionBytes(written, section.name), sectionBytes(composed.bytes, section.name))
                << section.name << (timed ? " timed" : " untimed");
        }
        // The whole-file check also covers the header, the section table and any bytes between
        // sections.
        EXPECT_EQ(written, composed.bytes) << (timed ? "timed" : "untimed");
    }
}

// ---- round trips through the model's cursor ----------------------------------------

struct Expected {
    kxTraceEvent::EventType type;
    uint16_t id;  // function of a call or return, user event
    int32_t thread;
    // The delta the cursor must report, including the ticks before any monitor pairs that came
    // since the previous event.
    uint64_t delta;
};

// A random script of nested calls on three threads with the deltas and ids
// at the edges of their encodings, and what the cursor must show for it.
TraceDescription randomScript(bool timed, uint32_t seed, std::vector<Expected>& expected) {
    // Ids on either side of 0x1000, 0x2000 and 0x8000.
    static const uint16_t functions[] = {1, 2, 0xFFF, 0x1000, 0x1FFF, 0x2000, 0x7FFF, 0x8000};
    static const uint16_t userEvents[] = {1, 0xFFF, 0x1000, 0x3FFF, 0x4000};
    // Values on either side of 1-, 2-, 4-, 5- and 7-byte widths, plus small values.
    static const uint64_t deltas[] = {0,
                                      1,
                                      0xFF,
                                      0x100,
                                      0xFFFF,
                                      0x10000,
                                      0xFFFFFFFF,
                                      0x100000000,
                                      0xFFFFFFFFFF,
                                      0x10000000000,
                                      1ULL << 48,
                                      (1ULL << 56) - 1,
                                      1ULL << 56,
                                      3,
                                      70};
    TraceDescription d;
    d.timed = timed;
    testsupport::TraceModuleSpec m;
    m.id = 1;
    m.name = "app.exe";
    for (uint16_t id : functions) m.functions.push_back({id, testsupport::numberedName("f", id)});
    d.modules = {m};
    // All 0x4000 user events are registered so that every id in userEvents resolves, since
    // userEvent(id) indexes id - 1.
    for (uint32_t id = 1; id <= 0x4000; ++id) d.userEvents.push_back(testsupport::numberedName("u", id));

    std::mt19937 random(seed);
    // One call stack per thread, indexed by thread - 1. A return is only scripted on a thread with
    // an open call, and its expected id is the top of that stack.
    std::vector<std::vector<uint16_t>> stacks(3);
    int32_t thread = 1;
    uint64_t total = 0;
    // Only the first delta of a monitor pair is carried forward; the ticks inside the monitor (the
    // second delta) reach no expected event.
    uint64_t pendingMarkerTicks = 0;
    // Adds and clears the carried ticks. For example, markers(5, 9) followed by user(1, 2) gives
    // the user event an expected delta of 7.
    auto withMarkers = [&pendingMarkerTicks](uint64_t delta) {
        const uint64_t sum = delta + pendingMarkerTicks;
        pendingMarkerTicks = 0;
        return sum;
    };
    // Untimed scripts draw no delta, so the same seed gives a different script per variant. A draw
    // that would push the running total past 2^62 is replaced by one below 300, keeping the played
    // clock bounded.
    auto delta = [&]() -> uint64_t {
        if (!timed) return 0;
        uint64_t value = deltas[random() % std::size(deltas)];
        if (total + value > (1ULL << 62)) value = random() % 300;
        total += value;
        return value;
    };
    // Switches, creates and monitor pairs add steps but no Expected entry, so the script usually
    // has more than 3000 steps.
    while (expected.size() < 3000) {
        const uint32_t r = random() % 100;
        auto& stack = stacks[static_cast<size_t>(thread - 1)];
        // Out of 100: 0–4 switch threads, 5–6 create a thread, 7–9 add monitor pairs (these fall
        // through to user events when untimed or before the first event), 10–17 user events, 18–59
        // calls while the stack is under 40, and the rest returns. A draw that fits no branch adds
        // nothing.
        if (r < 5) {
            thread = static_cast<int32_t>(random() % 3) + 1;
            d.script.push_back(TraceStep::switchTo(static_cast<uint32_t>(thread)));
        } else if (r < 7) {
            d.script.push_back(TraceStep::create(random() % 3 + 1, random(), random()));
        } else if (r < 10 && timed && !expected.empty()) {
            d.script.push_back(TraceStep::markers(delta(), delta()));
            // The model hands the ticks before the monitor to the next event.
            pendingMarkerTicks += d.script.back().delta;
        } else if (r < 18) {
            const uint16_t id = userEvents[random() % std::size(userEvents)];
            d.script.push_back(TraceStep::user(id, delta()));
            expected.push_back({kxTraceEvent::UserEvent, id, thread, withMarkers(d.script.back().delta)});
        } else if (r < 60 && stack.size() < 40) {
            const uint16_t id = functions[random() % std::size(functions)];
            d.script.push_back(TraceStep::call(id, delta()));
            stack.push_back(id);
            expected.push_back({kxTraceEvent::FunctionCall, id, thread, withMarkers(d.script.back().delta)});
        } else if (!stack.empty()) {
            d.script.push_back(TraceStep::ret(delta()));
            expected.push_back(
                {kxTraceEvent::FunctionReturn, stack.back(), thread, withMarkers(d.script.back().delta)});
            stack.pop_back();
        }
    }
    expected.front().delta = 0;  // the first record of a trace carries none
    return d;
}

TEST(WriterRoundTrip, RandomScriptsReadBackThroughTheCursor) {
    for (bool timed : {true, false}) {
        for (uint32_t seed : {1u, 2u}) {
            std::vector<Expected> expected;
            const TraceDescription d = randomScript(timed, seed, expected);
            // One timed file stays for qvdump's accounting checks.
            std::filesystem::create_directories("writer-files");
            // Up to 8 threads. Only the timed file with seed 1 is kept.
            WrittenTrace t(std::string("roundtrip_") + (timed ? "timed" : "untimed") + std::to_string(seed), d, 8,
                           timed && seed == 1);
            t.start();
            // The first event is at tick 1; each later one adds its delta.
            t.play(1);
            t.finish();
            kxTraceFile trace(t.path());
            // The count matches the calls, returns and user events alone.
            ASSERT_EQ(trace.getNumberOfEvents(), expected.size());
            std::unique_ptr<kxEventFilter> filter(trace.createBaseEventFilter());
            kxTraceEventCursor cursor(trace, *filter);
            size_t i = 0;
            for (bool ok = cursor.setToFirst(); ok && i < expected.size(); ok = cursor.setToNext()) {
                kxTraceEvent* e = cursor.event();
                // Switches, creates and monitor events are skipped. eventNumber must still equal
                // i, so they do not advance the cursor's numbering.
                if (e->eventType() > kxTraceEvent::UserEvent) continue;
                const Expected& x = expected[i++];
                const std::string where = (timed ? "timed " : "untimed ") + std::to_string(i);
                ASSERT_EQ(cursor.eventNumber(), i) << where;
                ASSERT_EQ(e->eventType(), x.type) << where;
                // Calls, returns and user events are all read through this class for their thread
                // and delta.
                const auto* timedEvent = static_cast<kxTimedExternalTraceEvent*>(e);
                EXPECT_EQ(timedEvent->threadNumber(), x.thread) << where;
                EXPECT_EQ(timedEvent->deltaTime(), x.delta) << where;
                if (x.type == kxTraceEvent::FunctionCall) {
                    EXPECT_EQ(static_cast<kxFunctionCallEvent*>(e)->functionId(), x.id) << where;
                } else if (x.type == kxTraceEvent::FunctionReturn) {
                    EXPECT_EQ(static_cast<kxFunctionReturnEvent*>(e)->functionId(), x.id) << where;
                } else {
                    // User events are checked by text, which the description built with
                    // numberedName from the id.
                    EXPECT_EQ(static_cast<kxUserEvent*>(e)->string(), testsupport::numberedName("u", x.id)) << where;
                }
            }
            EXPECT_EQ(i, expected.size());
            // One checkpoint plus one per full 1024 events: 3000 events give 1 + 2 = 3.
            ASSERT_EQ(trace.getCheckpointSection().getCheckpointTable().size(), 1 + expected.size() / 1024);
            // Event numbers start at 1, so event 2049 is expected[2048], the first event past 2 ×
            // 1024.
            ASSERT_TRUE(cursor.setToEvent(2049));
            EXPECT_EQ(cursor.eventNumber(), 2049u);
            EXPECT_EQ(cursor.event()->eventType(), expected[2048].type);
        }
    }
}

// ---- whole files ---------------------------------------------------------------------------

Format::TINFOSection infoOf(const Bytes& file) {
    // The read's result is not checked; callers compare the returned fields directly.
    Format::TINFOSection info;
    const Bytes bytes = sectionBytes(file, "TINFO");
    platform::bytes::ByteReader r(bytes);
    Format::TINFOSection::read(r, info);
    return info;
}

// Each case starts from the timed sample, edits it, sets the wrap flag, writes a kept file (with
// summary data only if asked), and checks both the raw bytes and the model's view of the file.
TEST(WriterFiles, WholeFilesOpenInTheModel) {
    struct Case {
        const char* name;
        std::function<void(TraceDescription&)> edit;
        bool summaryOnly;
        bool wrapped;
        std::function<void(const Bytes&, kxTraceFile&)> check;
    };
    const auto none = [](TraceDescription&) {};
    const Case cases[] = {
        {"empty",
         [](TraceDescription& d) {
             // app loses its script, functions and compile units; lib.dll already has none.
             d.script.clear();
             d.modules[0].functions.clear();
             d.modules[0].compileUnits.clear();
         },
         false, false,
         [](const Bytes& file, kxTraceFile& trace) {
             Format::THeader header;
             std::vector<Format::TSectionTableEntry> table;
             ASSERT_TRUE(Format::readHeaderAndTable(file, header, table));
             // The second section table entry is empty, at the same offset 190 that the checkpoint
             // records below.
             EXPECT_EQ(table[1]._offset, 190u);
             EXPECT_EQ(table[1]._length, 0u);
             EXPECT_EQ(infoOf(file)._ticksAtLastEvent, 0);
             EXPECT_EQ(infoOf(file)._ticksAtProgramEnd, 0);
             // Count 1; not used, size 36, both clocks 0, offset 190, thread 1, no stacks.
             const Bytes oneCheckpoint = {1, 0, 0, 0, 0, 0, 0, 0, 36,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 190, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
             EXPECT_EQ(sectionBytes(file, "TCHECK"), oneCheckpoint);
             EXPECT_EQ(sectionBytes(file, "TSUM"), (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
             EXPECT_EQ(trace.getNumberOfEvents(), 0u);
         }},
        {"summary_only", none, true, false,
         [](const Bytes& file, kxTraceFile& trace) {
             // Summary-only files have an empty TRACE section but still carry per-function data in
             // TSUM.
             EXPECT_TRUE(sectionBytes(file, "TRACE").empty());
             EXPECT_EQ(trace.getNumberOfEvents(), 0u);
             // The monitor overhead is the low 32 bits of the first pair's second delta,
             // 0x123456789A → 0x3456789A, plus 3 from the trailing pair.
             EXPECT_EQ(infoOf(file)._monitorCallOverhead, 0x3456789D);
             EXPECT_GT(sectionBytes(file, "TSUM").size(), 40u);
         }},
        {"comment", [](TraceDescription& d) { d.comment = std::string(100, 'c'); }, false, false,
         [](const Bytes& file, kxTraceFile&) { EXPECT_EQ(infoOf(file).comment(), std::string(63, 'c')); }},
        {"threads_0_and_3",
         [](TraceDescription& d) {
             // play subtracts one from script threads, so the writer sees threads 0 and 3.
             d.script = {TraceStep::call(1, 0), TraceStep::call(2, 1), TraceStep::switchTo(4), TraceStep::call(7, 1),
                         TraceStep::ret(1),     TraceStep::call(2, 1), TraceStep::switchTo(1), TraceStep::ret(1)};
         },
         false, false,
         [](const Bytes& file, kxTraceFile&) {
             const Format::TINFOSection info = infoOf(file);
             EXPECT_EQ(info._numberOfThreads, 2u);
             EXPECT_EQ(info._maxThreadNumber, 4u);
             const Bytes tinfo = sectionBytes(file, "TINFO");
             // Compares the last eight bytes of TINFO, from offset 230 on.
             EXPECT_EQ(Bytes(tinfo.begin() + 230, tinfo.end()), (Bytes{2, 0, 0, 0, 0, 0, 1, 0}));
         }},
        {"wrapped", none, false, true,
         [](const Bytes& file, kxTraceFile&) {
             // A reported buffer wrap sets the header's flags byte to 1.
             EXPECT_EQ(file.at(Format::THeader::kFlagsOffset), 1u);
             // The source-file entry: eight name bytes, no NUL.
             const size_t entry = Format::kSectionTableOffset + 8 * Format::TSectionTableEntry::kSize;
             EXPECT_EQ(std::string(file.begin() + entry, file.begin() + entry + 8), "TSRCFILE");
         }},
        {"long_call",
         [](TraceDescription& d) {
             // The inner return comes 0x80000010 ticks after its call, more than INT32_MAX.
             d.script = {TraceStep::call(1, 0), TraceStep::call(2, 5), TraceStep::ret(0x80000010), TraceStep::ret(1)};
         },
         false, false,
         [](const Bytes& file, kxTraceFile&) {
             // Module 2 with three functions; function 1 on thread 0, then
             // function 2, whose one call took 2^31 ticks less its overheads.
             const Bytes tsum = sectionBytes(file, "TSUM");
             // 8 + 8 + 40 + 8 = 64 is the offset of function 2's record, whose id is checked
             // first.
             const size_t function2 = 8 + 8 + 40 + 8;
             ASSERT_GE(tsum.size(), function2 + 8 + 40);
             EXPECT_EQ(platform::bytes::loadU32(tsum.data() + function2), 2u);
             // Both 32-bit values past the record's id are expected to hold INT32_MAX.
             EXPECT_EQ(platform::bytes::loadI32(tsum.data() + function2 + 8 + 24), 0x7FFFFFFF);
             EXPECT_EQ(platform::bytes::loadI32(tsum.data() + function2 + 8 + 28), 0x7FFFFFFF);
         }},
    };
    // Every case is kept, so the directory must exist before the files are written.
    std::filesystem::create_directories("writer-files");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceDescription d = sample(true);
        c.edit(d);
        WrittenTrace t(c.name, d, 8, true);
        // Set after the constructor, which copies the description into the buffer, and before
        // anything is written.
        t.buffer().wrapped = c.wrapped;
        t.start(c.summaryOnly);
        t.play();
        t.finish();
        const Bytes file = readFile(t.path());
        kxTraceFile trace(t.path());
        c.check(file, trace);
    }
}

}  // namespace
