// The monitor commands and the flush around the translation.
#include "flush_fixture.hpp"
#include "kxmessage.hpp"
#include "tgdebug.hpp"

using namespace flushtest;

namespace {

// Writes the id and three parameters into the monitor-command slot of the buffer header. Unused
// parameters are 0.
void postCommand(FlushFixture& f, uint32_t id, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0) {
    f.setHeader(TGBUF_MONITOR_COMMAND + TGBUF_COMMAND_ID, id);
    f.setHeader(TGBUF_MONITOR_COMMAND + TGBUF_COMMAND_PARAMETER1, p1);
    f.setHeader(TGBUF_MONITOR_COMMAND + TGBUF_COMMAND_PARAMETER2, p2);
    f.setHeader(TGBUF_MONITOR_COMMAND + TGBUF_COMMAND_PARAMETER3, p3);
}

// Each notification's kind, followed by its text when there is any, so the endFlush totals appear
// in the comparison.
std::vector<std::string> kinds(const testsupport::RecordingHandler& host) {
    std::vector<std::string> out;
    for (const auto& n : host.notifications) out.push_back(n.kind + (n.text.empty() ? "" : " " + n.text));
    return out;
}

}  // namespace

class FlushCommands : public FlushFixture {};

TEST_F(FlushCommands, FlushCommandWritesTheEventsEmptiesTheAreaAndClearsTheSlot) {
    start();
    put({call(kFunctionA), ret()});
    postCommand(*this, tgMonitorCommand::kFlush);
    EXPECT_TRUE(commands.dispatchMonitorCommand());
    EXPECT_FALSE(buffer.containsMonitorCommand());
    EXPECT_EQ(buffer.numberOfTraceEventBytes(), 0u);
    ASSERT_EQ(host.notifications.size(), 2u);
    EXPECT_EQ(host.notifications[0].kind, "beginFlush");
    EXPECT_EQ(host.notifications[1].kind, "endFlush");
    EXPECT_EQ(written(), (std::vector<std::string>{"C A", "R"}));
}

// kHookError is a real id but not one that dispatch accepts, and 7 is unknown. Both throw the
// invalid-parameter message naming the id and keep the slot.
TEST_F(FlushCommands, UnknownCommandsThrowMessage33000AndLeaveTheSlot) {
    start();
    for (uint32_t id : {uint32_t{tgMonitorCommand::kHookError}, 7u}) {
        SCOPED_TRACE(id);
        postCommand(*this, id, 1, 2, 3);
        try {
            commands.dispatchMonitorCommand();
            FAIL() << "no exception";
        } catch (const IException& e) {
            EXPECT_EQ(std::string(e.text()),
                      kxMessage(kMessageInvalidParameter, "monitorCommandId", std::to_string(id)).asString());
        }
        EXPECT_TRUE(buffer.containsMonitorCommand());
        EXPECT_EQ(tgMonitorCommand(buffer.monitorCommand()).commandId(), id);
    }
}

// 0xAB00 | kFlush still flushes, because the high byte is ignored.
TEST_F(FlushCommands, OnlyTheLowByteOfTheCommandIdCounts) {
    start();
    put({call(kFunctionA), ret()});
    postCommand(*this, 0xAB00 | tgMonitorCommand::kFlush);
    commands.dispatchMonitorCommand();
    EXPECT_EQ(buffer.numberOfTraceEventBytes(), 0u);
}

TEST_F(FlushCommands, BeforeTheFileIsOpenTheEventsStay) {
    // With the file not open, a flush reports true but keeps every byte and calls no handler.
    start(false, 32, false);
    put({call(kFunctionA), ret()});
    const uint32_t bytes = buffer.numberOfTraceEventBytes();
    EXPECT_TRUE(commands.handleFlushCommand());
    EXPECT_EQ(buffer.numberOfTraceEventBytes(), bytes);
    EXPECT_TRUE(host.notifications.empty());
}

TEST_F(FlushCommands, EmptyBufferCallsNoHandler) {
    start();
    EXPECT_TRUE(commands.handleFlushCommand());
    EXPECT_TRUE(host.notifications.empty());
}

