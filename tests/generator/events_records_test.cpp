/*
 * Tests the trace-event record formats. They cover how long each kind is for a given number of
 * timestamps, how a cursor walks a sequence and stops on damaged bytes, and which typed views
 * check the event kind. They also cover what the accessors read from fixed fields and timestamps
 * and what the builders write. Records are assembled word by word with append. The thread-number
 * types at the end convert between 1-based and 0-based numbering and carry a null value.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/bytes.hpp"
#include "platform/exception.hpp"
#include "testsupport/foundation_doubles.hpp"
#include "tgtrcevt.hpp"

namespace {

namespace bytes = platform::bytes;

// Appends a record: the identifier, the words of its fixed part and n
// timestamps (low word 2 x i + 1, high word i for timestamp i from 1).
void append(std::vector<uint8_t>& area, uint32_t id, std::vector<uint32_t> words, uint32_t timestamps) {
    bytes::ByteWriter w;
    w.putU32(id);
    for (uint32_t word : words) w.putU32(word);
    // With this pattern, timestamp 1 reads as (1 << 32) + 3 and timestamp 2 has low word 5.
    for (uint32_t i = 1; i <= timestamps; ++i) w.putU32(2 * i + 1).putU32(i);
    area.insert(area.end(), w.bytes().begin(), w.bytes().end());
}

std::vector<uint32_t> fixedWords(uint32_t id) {
    // Fills the kind's fixed part after its ID with one pattern word. Since id % 15 + 1 runs from
    // 1 to 15, the word is never zero; a 12-byte fixed part gives 2 words.
    return std::vector<uint32_t>(tgTraceEvent::lengthWithoutTimestamps(id) / 4 - 1, 0x11111111u * (id % 15 + 1));
}

// A record's length is its fixed part plus 8 bytes per timestamp where the kind has them. A call
// is 8 + 2 × 8 = 24, a use-handle 12 + 16 = 28 and a user event 8 + 8 = 16. A thread create stays
// 16 and a thread switch 8, because mayHaveTimestamps is false for them and no stamps are
// appended.
TEST(GeneratorTraceEvents, EveryKindWalksWithTheLengthOfItsTimestamps) {
    struct Case {
        uint32_t id;
        uint32_t stamps;
        size_t length;
    };
    const Case cases[] = {
        {tgTraceEvent::kFunctionCall, 2, 24},  {tgTraceEvent::kThreadCreate, 2, 16},
        {tgTraceEvent::kUseHandle, 2, 28},     {tgTraceEvent::kParagraphEntry, 2, 28},
        {tgTraceEvent::kFunctionReturn, 0, 4}, {tgTraceEvent::kFunctionReturn, 1, 12},
        {tgTraceEvent::kDefineHandle, 1, 12},  {tgTraceEvent::kThreadSwitch, 2, 8},
        {tgTraceEvent::kUserEvent, 1, 16},     {tgTraceEvent::kMultipleReturn, 0, 8},
    };
    for (const Case& c : cases) {
        // Each kind between two returns, so that the walk must step over it exactly.
        std::vector<uint8_t> area;
        append(area, tgTraceEvent::kFunctionReturn, {}, c.stamps);
        append(area, c.id, fixedWords(c.id), tgTraceEvent::mayHaveTimestamps(c.id) ? c.stamps : 0);
        append(area, tgTraceEvent::kFunctionReturn, {}, c.stamps);
        tgSequenceOfTraceEvents sequence(area.data(), area.size(), c.stamps);
        tgSequenceOfStructsCursor cursor(sequence);
        std::vector<size_t> lengths;
        for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) lengths.push_back(cursor.elementLength());
        // A return is its 4-byte ID plus 8 bytes per timestamp.
        const size_t returnLength = 4 + 8 * c.stamps;
        EXPECT_EQ(lengths, (std::vector<size_t>{returnLength, c.length, returnLength})) << c.id << "/" << c.stamps;
        EXPECT_EQ(tgTraceEvent::lengthOfEvent(c.id, c.stamps), c.length);

        // Steps to the middle record to check its kind and its timestamp count.
        cursor.setToFirst();
        cursor.setToNext();
        const tgTraceEvent event = tgSequenceOfTraceEvents::eventAt(cursor);
        EXPECT_EQ(event.eventId(), c.id);
        EXPECT_EQ(event.numberOfTimestamps(), tgTraceEvent::mayHaveTimestamps(c.id) ? c.stamps : 0u);
    }
}

// Each damaged area must raise an IException during the walk. The cases are a call whose timestamp
// lacks its last byte, an ID of 14 that names no kind, and 2 stray bytes after a complete return.
TEST(GeneratorTraceEvents, DamagedSequencesStopTheWalkInsideTheirBytes) {
    struct Case {
        const char* what;
        std::vector<uint8_t> area;
    };
    std::vector<uint8_t> crossing;
    append(crossing, tgTraceEvent::kFunctionCall, {0x401005}, 1);
    crossing.resize(crossing.size() - 1);  // the timestamp's last byte is missing
    std::vector<uint8_t> unknown;
    append(unknown, 14, {}, 0);
    std::vector<uint8_t> shortTail;
    append(shortTail, tgTraceEvent::kFunctionReturn, {}, 0);
    shortTail.insert(shortTail.end(), {1, 0});
    const Case cases[] = {{"crossing", crossing}, {"unknown id", unknown}, {"tail of 2 bytes", shortTail}};
    for (const Case& c : cases) {
        // A copy of exactly the bytes, so that the sanitizers see any read past them.
        std::vector<uint8_t> exact(c.area);
        tgSequenceOfTraceEvents sequence(exact.data(), exact.size(), 1);
        tgSequenceOfStructsCursor cursor(sequence);
        auto walk = [&] {
            for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext())
                (void)tgSequenceOfTraceEvents::eventAt(cursor);
        };
        EXPECT_THROW(walk(), IException) << c.what;
    }
    // An empty sequence gives a cursor that is invalid at once; reading or stepping it throws
    // IInvalidRequest.
    tgSequenceOfTraceEvents empty(nullptr, 0, 0);
    tgSequenceOfStructsCursor cursor(empty);
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(cursor.isValid());
    EXPECT_THROW(cursor.elementAddress(), IInvalidRequest);
    EXPECT_THROW(cursor.setToNext(), IInvalidRequest);
}

// Typed views check the event ID and throw IInvalidParameter with the failed condition in the
// text. The three handle views accept any kind. stringAddress reads the user event's first word
// after the ID.
TEST(GeneratorTraceEvents, ViewsCheckTheirKindExceptTheHandleViews) {
    std::vector<uint8_t> user;
    append(user, tgTraceEvent::kUserEvent, {0x402000}, 1);
    const tgTraceEvent event(user.data(), user.size());
    try {
        tgFunctionCallTraceEvent call(event);
        FAIL() << "a user event taken as a call";
    } catch (const IInvalidParameter& e) {
        EXPECT_NE(std::string(e.text()).find("this->eventId() == tgTraceEvent::kFunctionCall"), std::string::npos);
    }
    EXPECT_THROW(tgThreadSwitchTraceEvent{event}, IInvalidParameter);
    EXPECT_THROW(tgMonitorReturnTraceEvent(user.data(), user.size()), IInvalidParameter);
    EXPECT_NO_THROW(tgDefineHandleTraceEvent{event});
    EXPECT_NO_THROW(tgDuplicateHandleTraceEvent{event});
    EXPECT_NO_THROW(tgUseHandleTraceEvent{event});
    EXPECT_EQ(tgUserTraceEvent(event).stringAddress(), tgAddress(0x402000));

    // The view's bound is the longest record any kind may have.
    uint8_t record[29] = {};
    // A view of 28 bytes, the longest kind, is accepted and 29 is refused; a zero-length view has
    // no length to report.
    EXPECT_NO_THROW(tgTraceEvent(record, 28));
    EXPECT_THROW(tgTraceEvent(record, 29), IInvalidParameter);
    EXPECT_THROW(tgTraceEvent(record, 0).length(), IInvalidRequest);
}

TEST(GeneratorTraceEvents, ParametersAndAccessorsReadTheirFields) {
    std::vector<uint8_t> area;
    append(area, tgTraceEvent::kUseHandle, {0x00401005, 0x44}, 1);
    const tgTraceEvent use(area.data(), area.size());
    // Parameters count from 1 to numberOfParameters, so 0 and 3 throw on this two-parameter
    // record.
    EXPECT_EQ(use.numberOfParameters(), 2u);
    EXPECT_EQ(use.parameter(1), 0x00401005u);
    EXPECT_EQ(use.parameter(2), 0x44u);
    EXPECT_THROW(use.parameter(3), IInvalidParameter);
    EXPECT_THROW(use.parameter(0), IInvalidParameter);
    EXPECT_EQ(tgUseHandleTraceEvent(use).callHookAddress(), tgAddress(0x00401000));
    EXPECT_EQ(tgUseHandleTraceEvent(use).fileHandle(), 0x44u);

    struct Case {
        uint32_t field;
        uint32_t hook;
    };
    // The hook address is the field minus 5 in 32-bit arithmetic: 0x00401005 gives 0x00401000, 3
    // wraps to 0xFFFFFFFE and 0 to 0xFFFFFFFB.
    for (const Case& c : {Case{0x00401005, 0x00401000}, Case{3, 0xFFFFFFFE}, Case{0, 0xFFFFFFFB}}) {
        std::vector<uint8_t> call;
        append(call, tgTraceEvent::kFunctionCall, {c.field}, 0);
        EXPECT_EQ(tgFunctionCallTraceEvent(tgTraceEvent(call.data(), call.size())).callHookAddress(),
                  tgAddress(c.hook));
    }

    std::vector<uint8_t> create;
    append(create, tgTraceEvent::kThreadCreate, {2, 0x0012FF00, 0x100000}, 0);
    const tgThreadCreateTraceEvent threadCreate(tgTraceEvent(create.data(), create.size()));
    EXPECT_EQ(threadCreate.threadNumber(), 2u);
    EXPECT_EQ(threadCreate.stackPointer(), tgAddress(0x0012FF00));
    EXPECT_EQ(threadCreate.stackSize(), 0x100000u);
    EXPECT_EQ(threadCreate.numberOfParameters(), 3u);

    std::vector<uint8_t> entry;
    append(entry, tgTraceEvent::kParagraphEntry, {0x00405000, 12}, 2);
    const tgParagraphEntryTraceEvent paragraph(tgTraceEvent(entry.data(), entry.size()));
    EXPECT_EQ(paragraph.paragraphAddress(), tgAddress(0x00405000));
    EXPECT_EQ(paragraph.paragraphNameOffset(), 12u);
    // By append's pattern, timestamp 2 has low word 5 and timestamp 1 is (1 << 32) + 3.
    EXPECT_EQ(paragraph.timestampAsSystemTickCount(2).LowPart, 5u);
    EXPECT_EQ(paragraph.timestampAsTickCount(1), (int64_t{1} << 32) + 3);
    // A record without timestamps has none to read.
    EXPECT_THROW(tgTraceEvent(create.data(), create.size()).timestampAsSystemTickCount(), IInvalidRequest);
}

TEST(GeneratorTraceEvents, NamesAndHexStrings) {
    struct Case {
        uint32_t id;
        const char* name;
    };
    // An ID with a name prints that name; 16 has none and prints as eight hex digits, 0x00000010.
    // The ID table has 14 rows.
    for (const Case& c : {Case{7, "kMonitorReturn"}, Case{6, "kMonitorEvent"}, Case{0, "kFunctionCall"},
                          Case{13, "kUserEvent"}, Case{16, "0x00000010"}}) {
        uint8_t record[4];
        bytes::storeU32(record, c.id);
        EXPECT_EQ(tgTraceEvent(record, 4).eventIdAsString(), c.name);
    }
    EXPECT_EQ(tgTraceEvent::buildTraceEventIdTable().numberOfRows(), 14u);

    uint8_t ret[12];
    bytes::storeU32(ret, tgTraceEvent::kFunctionReturn);
    bytes::storeU32(ret + 4, 2);
    bytes::storeU32(ret + 8, 1);
    // Each word prints as 8 hex digits followed by a blank: the return's ID 1, then the
    // timestamp's low word 2 and high word 1.
    EXPECT_EQ(tgTraceEvent(ret, 12).asHexString(), "00000001 00000002 00000001 ");
}

TEST(GeneratorTraceEvents, BuildersWriteTheMonitorsRecords) {
    TLargestTraceEvent record;
    // The bytes are preset to 0xAA so that any field a builder skips shows up, such as the exit's
    // name offset. Each builder returns the length it wrote. That is 16 for an exit, 12 for a
    // monitor call with one timestamp and 20 with two, where both timestamps hold the same time.
    // Asking for zero timestamps throws.
    std::fill(std::begin(record.bytes), std::end(record.bytes), 0xAA);
    const TSystemTickCount time{0x01020304, 5};
    ASSERT_EQ(tgParagraphExitTraceEvent::initialize(record, time), 16u);
    const tgParagraphExitTraceEvent exit(record.bytes, 16);
    EXPECT_EQ(exit.paragraphNameOffset(), 0xAAAAAAAAu);  // not written
    EXPECT_EQ(exit.timestampAsSystemTickCount().LowPart, 0x01020304u);
    EXPECT_EQ(exit.timestampAsSystemTickCount().HighPart, 5);

    ASSERT_EQ(tgMonitorCallTraceEvent::initialize(record, time), 12u);
    EXPECT_EQ(tgMonitorCallTraceEvent(record.bytes, 12).timestampAsTickCount(), (int64_t{5} << 32) + 0x01020304);
    ASSERT_EQ(tgMonitorCallTraceEvent::initialize(record, time, 2), 20u);
    const tgMonitorCallTraceEvent twice(record.bytes, 20);
    EXPECT_EQ(twice.numberOfTimestamps(), 2u);
    EXPECT_EQ(twice.timestampAsTickCount(2), twice.timestampAsTickCount(1));
    EXPECT_THROW(tgMonitorCallTraceEvent::initialize(record, time, 0), IInvalidParameter);

    testsupport::FakeClock clock;
    clock.ticks = 777;
    testsupport::ScopedClock scoped(clock);
    // The monitor return takes its time from the clock, here the fake clock set to 777.
    ASSERT_EQ(tgMonitorReturnTraceEvent::initialize(record), 12u);
    const tgMonitorReturnTraceEvent monitorReturn(record.bytes, 12);
    EXPECT_EQ(monitorReturn.timestampAsTickCount(), 777);
}

TEST(GeneratorThreadNumbers, OneBasedNeedsAtLeastOneAndConvertsToZeroBased) {
    // A 1-based number must be at least 1 and maps n to n − 1. Default construction and setToNull
    // both give null, and a null 1-based number converts to the 0-based null, all ones.
    EXPECT_THROW(tgThreadNumber1Based(0), IInvalidParameter);
    EXPECT_EQ(static_cast<uint32_t>(tgThreadNumber0Based(tgThreadNumber1Based(1))), 0u);
    tgThreadNumber1Based one;
    EXPECT_TRUE(one.isNull());
    one = tgThreadNumber1Based(4);
    one++;
    EXPECT_EQ(static_cast<uint32_t>(one), 5u);
    one.setToNull();
    EXPECT_TRUE(one.isNull());
    EXPECT_TRUE(tgThreadNumber0Based(tgThreadNumber1Based()).isNull());
    EXPECT_EQ(tgThreadNumber0Based::kNullThreadNumber, 0xFFFFFFFFu);
}

}  // namespace
