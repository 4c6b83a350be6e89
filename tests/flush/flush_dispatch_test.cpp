// The translation of single buffered events into trace-file records.
#include <functional>

#include "flush_fixture.hpp"
#include "kxmessage.hpp"
#include "tgdebug.hpp"

using namespace flushtest;

namespace {

// One row of the table. fileAccess and timed go into the fixture's options before start. records
// is a function of the fixture because it runs after start has allocated the buffer, so a row can
// put file names into the fresh buffer with addFileName. expected holds the short texts of
// written(true), which carry a +delta only for timed rows.
struct DispatchCase {
    const char* name;
    bool fileAccess;
    bool timed;
    std::function<std::vector<Rec>(FlushFixture&)> records;
    std::vector<std::string> expected;
};

// The text of a message resource, built as kxMessage builds it, so a row's expected texts can hold
// the same text that the file holds for that message.
std::string message(IResourceId id) { return kxMessage(id).asString(); }

}  // namespace

class FlushDispatch : public FlushFixture {};

TEST_F(FlushDispatch, TableOfShortSequences) {
    // All rows run on one fixture. Each row that defines a handle picks a number no earlier row
    // defined, and the rows for handle 7 and handle 0 depend on no earlier row having defined
    // those numbers.
    const std::vector<DispatchCase> cases = {
        {"monitor return without a call",
         false,
         true,
         [](FlushFixture&) { return std::vector<Rec>{monitorReturn()}; },
         {}},
        {"monitor pair, then a second return",
         false,
         true,
         [](FlushFixture&) {
             // Timed rows stamp each record 10 ticks after the one before it, from 1010 on. The
             // pair at 1010 and 1020 gives M +0 and M +10. The return at 1030 has no monitor call
             // left open, so it writes nothing, as in the first row.
             return std::vector<Rec>{monitorCall(), monitorReturn(), monitorReturn()};
         },
         {"M +0", "M +10"}},
        // A wrap lost the return of the first stop: its pair closes with no
        // time before the next call, so that a reader does not take that
        // call for the return (and the ten ticks of the program between
        // them for the monitor's).
        {"monitor call while a pair is open",
         false,
         true,
         [](FlushFixture&) {
             // Stamps run from 1010 to 1050: A at 1010 (+0), the first monitor call at 1020 (+10),
             // its pair closed at once (+0), the second monitor call at 1030 (+10), its return at
             // 1040 (+10) and A's return at 1050 (+10).
             return std::vector<Rec>{call(kFunctionA), monitorCall(), monitorCall(), monitorReturn(), ret()};
         },
         {"C A +0", "M +10", "M +0", "M +10", "M +10", "R +10"}},
        {"multiple return of 3 at one time",
         false,
         true,
         [](FlushFixture&) {
             // Calls at 1010, 1020 and 1030, then the multiple return at 1040. It becomes three
             // returns: the first comes 10 ticks after C's call, and the other two come at the
             // same time, +0.
             return std::vector<Rec>{call(kFunctionA), call(kFunctionB), call(kFunctionC), multipleReturn(3)};
         },
         {"C A +0", "C B +10", "C C +10", "R +10", "R +0", "R +0"}},
        {"define, then use a handle",
         true,
         false,
         [](FlushFixture& f) {
             // Untimed, so there are no deltas. With file-access tracing, a call made through a
             // handle writes the function's name followed by the file name defined for that handle
             // in parentheses.
             return std::vector<Rec>{defineHandle(5, f.addFileName("data.txt")), useHandle(kFileFunction, 5), ret()};
         },
         {"C F(data.txt)", "R"}},
        {"a second define keeps the first name",
         true,
         false,
         [](FlushFixture& f) {
             // (the handle table lives across traces: a handle of its own)
             return std::vector<Rec>{defineHandle(6, f.addFileName("first.txt")),
                                     defineHandle(6, f.addFileName("second.txt")), useHandle(kFileFunction, 6), ret()};
         },
         {"C F(first.txt)", "R"}},
        {"undefined handle",
         true,
         false,
         [](FlushFixture&) {
             // Handle 7 is defined in no row, so the parentheses hold the text of the
             // undefined-handle message.
             return std::vector<Rec>{useHandle(kFileFunction, 7), ret()};
         },
         {"C F(" + message(kMessageUndefinedFileHandle) + ")", "R"}},
        {"handle 0",
         true,
         false,
         [](FlushFixture&) {
             // Handle 0 gets a message of its own, not the undefined-handle one.
             return std::vector<Rec>{useHandle(kFileFunction, 0), ret()};
         },
         {"C F(" + message(kMessageNullFileHandle) + ")", "R"}},
        {"use handle without file-access tracing",
         false,
         false,
         [](FlushFixture&) {
             // Handle 5 was defined in the first file-access row, yet with file-access tracing off
             // the call writes the bare name.
             return std::vector<Rec>{useHandle(kFileFunction, 5), ret()};
         },
         {"C F", "R"}},
        {"duplicate handle writes nothing",
         true,
         false,
         [](FlushFixture&) {
             // The record is built by hand with two handle parameters and adds nothing to the
             // file.
             return std::vector<Rec>{{tgTraceEvent::kDuplicateHandle, {5, 6}}};
         },
         {}},
        {"unknown address",
         false,
         false,
         [](FlushFixture&) {
             // 0x500000 is none of the addresses the lookups double knows, so the call is written
             // under the name of the unknown function made for that address.
             return std::vector<Rec>{call(0x500000), ret()};
         },
         {"C " + tgFunction::unknownFunctionAtAddress(tgAddress(0x500000)).name(), "R"}},
        {"threads",
         false,
         false,
         [](FlushFixture&) {
             // The texts show thread numbers as the records give them: the thread created as 1
             // appears as T 1, and the switches to 1 and back to 0 appear as S 1 and S 0 around
             // A's call and return.
             return std::vector<Rec>{threadCreate(1), threadSwitch(1), call(kFunctionA), ret(), threadSwitch(0)};
         },
         {"T 1", "S 1", "C A", "R", "S 0"}},
        {"monitor event",
         false,
         false,
         [](FlushFixture&) { return std::vector<Rec>{monitorEvent(kMessagePerfStartCalled)}; },
         {"U " + message(kMessagePerfStartCalled)}},
    };
    // Each row restarts the trace. Options must be set before start, which copies them into the
    // settings. The records are then put and dispatched one by one. Finally written(true) finishes
    // the file and reads it back; the file has the same test-named path in every row. SCOPED_TRACE
    // tags any failure with the row's name.
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        fileAccess = c.fileAccess;
        start(c.timed);
        dispatch(c.records(*this));
        EXPECT_EQ(written(true), c.expected);
    }
}

