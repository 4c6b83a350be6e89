/*
 * Checks the text written by the trace-event dumps and the buffer dump. LogCapture routes trace
 * output into a RecordingTrace and installs fake locale separators, reloading kxLocale so that the
 * dumps format numbers with them. Each test then picks out a line by some text it contains and
 * splits that line into words. Event sequences are built as raw 32-bit words in a vector, buffer
 * dumps run over BufferFixture's block, and the last test checks that nothing is logged with every
 * debug switch off.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "buffer_fixture.hpp"
#include "kxlocale.hpp"
#include "testsupport/foundation_doubles.hpp"
#include "tgdebug.hpp"

namespace {

using generatortest::BufferFixture;
namespace bytes = platform::bytes;

struct LogCapture {
    // Reloading on construction makes the dumps group digits with the fake "," separator, so
    // 1000000 prints as 1,000,000.
    LogCapture() { kxLocale::reload(); }
    ~LogCapture() { kxLocale::reload(); }
    testsupport::RecordingTrace trace;
    testsupport::ScopedTrace scopedTrace{trace};
    testsupport::FakeLocaleSeparators separators{".", ","};
    testsupport::ScopedLocaleSeparators scopedSeparators{separators};

    // The line that contains the text, or "" when none does.
    std::string lineWith(const std::string& text) const {
        // Example: in "a\nxyz\n", the text "y" is found at 3 and the newlines at 1 and 5, giving
        // substr(2, 3) = "xyz". With no newline before, start is npos and end − npos − 1 wraps to
        // end, so the line starts at 0.
        const size_t at = trace.written.find(text);
        if (at == std::string::npos) return "";
        const size_t start = trace.written.rfind('\n', at);
        const size_t end = trace.written.find('\n', at);
        return trace.written.substr(start == std::string::npos ? 0 : start + 1,
                                    end == std::string::npos ? std::string::npos : end - start - 1);
    }
    // The line's blank-separated words.
    std::vector<std::string> wordsOf(const std::string& text) const {
        std::vector<std::string> words;
        std::string line = lineWith(text), word;
        // The appended blank flushes the last word, and runs of blanks yield no empty words.
        for (char ch : line + " ") {
            if (ch == ' ') {
                if (!word.empty()) words.push_back(word);
                word.clear();
            } else {
                word += ch;
            }
        }
        return words;
    }
};

void appendRecord(std::vector<uint8_t>& area, std::vector<uint32_t> words) {
    for (uint32_t word : words) {
        // Each word grows the area by 4 bytes and is stored in the new slot at the end.
        area.resize(area.size() + 4);
        bytes::storeU32(area.data() + area.size() - 4, word);
    }
}

// The call record holds its ID, the address and one 8-byte timestamp, plus a second timestamp when
// two are kept. The length function's data is therefore 8 bytes per timestamp, 0x8 or 0x10. The
// return's delta is 1,002,500 − 1,000,000 = 2,500. Its second timestamp, 4,000, is below the
// call's 5,000, so no second delta is printed. The thread switch carries no timestamps.
TEST(GeneratorDumps, TraceEventTableWithOneAndTwoTimestamps) {
    for (uint32_t stamps : {1u, 2u}) {
        SCOPED_TRACE(stamps);
        // A call at 1,000,000 ticks, a thread switch, a return 2,500 ticks later.
        std::vector<uint8_t> area;
        appendRecord(area, {tgTraceEvent::kFunctionCall, 0x00401005, 1000000, 0});
        if (stamps == 2) appendRecord(area, {5000, 0});
        appendRecord(area, {tgTraceEvent::kThreadSwitch, 2});
        appendRecord(area, {tgTraceEvent::kFunctionReturn, 1002500, 0});
        if (stamps == 2) appendRecord(area, {4000, 0});  // earlier than the call's: no delta
        const tgSequenceOfTraceEvents sequence(area.data(), area.size(), stamps);

        LogCapture log;
        sequence.dump(tgSequenceOfTraceEvents::kStandard);
        EXPECT_NE(log.lineWith("Trace Event Dump"), "");
        EXPECT_NE(log.lineWith("End of Trace Event Dump"), "");
        EXPECT_EQ(log.lineWith("Sequence length: "), "Sequence length: " + std::to_string(area.size()) + " bytes");
        EXPECT_EQ(log.lineWith("Data for length function: "),
                  std::string("Data for length function: ") + (stamps == 1 ? "0x00000008" : "0x00000010"));
        const std::vector<std::string> heading = log.wordsOf("Event#");
        std::vector<std::string> expectedHeading = {"Event#", "Address", "Event", "ID",        "Parm", "1",     "Parm",
                                                    "2",      "Parm",    "3",     "Timestamp", "1",    "Delta", "1"};
        if (stamps == 2) expectedHeading.insert(expectedHeading.end(), {"Timestamp", "2", "Delta", "2"});
        EXPECT_EQ(heading, expectedHeading);

        std::vector<std::string> call = log.wordsOf("kFunctionCall");
        ASSERT_GE(call.size(), 4u);
        EXPECT_EQ(call[0], "1");
        call.erase(call.begin() + 1);  // the host address
        std::vector<std::string> expectedCall = {"1", "kFunctionCall", "0x00401005", "1,000,000"};
        if (stamps == 2) expectedCall.push_back("5,000");
        EXPECT_EQ(call, expectedCall);
        std::vector<std::string> threadSwitch = log.wordsOf("kThreadSwitch");
        threadSwitch.erase(threadSwitch.begin() + 1);
        EXPECT_EQ(threadSwitch, (std::vector<std::string>{"2", "kThreadSwitch", "0x00000002"}));
        std::vector<std::string> ret = log.wordsOf("kFunctionReturn");
        ret.erase(ret.begin() + 1);
        std::vector<std::string> expectedReturn = {"3", "kFunctionReturn", "1,002,500", "2,500"};
        if (stamps == 2) expectedReturn.push_back("4,000");
        EXPECT_EQ(ret, expectedReturn);

        LogCapture hex;
        sequence.dump(tgSequenceOfTraceEvents::kHex);
        EXPECT_NE(hex.lineWith("Hex String"), "");
        std::vector<std::string> hexCall = hex.wordsOf("kFunctionCall");
        // The hex form shows each word: 000F4240 is 1,000,000 and 00001388 is 5,000, and the
        // leading 00000000 is kFunctionCall's ID.
        std::vector<std::string> expectedHex = {"1", "kFunctionCall", "00000000", "00401005", "000F4240", "00000000"};
        if (stamps == 2) expectedHex.insert(expectedHex.end(), {"00001388", "00000000"});
        hexCall.erase(hexCall.begin() + 1);
        EXPECT_EQ(hexCall, expectedHex);
    }
}

TEST(GeneratorDumps, DeltasSpanTheWholeCounterRange) {
    // The counter's lowest value, then its highest: a difference of 2^64 - 1.
    std::vector<uint8_t> area;
    // The high word 0x80000000 with low word 0 is the lowest count, and 0x7FFFFFFF with 0xFFFFFFFF
    // is the highest. The delta must print in full, with grouping.
    appendRecord(area, {tgTraceEvent::kFunctionReturn, 0, 0x80000000});
    appendRecord(area, {tgTraceEvent::kFunctionReturn, 0xFFFFFFFF, 0x7FFFFFFF});
    const tgSequenceOfTraceEvents sequence(area.data(), area.size(), 1);
    LogCapture log;
    sequence.dump(tgSequenceOfTraceEvents::kStandard);
    EXPECT_NE(log.lineWith("18,446,744,073,709,551,615"), "");
}

// The default block has 16 threads, so the thread data array is 16 × 32 = 512 bytes. With no event
// logged yet, the last thread is 0xFFFFFFFF, printed as 4294967295. File names are listed from
// offset 0 up to the next-name offset, 12.
TEST(GeneratorDumps, BufferDumpListsTheHeaderAndTheFileNames) {
    BufferFixture f;
    f.buffer.allocate();
    std::memcpy(f.buffer.traceBuffer() + TGBUF_FILE_NAME_BUFFER, "a.txt\0b.dat", 12);
    f.setHeader(TGBUF_NEXT_FILE_NAME, 12);
    f.setHeader(TGBUF_CALL_OVERHEAD, 1234);
    f.setHeader(TGBUF_TRACED_PROCESS_ID, 0x1F0);

    LogCapture log;
    f.buffer.dump("after loading");
    EXPECT_NE(log.lineWith("Dump of Shared Trace Buffer - after loading"), "");
    EXPECT_EQ(log.lineWith("Size of TTraceBuffer"), "Size of TTraceBuffer struct: 1120 bytes");
    EXPECT_EQ(log.lineWith("Call tracing"), "Call tracing overhead:   1234 ticks");
    EXPECT_EQ(log.lineWith("Size of thread data"), "Size of thread data array: 512 bytes");
    EXPECT_EQ(log.lineWith("Max thread number"), "Max thread number (1-based): 16");
    EXPECT_EQ(log.lineWith("Last event thread"), "Last event thread number (0-based): 4294967295");
    EXPECT_EQ(log.lineWith("Flags: "), "Flags: 0x00000003");
    EXPECT_EQ(log.lineWith("Traced process ID: "), "Traced process ID: 0x000001F0");
    EXPECT_EQ(log.wordsOf("a.txt"), (std::vector<std::string>{"0", "a.txt"}));
    EXPECT_EQ(log.wordsOf("b.dat"), (std::vector<std::string>{"6", "b.dat"}));
    EXPECT_NE(log.lineWith("End Dump of Shared Trace Buffer"), "");

    // A damaged end offset and a name without its NUL stay inside the buffer.
    std::memset(f.buffer.traceBuffer() + TGBUF_FILE_NAME_BUFFER + 12, 'z', 1012);
    // With 0xFFFFFFF0 as the end and 'z' filling offsets 12 to 1023, the dump still lists the run
    // at offset 12 and reads nothing past the 1024 bytes.
    f.setHeader(TGBUF_NEXT_FILE_NAME, 0xFFFFFFF0);
    LogCapture damaged;
    f.buffer.dump("");
    EXPECT_EQ(damaged.wordsOf("b.dat"), (std::vector<std::string>{"6", "b.dat"}));
    EXPECT_EQ(damaged.wordsOf("zzz").at(0), "12");

    // Without a block, the dump prints a zero address and skips the header lines.
    f.buffer.freeMem();
    LogCapture none;
    f.buffer.dump("");
    EXPECT_EQ(none.lineWith("Address: "), "Address: 0x00000000");
    EXPECT_EQ(none.lineWith("Call tracing"), "");
}

TEST(GeneratorDumps, NothingIsLoggedWithEverySwitchOff) {
    // Every debug switch stays off for the whole test while each logging path runs: adding events,
    // adjusting overheads, walking and naming events, reallocating and releasing. The recording
    // trace must stay empty.
    std::vector<std::unique_ptr<tgDebug::ScopedSwitch>> off;
    for (int s = 0; s < tgDebug::kNumberOfSwitches; ++s)
        off.push_back(std::make_unique<tgDebug::ScopedSwitch>(static_cast<tgDebug::TSwitch>(s), false));
    LogCapture log;
    BufferFixture f;
    f.buffer.allocate();
    f.setEventBytes(0);
    TLargestTraceEvent record;
    f.buffer.addTraceEvent(tgTraceEvent(record.bytes, tgMonitorCallTraceEvent::initialize(record, {1, 0})));
    f.buffer.addTraceEvent(tgTraceEvent(record.bytes, tgMonitorReturnTraceEvent::initialize(record)));
    f.buffer.adjustOverheadTimes();
    const tgSequenceOfTraceEvents sequence = f.buffer.sequenceOfTraceEvents();
    tgSequenceOfStructsCursor cursor(sequence);
    for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext())
        (void)tgSequenceOfTraceEvents::eventAt(cursor).eventIdAsString();
    f.buffer.reallocate(tgTraceBufferSettings(), true, 42);
    f.buffer.freeMem();
    EXPECT_EQ(log.trace.written, "");
}

}  // namespace