// The first endFlush carries 2 events and the file size. The second carries 6, counting the first
// flush's 2, and the larger size.
TEST_F(FlushCommands, EndFlushFiguresAreRunningTotals) {
    start();
    put({call(kFunctionA), ret()});
    commands.handleFlushCommand();
    const uint32_t firstSize = writer.traceFileSize();
    put({call(kFunctionB), ret(), call(kFunctionA), ret()});
    commands.handleFlushCommand();
    EXPECT_EQ(kinds(host),
              (std::vector<std::string>{"beginFlush", "endFlush 2 " + std::to_string(firstSize), "beginFlush",
                                        "endFlush 6 " + std::to_string(writer.traceFileSize())}));
    EXPECT_GT(writer.traceFileSize(), firstSize);
}

// With return overhead 100, a call overhead of 160 reads back as 100 after one flush. The test
// pins that value.
TEST_F(FlushCommands, FlushAdjustsTheOverheadsOnce) {
    start();
    setHeader(TGBUF_CALL_OVERHEAD, 160);
    setHeader(TGBUF_RETURN_OVERHEAD, 100);
    put({call(kFunctionA), ret()});
    commands.handleFlushCommand();
    EXPECT_EQ(header(TGBUF_CALL_OVERHEAD), 100u);
}

// A flush that fails leaves the area as it was and writes nothing again
// until the next trace.
TEST_F(FlushCommands, FailedFlushIsMarkedAndNotRepeated) {
    start();
    // The second return has no matching call, so the summary refuses it and the flush throws
    // IInvalidParameter.
    put({call(kFunctionA), ret(), ret()});
    const uint32_t bytes = buffer.numberOfTraceEventBytes();
    EXPECT_THROW(commands.handleFlushCommand(), IInvalidParameter);
    EXPECT_TRUE(commands.flushFailed());
    EXPECT_EQ(buffer.numberOfTraceEventBytes(), bytes);
    // The repeat writes nothing, and no endFlush ever appears, only the single beginFlush.
    EXPECT_NO_THROW(commands.handleFlushCommand());
    EXPECT_EQ(kinds(host), (std::vector<std::string>{"beginFlush"}));
    // The writer wrote the failing return before its summary data refused
    // it; nothing came twice.
    EXPECT_EQ(written(), (std::vector<std::string>{"C A", "R", "R"}));
    // A new trace clears the failure mark, allowing flushes again.
    commands.initializeForNewTrace();
    EXPECT_FALSE(commands.flushFailed());
}

TEST_F(FlushCommands, TheBuffersOwnFlushGoesThroughTheHandler) {
    start(true);
    // Fill the area with returns-and-calls up to its last position, then
    // let the monitor append: the full area is flushed first.
    const size_t room = static_cast<size_t>(buffer.traceEventLast() - buffer.traceEventNext());
    std::vector<Rec> pairs;
    // Pairs are added until their counted size passes room, which brings the area to its last
    // position. Appending the monitor's return then makes the buffer flush through the handler:
    // one begin/end pair, with every pair written.
    for (size_t used = 0; used <= room; used += 28) {
        pairs.push_back(call(kFunctionA));
        pairs.push_back(ret());
    }
    put(pairs);
    TLargestTraceEvent record;
    const size_t length = tgMonitorReturnTraceEvent::initialize(record);
    buffer.addTraceEvent(tgTraceEvent(record.bytes, length));
    EXPECT_EQ(kinds(host).size(), 2u);
    EXPECT_EQ(writer.numberOfEvents(), pairs.size());
}

// Each ScopedSwitch lasts only for its block. The terminate switch is off for the second flush, so
// terminated stays 1.
TEST_F(FlushCommands, Switches) {
    start();
    {
        tgDebug::ScopedSwitch terminate(tgDebug::kTerminateDuringFlush, true);
        put({call(kFunctionA), ret()});
        commands.handleFlushCommand();
        EXPECT_EQ(terminated, 1) << "the flush calls terminateProgram and goes on";
        EXPECT_EQ(writer.numberOfEvents(), 2u);
    }
    {
        tgDebug::ScopedSwitch dump(tgDebug::kDumpTraceEventsInHex, true);
        tgDebug::ScopedSwitch timing(tgDebug::kTimeBufferFlush, true);
        put({call(kFunctionA), ret()});
        commands.handleFlushCommand();
        EXPECT_EQ(writer.numberOfEvents(), 4u);
    }
    EXPECT_EQ(terminated, 1);
}