// A four-byte record whose id word is 14, which the dispatch does not handle. It throws an
// exception whose text is the invalid-parameter message naming traceEventId and 14, and which is
// not recoverable. FAIL is reached only if nothing is thrown.
TEST_F(FlushDispatch, UnknownEventIdThrowsMessage33000) {
    start();
    uint8_t record[4] = {14, 0, 0, 0};
    try {
        events.dispatchHandlerEvent(tgTraceEvent(record, sizeof record));
        FAIL() << "no exception";
    } catch (const IException& e) {
        EXPECT_EQ(std::string(e.text()), kxMessage(kMessageInvalidParameter, "traceEventId", "14").asString());
        EXPECT_FALSE(e.isRecoverable());
    }
}

TEST_F(FlushDispatch, FunctionsGetTraceFileIdsInOrderOfUse) {
    start();
    // Ids are handed out on first use: B, called first, gets 1 and A gets 2. B's second call
    // reuses id 1, so both of B's calls read back as B.
    dispatch({call(kFunctionB), call(kFunctionA), ret(), call(kFunctionB), ret(), ret()});
    EXPECT_EQ(written(), (std::vector<std::string>{"C B", "C A", "R", "C B", "R", "R"}));
    EXPECT_EQ(functionName(1), "B");
    EXPECT_EQ(functionName(2), "A");
}

