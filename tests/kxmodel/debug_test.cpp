/*
 * Tests how kxLogFile chooses its destination from KX_LOGTO and KX_LOGFILE, how
 * kxEnvironmentVariable reads switch values, how kxEnumTable names values, and how kxDebug lays
 * out text and reports an unexpected result. Fake environments, trace, resource library and system
 * error texts stand in for the process state. Each LogCapture-based test reads what kxDebug wrote
 * from a RecordingTrace.
 */
#include <gtest/gtest.h>

#include "kxdebug.hpp"
#include "kxmessage.hpp"
#include "platform/exception.hpp"
#include "testsupport/platform_doubles.hpp"

using namespace testsupport;

namespace {

// One table row. name is the expected file relative to the temp folder, or empty when none is
// pre-written. fileKept says whether that pre-written file still exists after construction and is
// appended to.
struct LogChoiceCase {
    const char* logTo;    // nullptr: unset
    const char* logFile;  // nullptr: unset
    kxLogFile::TType type;
    const char* name;
    bool fileKept;  // a file of that name that existed before
};

class LogChoice : public ::testing::TestWithParam<LogChoiceCase> {};

TEST_P(LogChoice, FollowsTheTwoVariables) {
    const LogChoiceCase& c = GetParam();
    TempDir dir("logchoice");
    FakeEnvironment env;
    std::string existing = c.name[0] ? dir.file(c.name) : "";
    if (c.logTo) env.values["KX_LOGTO"] = c.logTo;
    // An empty KX_LOGFILE stays empty instead of becoming a path in the temp folder.
    if (c.logFile) env.values["KX_LOGFILE"] = *c.logFile ? dir.file(c.logFile) : "";
    if (!existing.empty()) writeFile(existing, "old\n");
    // The default name is relative to the current folder.
    bool defaultName = c.type == kxLogFile::kFile && !c.logFile;
    if (defaultName) writeFile("kestrix.log", "old\n");

    kxLogFile log(env);
    EXPECT_EQ(log.type(), c.type);
    if (c.type == kxLogFile::kFile) {
        std::string expected = defaultName ? std::string("kestrix.log") : dir.file(c.logFile);
        EXPECT_EQ(log.name(), expected);
        // A cleared file is absent after construction and reappears on the first write.
        EXPECT_EQ(fileExists(expected), c.fileKept);
        log.write("line\n");
        EXPECT_EQ(readFile(expected), c.fileKept ? "old\nline\n" : "line\n");
        log.write("more");
        // write adds no newline of its own, so "more" follows directly.
        EXPECT_EQ(readFile(expected), c.fileKept ? "old\nline\nmore" : "line\nmore");
    } else {
        EXPECT_EQ(log.name(), "");
    }
    // Removes the default file so that it does not affect later tests.
    if (defaultName) std::remove("kestrix.log");
}

// KX_LOGTO matches without regard to case and accepts out and err as short forms. An explicit
// destination wins over KX_LOGFILE, and an explicit FILE clears the named file. An unrecognised or
// unset KX_LOGTO selects the file only when KX_LOGFILE is non-empty, and keeps its contents;
// otherwise output goes to standard output.
INSTANTIATE_TEST_SUITE_P(Table, LogChoice,
                         ::testing::Values(LogChoiceCase{"STDOUT", nullptr, kxLogFile::kStandardOutput, "", false},
                                           LogChoiceCase{"out", "x.log", kxLogFile::kStandardOutput, "", false},
                                           LogChoiceCase{"StdErr", nullptr, kxLogFile::kStandardError, "", false},
                                           LogChoiceCase{"err", nullptr, kxLogFile::kStandardError, "", false},
                                           LogChoiceCase{"file", nullptr, kxLogFile::kFile, "", false},
                                           LogChoiceCase{"FILE", "mine.log", kxLogFile::kFile, "mine.log", false},
                                           LogChoiceCase{"itrace", nullptr, kxLogFile::kITrace, "", false},
                                           LogChoiceCase{"Null", "x.log", kxLogFile::kNullStream, "", false},
                                           LogChoiceCase{nullptr, "app.log", kxLogFile::kFile, "app.log", true},
                                           LogChoiceCase{"TTY", "app.log", kxLogFile::kFile, "app.log", true},
                                           LogChoiceCase{"TTY", nullptr, kxLogFile::kStandardOutput, "", false},
                                           LogChoiceCase{nullptr, "", kxLogFile::kStandardOutput, "", false},
                                           LogChoiceCase{nullptr, nullptr, kxLogFile::kStandardOutput, "", false}));

TEST(LogFile, UnopenableFileLosesTheTextSilently) {
    FakeEnvironment env{{"KX_LOGTO", "FILE"}, {"KX_LOGFILE", "no-such-folder/x/log.txt"}};
    kxLogFile log(env);
    // A path that cannot be opened drops the text without throwing and creates nothing.
    EXPECT_NO_THROW(log.write("lost"));
    EXPECT_FALSE(fileExists("no-such-folder/x/log.txt"));
}

TEST(LogFile, TraceFacilityReceivesTheText) {
    RecordingTrace trace;
    ScopedTrace scoped(trace);
    kxLogFile log(FakeEnvironment{{"KX_LOGTO", "ITRACE"}});
    log.write("to the trace");
    EXPECT_EQ(trace.written, "to the trace");
}

TEST(EnvironmentVariable, SwitchValues) {
    struct Case {
        const char* value;
        bool on, off;
    } cases[] = {{"yes", true, false}, {"On", true, false},    {"YES", true, false},
                 {"1", false, false},  {"TRUE", false, false}, {"off", false, true},
                 {"No", false, true},  {"", false, false},     {nullptr, false, false}};
    for (const Case& c : cases) {
        FakeEnvironment env;
        if (c.value) env.values["KX_SWITCH"] = c.value;
        ScopedEnvironment scoped(env);
        kxEnvironmentVariable v("KX_SWITCH");
        EXPECT_EQ(v.isSetOn(), c.on) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(v.isSetOff(), c.off) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(v.name(), "KX_SWITCH");
    }
}

TEST(EnvironmentVariable, ValueIsReadAtEachQuery) {
    FakeEnvironment env{{"KX_X", "on"}};
    ScopedEnvironment scoped(env);
    kxEnvironmentVariable v("KX_X");
    EXPECT_EQ(v.upperCaseValue(), "ON");
    // The value is read again at each query, and the whole text is upper-cased.
    env.values["KX_X"] = "mixed Case";
    EXPECT_EQ(v.upperCaseValue(), "MIXED CASE");
}

TEST(EnumTable, NamesAndHexadecimalFallback) {
    struct Case {
        const kxEnumTable& table;
        uint32_t value;
        const char* name;
    } cases[] = {
        {kxEnumTable::kExceptionCodeTable, 0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
        {kxEnumTable::kExceptionCodeTable, 0x40010005, "DBG_CONTROL_C"},
        {kxEnumTable::kExceptionCodeTable, 0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
        {kxEnumTable::kExceptionCodeTable, 0xE06D7363, "0xE06D7363"},
        {kxEnumTable::kSymbolTypeTable, 16, "0x00000010"},
        {kxEnumTable::kSymbolTypeTable, 17, "SE_MEMBER_FUNCTION"},
        {kxEnumTable::kSymbolTypeTable, 24, "SE_ARRAY"},
        {kxEnumTable::kExceptionChanceTable, 1, "0x00000001"},
        {kxEnumTable::kExceptionFlagsTable, 1, "EXCEPTION_NONCONTINUABLE"},
        {kxEnumTable::kAccessViolationTypeTable, 1, "WRITE"},
        {kxEnumTable::kBooleanTable, 0, "no"},
        {kxEnumTable::kDebugCommandIdTable, 0x80010001, "DBG_EXCEPTION_NOT_HANDLED"},
        {kxEnumTable::kDebugEventIdTable, 9, "RIP_EVENT"},
        {kxEnumTable::kDebugEventIdTable, 0, "0x00000000"},
    };
    // name takes a signed value, so a code such as 0xC0000005 goes in negative and still finds its
    // row. A value without a row comes back as 0x followed by 8 upper-case hex digits.
    for (const Case& c : cases) EXPECT_EQ(c.table.name(static_cast<int32_t>(c.value)), c.name) << c.name;

    // kExceptionChanceTable has no rows, so every value falls back to hex. booleanTable() returns
    // the same object as kBooleanTable.
    EXPECT_EQ(kxEnumTable::kExceptionChanceTable.numberOfRows(), 0u);
    EXPECT_EQ(kxEnumTable::kExceptionCodeTable.numberOfRows(), 21u);
    EXPECT_EQ(kxEnumTable::kSymbolTypeTable.numberOfRows(), 24u);
    EXPECT_EQ(kxEnumTable::kDebugEventIdTable.numberOfRows(), 9u);
    EXPECT_EQ(&kxEnumTable::kBooleanTable, &kxEnumTable::booleanTable());
}

class LogCapture : public ::testing::Test {
protected:
    // Every check reads the trace, so the fixture stops unless kxDebug's log goes to the trace
    // facility.
    void SetUp() override { ASSERT_EQ(kxDebug::logFile().type(), kxLogFile::kITrace); }
    RecordingTrace trace;
    ScopedTrace scoped{trace};
};

TEST_F(LogCapture, LinesAndBrackets) {
    // Lines are 78 characters plus a newline. Bracket lines put 76 characters between their two
    // end characters.
    const std::string border = "+" + std::string(76, '-') + "+\n";
    const std::string side = "|" + std::string(76, ' ') + "|\n";
    EXPECT_EQ(kxDebug::kThinLine, std::string(78, '-') + "\n");
    EXPECT_EQ(kxDebug::kMediumLine, std::string(78, '=') + "\n");
    EXPECT_EQ(kxDebug::kThickLine, std::string(78, '*') + "\n");

    kxDebug::writeTopBracketLine("");
    EXPECT_EQ(trace.written, border + side);

    trace.written.clear();
    kxDebug::writeTopBracketLine("Modules");
    // The heading replaces 15 of the 76 dashes (6 dashes, a space, 7 letters, a space), leaving 61
    // dashes.
    EXPECT_EQ(trace.written, "+------ Modules " + std::string(76 - 6 - 9, '-') + "+\n" + side);

    // A heading past the end of the first line overwrites what follows.
    trace.written.clear();
    std::string longHeading(80, 'H');
    kxDebug::writeTopBracketLine(longHeading.c_str());
    // The 89 characters of the border with the heading run 10 past the border's 79 and overwrite
    // the first 10 of the side line. The total length stays that of border plus side.
    EXPECT_EQ(trace.written, "+------ " + longHeading + " " + side.substr(10));
    EXPECT_EQ(trace.written.size(), border.size() + side.size());

    trace.written.clear();
    kxDebug::writeBottomBracketLine();
    // The bottom bracket writes the side line, the border and then an empty line.
    EXPECT_EQ(trace.written, side + border + "\n");
}

TEST_F(LogCapture, BoxAddsAMissingNewline) {
    kxDebug::writeBox("text");
    // The text goes between a leading newline and two thick lines. A newline is added only when
    // the text lacks one.
    EXPECT_EQ(trace.written, "\n" + kxDebug::kThickLine + "text\n" + kxDebug::kThickLine);
    trace.written.clear();
    kxDebug::writeBox("line\n");
    EXPECT_EQ(trace.written, "\n" + kxDebug::kThickLine + "line\n" + kxDebug::kThickLine);
}

class UnexpectedResult : public LogCapture {
protected:
    void SetUp() override {
        LogCapture::SetUp();
        // Each message id maps to a template, and &1 receives the argument. The resource library
        // is reset so it picks up the fake loader, and TearDown resets it again so later tests do
        // not see the fake.
        loader.kxres = FakeResourceLibrary({{32001, "Unexpected result."},
                                            {32101, "Condition: &1"},
                                            {32201, "Function: &1"},
                                            {32301, "File: &1"},
                                            {32401, "Line: &1"},
                                            {32501, "Code: &1"},
                                            {32801, "System text:"}});
        // The text for code 5 ends in CR-LF, and the report shows it ending in a single newline.
        systemTexts.texts[5] = "Access is denied.\r\n";
        resetResourceLibrary();
    }
    void TearDown() override { resetResourceLibrary(); }
    FakeResourceLoader loader;
    ScopedResourceLoader scopedLoader{loader};
    FakeSystemErrorTexts systemTexts;
    ScopedSystemErrorTexts scopedTexts{systemTexts};
    // The code and system text come before the function, file and line, so the order does not
    // follow the resource ids.
    const std::string expected =
        "Unexpected result.\nCondition: rc == 1\nCode: 5\nSystem text:\nAccess is denied.\n"
        "Function: bool f(int)\nFile: f.cpp\nLine: 42\n";
};

TEST_F(UnexpectedResult, SevenMessagesInOrderThenReturns) {
    // When the return flag is true, the report is written and the call returns normally.
    EXPECT_NO_THROW(kxDebug::handleUnexpectedResult("rc == 1", 5, "bool f(int)", "f.cpp", 42, true));
    EXPECT_EQ(trace.written, expected);
}

TEST_F(UnexpectedResult, ThrowsAccessErrorWithoutReturnFlag) {
    try {
        // When the return flag is false, the same report is written and the call then throws an
        // IAccessError with empty text, id 0 and unrecoverable severity.
        kxDebug::handleUnexpectedResult("rc == 1", 5, "bool f(int)", "f.cpp", 42, false);
        FAIL() << "no exception";
    } catch (const IAccessError& e) {
        EXPECT_STREQ(e.text(), "");
        EXPECT_EQ(e.errorId(), 0u);
        EXPECT_EQ(e.severity(), IException::unrecoverable);
    }
    EXPECT_EQ(trace.written, expected);
}

}  // namespace
