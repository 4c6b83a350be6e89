// The calls written for returns whose calls a wrap of the buffer lost.
#include "flush_fixture.hpp"

using namespace flushtest;

namespace {
// The short text of a call of the unknown function, which the flush writes for each return whose
// call the wrap lost.
const std::string kUnknown = "C " + tgFunction::unknownFunction().name();
}

class FlushWrap : public FlushFixture {
public:
    // Puts the records and runs the command handler's flush, as a flush request from the hooks
    // would. wrapOccurred only sets the header flag, which stays set for later flushes.
    void flush(const std::vector<Rec>& records) {
        put(records);
        commands.handleFlushCommand();
    }
    void wrapOccurred() { setFlag(TGBUF_FLAG_BUFFER_WRAP_OCCURRED); }
};

TEST_F(FlushWrap, TwoReturnsAndACallWithOneCallOpen) {
    start();
    // The first flush leaves A open. After the wrap, the two returns need two calls and A covers
    // one, so a single unknown call is written ahead of the records, after a switch to thread 0.
    flush({call(kFunctionA)});
    wrapOccurred();
    flush({ret(), ret(), call(kFunctionB)});
    // A later flush (the wrap flag stays) adds nothing: the return closes B.
    flush({ret()});
    EXPECT_EQ(written(), (std::vector<std::string>{"C A", "S 0", kUnknown, "R", "R", "C B", "R"}));
}

TEST_F(FlushWrap, TwoReturnsAndACallWithNoCallOpen) {
    start();
    wrapOccurred();
    // No call is open, so each of the two returns gets an unknown call.
    flush({ret(), ret(), call(kFunctionB)});
    EXPECT_EQ(written(), (std::vector<std::string>{"S 0", kUnknown, kUnknown, "R", "R", "C B"}));
}

TEST_F(FlushWrap, MultipleReturnCountsEachReturn) {
    start();
    wrapOccurred();
    // The multiple return counts as three returns and A's call covers one, which leaves two
    // unknown calls.
    flush({call(kFunctionA), multipleReturn(3)});
    EXPECT_EQ(written(), (std::vector<std::string>{"S 0", kUnknown, kUnknown, "C A", "R", "R", "R"}));
}

TEST_F(FlushWrap, TwoThreadsEachGetTheirCallsAndTheCurrentThreadComesBack) {
    start();
    wrapOccurred();
    // Thread 0 has one unmatched return and thread 1 has two. The unknown calls are written thread
    // by thread, then S 0 brings back the flush's starting thread before its records.
    flush({ret(), threadSwitch(1), ret(), ret(), call(kFunctionA), threadSwitch(0), call(kFunctionB)});
    EXPECT_EQ(written(), (std::vector<std::string>{"S 0", kUnknown, "S 1", kUnknown, kUnknown, "S 0", "R", "S 1", "R",
                                                   "R", "C A", "S 0", "C B"}));
}

// The records before the flush's first switch belong to the thread that
// the previous flush ended on.
TEST_F(FlushWrap, LeadingRecordsStayOnTheirThread) {
    start();
    // The first flush ends on thread 1 with A open, so the leading return is A's. Only thread 0's
    // two returns need unknown calls, and S 1 goes back to thread 1 before the records.
    flush({threadSwitch(1), call(kFunctionA)});
    wrapOccurred();
    flush({ret(), threadSwitch(0), ret(), ret()});
    EXPECT_EQ(written(),
              (std::vector<std::string>{"S 1", "C A", "S 0", kUnknown, kUnknown, "S 1", "R", "S 0", "R", "R"}));
}

TEST_F(FlushWrap, SynthesizedCallsTakeTheTimeOfTheFirstTimedEvent) {
    start(true);
    wrapOccurred();
    // The thread create carries no time, so the return at 5000 is the first timed record. The
    // unknown call takes 5000 and is +0, the return is +0, and A's call at 5040 is +40.
    put({threadCreate(1)});
    put({ret()}, 5000);
    put({call(kFunctionA)}, 5040);
    commands.handleFlushCommand();
    EXPECT_EQ(written(true), (std::vector<std::string>{"S 0", kUnknown + " +0", "T 1", "R +0", "C A +40"}));
}

// Every synthesized call is beyond the depth: the unknown function gets no
// trace-file id, and the file finishes with its header.
TEST_F(FlushWrap, UnknownFunctionGetsItsIdOnlyWithAWrittenCall) {
    paragraphs = true;
    start(false, 1);
    // At depth 1, PROG fills the depth. The unknown call for the second return is therefore beyond
    // it and is not written, and only PROG holds a trace-file id.
    flush({call(kCobolProgram)});
    wrapOccurred();
    flush({ret(), ret()});
    EXPECT_EQ(written(), (std::vector<std::string>{"C PROG", "S 0", "R"}));
    EXPECT_EQ(tables.tableOfFunctions().numberOfElementsWithTraceFileId(), 1u);
}

TEST_F(FlushWrap, WithParagraphTracingTheSynthesizedCallsEnterPrograms) {
    paragraphs = true;
    start(false, 8);
    wrapOccurred();
    // With paragraph tracing on and depth 8, the unknown call is written, and its return closes it
    // before A is called.
    flush({ret(), call(kFunctionA), ret()});
    EXPECT_EQ(written(), (std::vector<std::string>{"S 0", kUnknown, "R", "C A", "R"}));
}

TEST_F(FlushWrap, DamagedMultipleReturnSynthesizesNoMoreThanTheDepth) {
    start(false, 3);
    wrapOccurred();
    // With depth 3, the count 0xFFFFFFF0 leaves four unknown calls and five returns in the file,
    // and the flush throws IInvalidParameter.
    put({multipleReturn(0xFFFFFFF0u)});
    EXPECT_THROW(commands.handleFlushCommand(), IInvalidParameter);
    EXPECT_EQ(written(),
              (std::vector<std::string>{"S 0", kUnknown, kUnknown, kUnknown, kUnknown, "R", "R", "R", "R", "R"}));
}

TEST_F(FlushWrap, OnlyAfterAWrap) {
    start();
    put({ret()});
    // Called on a buffer without the wrap flag, generateMissingFunctionCallEvents throws
    // IInvalidRequest.
    EXPECT_THROW(events.generateMissingFunctionCallEvents(buffer.sequenceOfTraceEvents()), IInvalidRequest);
}