// A COBOL program (depth 1) enters three nested paragraphs and returns
// without leaving them; only depth 2 is traced.
TEST_F(FlushDispatch, ParagraphsBeyondTheDepthAreLeftOutAndClosedAtTheProgramsReturn) {
    // paragraphs must be set before start. With a call depth of 2, the program is at depth 1 and
    // its first paragraph at depth 2.
    paragraphs = true;
    start(false, 2);
    tgFunction* program = nullptr;
    // The program is entered into the tables before the dispatch and given a 9-byte name table. It
    // holds P1, P2 and P3, each NUL-terminated, at offsets 0, 3 and 6, which are the name offsets
    // the paragraph entries carry.
    tables.locateOrAddFunction(tgFunction("PROG", 0x100), program);
    program->setParagraphNameTable(9, "P1\0P2\0P3\0");
    // P1 is written at depth 2; P2 and P3 would be at depths 3 and 4 and are left out. The
    // program's return then writes one return for the still-open P1 and one for PROG.
    dispatch({call(kCobolProgram), paragraphEntry(kCobolProgram + 0x10, 0), paragraphEntry(kCobolProgram + 0x20, 3),
              paragraphEntry(kCobolProgram + 0x30, 6), ret()});
    EXPECT_EQ(written(), (std::vector<std::string>{"C PROG", "C P1", "R", "R"}));
}

TEST_F(FlushDispatch, ParagraphExitWithoutParagraphWritesNothing) {
    paragraphs = true;
    start(false, 4);
    // An exit with no paragraph entered writes nothing, and the program's call and return still
    // pair.
    dispatch({call(kCobolProgram), paragraphExit(), ret()});
    EXPECT_EQ(written(), (std::vector<std::string>{"C PROG", "R"}));
}

// A call beyond the depth is not written; the multiple return that ends it
// and its caller writes one return only.
TEST_F(FlushDispatch, MultipleReturnWithParagraphTracingTakesTheProgramExitStep) {
    paragraphs = true;
    // With depth 1, A is written and B, at depth 2, is not. The multiple return of 2 ends both but
    // writes a single return, for A. C's call and return follow as usual.
    start(false, 1);
    dispatch({call(kFunctionA), call(kFunctionB), multipleReturn(2), call(kFunctionC), ret()});
    EXPECT_EQ(written(), (std::vector<std::string>{"C A", "R", "C C", "R"}));
}

TEST_F(FlushDispatch, ReturnWithoutCallRaisesTheSummaryDataAssertion) {
    start();
    // A return with no open call makes the dispatch throw IInvalidParameter.
    EXPECT_THROW(dispatch({ret()}), IInvalidParameter);
}

// A damaged count is not run to its end when no assertion stops it.
TEST_F(FlushDispatch, ADamagedMultipleReturnCountWritesNoMoreThanTheOpenCallsAndOne) {
    // The switch turns kSkipSummaryData on for this test's scope only. With the assertion out of
    // the way, the huge count writes three returns, two for A and B and one more, and then stops.
    tgDebug::ScopedSwitch skip(tgDebug::kSkipSummaryData, true);
    start();
    dispatch({call(kFunctionA), call(kFunctionB), multipleReturn(0xFFFFFFFFu)});
    EXPECT_EQ(written(), (std::vector<std::string>{"C A", "C B", "R", "R", "R"}));
}

TEST_F(FlushDispatch, CallOfAFunctionWithoutRoomForAnIdIsChargedToTheUnknownFunction) {
    start();
    // Every trace-file id but the one kept for the unknown function is used.
    for (uint32_t i = 0;; ++i) {
        tgFunction* filler = nullptr;
        // Each filler is a new function, filler0, filler1 and so on. The loop stops at the first
        // one that is refused a trace-file id.
        tables.locateOrAddFunction(tgFunction("filler" + std::to_string(i), 1), filler);
        tables.queryOrAssignTraceFileIdForFunction(*filler);
        if (!filler->hasTraceFileId()) break;
    }
    // A has no id and none is left, so its call is charged to the unknown function, whose id is
    // set aside for it.
    dispatch({call(kFunctionA)});
    tgFunction* unknown = nullptr;
    tables.locateOrAddUnknownFunction(unknown);
    ASSERT_TRUE(unknown->hasTraceFileId());
    // The summary data's call stack for 1-based thread 1 holds the one open call, under the
    // unknown function's id rather than A's.
    const tgCallStack& stack = writer.summaryData().callStack(tgThreadNumber1Based(1));
    ASSERT_EQ(stack.size(), 1u);
    EXPECT_EQ(stack.back().functionId(), unknown->traceFileId());
}