TEST_F(FlushCommands, ParagraphNameTableIsReadOnceRetriedAfterAFailureAndRefusedWhenTooLarge) {
    start();
    const uint32_t table = 0x600000;
    // The six bytes hold "P1" and "P2", each followed by a zero. failReads makes the first read of
    // them fail.
    lookups.memory.map(table, {'P', '1', 0, 'P', '2', 0});
    lookups.memory.failReads(table, 6);

    postCommand(*this, tgMonitorCommand::kCopyCobolNameTable, kCobolProgram + 0x20, 6, table);
    EXPECT_TRUE(commands.dispatchMonitorCommand());
    EXPECT_FALSE(buffer.containsMonitorCommand());
    tgFunction* program = nullptr;
    // Fetches the program's function entry (PROG at 0x100) so that its table can be checked after
    // each command.
    tables.locateOrAddFunction(tgFunction("PROG", 0x100), program);
    EXPECT_FALSE(program->hasParagraphNameTable()) << "the read failed";

    postCommand(*this, tgMonitorCommand::kCopyCobolNameTable, kCobolProgram + 0x20,
                tgMonitorCommandHandler::kMaxParagraphNameTableSize + 1, table);
    const int readsBefore = lookups.reads;
    commands.dispatchMonitorCommand();
    // A size above kMaxParagraphNameTableSize is refused before any read of process memory.
    EXPECT_EQ(lookups.reads, readsBefore) << "a table above 1 MiB is not read";
    EXPECT_FALSE(program->hasParagraphNameTable());

    // Fresh memory without the failing read, so the retry succeeds.
    lookups.memory = testsupport::FakeProcessMemory();
    lookups.memory.map(table, {'P', '1', 0, 'P', '2', 0});
    postCommand(*this, tgMonitorCommand::kCopyCobolNameTable, kCobolProgram + 0x20, 6, table);
    commands.dispatchMonitorCommand();
    ASSERT_TRUE(program->hasParagraphNameTable());
    // Offset 3 is where "P2" begins in the table bytes.
    EXPECT_EQ(program->paragraphName(3), "P2");

    const int readsAfter = lookups.reads;
    postCommand(*this, tgMonitorCommand::kCopyCobolNameTable, kCobolProgram + 0x40, 6, table);
    commands.dispatchMonitorCommand();
    // The table is already held, so a later request does not read the process again.
    EXPECT_EQ(lookups.reads, readsAfter) << "a second request does not read the process";
}

TEST_F(FlushCommands, HookErrorDataText) {
    start();
    struct Case {
        uint32_t messageId, systemErrorCode;
        bool found;
        std::string insert;
    };
    // Message with a system code gives the combined text. A message alone gives its plain text. A
    // system code without a message is found with an empty insert. Both zero give false and still
    // reset the insert from "old" to empty.
    const std::vector<Case> cases = {
        {kMessageHooksCannotOpenBuffer, 5, true,
         kxMessageWithSystemMessage(kMessageHooksCannotOpenBuffer, kxMessageWithSystemMessage::systemMessageText(5))
             .asString()},
        {kMessageHooksCannotOpenBuffer, 0, true, kxMessage(kMessageHooksCannotOpenBuffer).asString()},
        {0, 5, true, ""},
        {0, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.messageId) + "/" + std::to_string(c.systemErrorCode));
        lookups.messageId = c.messageId;
        lookups.systemErrorCode = c.systemErrorCode;
        std::string insert = "old";
        EXPECT_EQ(commands.hookErrorDataText(tgAddress(kFunctionA), insert), c.found);
        EXPECT_EQ(insert, c.insert);
    }
}
