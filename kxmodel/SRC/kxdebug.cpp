/*
 * Provides the library's logging: environment switches read as ON/YES or OFF/NO, a destination
 * chosen from KX_LOGTO and KX_LOGFILE, and kxDebug helpers that write ruled lines, boxes and
 * bracket headings to it. handleUnexpectedResult logs a series of messages about a failed system
 * call and, unless told to return, throws an unrecoverable access error. kxEnumTable maps numeric
 * codes to names and falls back to hex. The log and the tables are built during static
 * initialisation through function-local statics, so each exists before its first use from
 * anywhere.
 */
#include "kxdebug.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>

#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "platform/exception.hpp"
#include "platform/trace.hpp"

namespace {
// Only ASCII a-z are changed; all other bytes pass through unchanged.
std::string upperCase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Both lines are 78 characters plus a newline, the same width as the ruled lines.
std::string bracketBorder() { return "+" + std::string(76, '-') + "+\n"; }
std::string bracketSide() { return "|" + std::string(76, ' ') + "|\n"; }
}  // namespace

// ---------------------------------------------------------------------------
// kxEnvironmentVariable

kxEnvironmentVariable::kxEnvironmentVariable(const std::string& variableName) : _variableName(variableName) {}

// An unset variable reads as empty, so it counts as neither on nor off.
std::string kxEnvironmentVariable::upperCaseValue() const {
    return upperCase(platform::environment().get(_variableName).value_or(""));
}

bool kxEnvironmentVariable::isSetOn() const {
    std::string value = upperCaseValue();
    return value == "ON" || value == "YES";
}

bool kxEnvironmentVariable::isSetOff() const {
    std::string value = upperCaseValue();
    return value == "OFF" || value == "NO";
}

// ---------------------------------------------------------------------------
// kxLogFile

kxLogFile::kxLogFile() : kxLogFile(platform::environment()) {}

// KX_LOGTO is matched without regard to case. Any other value, empty included, appends to
// KX_LOGFILE when that is set and otherwise keeps standard output.
kxLogFile::kxLogFile(const platform::Environment& environment) : _type(kStandardOutput) {
    std::string logTo = upperCase(environment.get("KX_LOGTO").value_or(""));
    std::string logFile = environment.get("KX_LOGFILE").value_or("");
    if (logTo == "STDOUT" || logTo == "OUT") {
        _type = kStandardOutput;
    } else if (logTo == "STDERR" || logTo == "ERR") {
        _type = kStandardError;
    } else if (logTo == "FILE") {
        _type = kFile;
        _name = logFile.empty() ? "kestrix.log" : logFile;
        // A failed remove, as for a file that does not exist, is ignored.
        std::remove(_name.c_str());  // every process starts a fresh log
    } else if (logTo == "ITRACE") {
        _type = kITrace;
    } else if (logTo == "NULL") {
        _type = kNullStream;
    } else if (!logFile.empty()) {
        _type = kFile;  // appended to what is there
        _name = logFile;
    }
}

// The file is reopened in append mode for each write and closed straight after, so nothing stays
// open between messages; if it cannot be opened, the text is dropped. Standard error is flushed on
// each write, standard output is not.
void kxLogFile::write(const char* text) const {
    switch (_type) {
        case kStandardOutput: std::cout << text; break;
        case kStandardError:
            std::cerr << text;
            std::cerr.flush();
            break;
        case kFile: {
            std::ofstream file(_name, std::ios::out | std::ios::app | std::ios::binary);
            if (file) file << text;
            break;
        }
        case kITrace: platform::traceFacility().write(text); break;
        case kNullStream: break;
    }
}

// ---------------------------------------------------------------------------
// kxDebug.  The statics of this file are initialised in the order of their
// definitions: the switch, the line constants, then the log destination.

const bool kxDebug::kDumpModuleEnabledStatus = kxEnvironmentVariable("KX_DUMP_MODULE_ENABLED_STATUS").isSetOn();
const std::string kxDebug::kThinLine = std::string(78, '-') + "\n";
const std::string kxDebug::kMediumLine = std::string(78, '=') + "\n";
const std::string kxDebug::kThickLine = std::string(78, '*') + "\n";
// The top bracket is the border followed by a blank side line. The bottom bracket reverses that
// order and adds an empty line.
const std::string kxDebug::kTopBracketLine = bracketBorder() + bracketSide();
const std::string kxDebug::kBottomBracketLine = bracketSide() + bracketBorder() + "\n";

// A function-local static, so calls from other files' static initialisers still get a constructed
// log.
const kxLogFile& kxDebug::logFile() {
    static const kxLogFile theLogFile;
    return theLogFile;
}

namespace {
// The destination is chosen while the library loads.
[[maybe_unused]] const kxLogFile& gLoadTimeLogFile = kxDebug::logFile();
}  // namespace

void kxDebug::write(const char* text) { logFile().write(text); }
void kxDebug::writeThinLine() { write(kThinLine); }
void kxDebug::writeMediumLine() { write(kMediumLine); }
void kxDebug::writeThickLine() { write(kThickLine); }
void kxDebug::writeBottomBracketLine() { write(kBottomBracketLine); }

// Overwrites the border from character 8 with the heading padded by one space on each side. For
// "Run", the first line reads "+------ Run ----..." and keeps its length.
std::string kxDebug::topBracketLine(const char* heading) {
    std::string text = kTopBracketLine;
    std::string insert = heading ? heading : "";
    if (!insert.empty()) {
        insert = " " + insert + " ";
        const size_t start = 7;  // character 8, after "+" and six "-"
        if (start + insert.size() > text.size()) text.resize(start + insert.size());
        text.replace(start, insert.size(), insert);
    }
    return text;
}

void kxDebug::writeTopBracketLine(const char* heading) { write(topBracketLine(heading)); }

// The text is preceded by a blank line and framed by thick lines. A newline is added only when the
// text does not already end in one.
void kxDebug::writeBox(const char* text) {
    std::string box = "\n" + kThickLine + text;
    if (box.back() != '\n') box += "\n";
    box += kThickLine;
    write(box);
}

// Writes seven messages in this order: the notice, the condition, the error code in decimal, the
// system's text for that code, the calling function, the source file and the line. With
// theReturnFlag false it then throws an unrecoverable IAccessError whose location is that file,
// function and line.
void kxDebug::handleUnexpectedResult(const std::string& theCondition, uint32_t theSystemErrorCode,
                                     const std::string& theCallingFunction, const std::string& theFilename,
                                     uint32_t theLineNumber, bool theReturnFlag) {
    kxMessage(kMessageUnexpectedSystemResult).writeToLog();
    kxMessage(kMessageFailedCondition, theCondition).writeToLog();
    kxMessage(kMessageSystemErrorCode, kxIntegerMath::asDecimalString(theSystemErrorCode)).writeToLog();
    kxMessageWithSystemMessage(kMessageSystemErrorText,
                               kxMessageWithSystemMessage::systemMessageText(theSystemErrorCode))
        .writeToLog();
    kxMessage(kMessageCallingFunction, theCallingFunction).writeToLog();
    kxMessage(kMessageSourceFile, theFilename).writeToLog();
    kxMessage(kMessageLineNumber, kxIntegerMath::asDecimalString(theLineNumber)).writeToLog();
    if (!theReturnFlag) {
        IAccessError error("", 0, IException::unrecoverable);
        error.addLocation(IExceptionLocation(theFilename.c_str(), theCallingFunction.c_str(), theLineNumber));
        throw error;
    }
}

// ---------------------------------------------------------------------------
// kxEnumTable

std::string kxEnumTable::name(int32_t value) const {
    // A value with no row comes back as a hex string from kxIntegerMath, not as an error.
    auto row = _enumValueTable.find(value);
    if (row != _enumValueTable.end()) return row->second.name();
    return kxIntegerMath::asHexString(static_cast<uint32_t>(value), true);
}

// emplace keeps the first row for a key, so a repeated value keeps its first name.
void kxEnumTable::add(const kxEnumTableRow& row) { _enumValueTable.emplace(row.key(), row); }

namespace {
struct Row {
    uint32_t value;
    const char* name;
};
// The values are cast to int32_t, so codes with the top bit set are stored as negative keys, and
// name() finds them through the same cast.
template <size_t N>
kxEnumTable build(const Row (&rows)[N]) {
    kxEnumTable table;
    for (const Row& r : rows) table.add(kxEnumTableRow(static_cast<int32_t>(r.value), r.name));
    return table;
}
}  // namespace

// This table has no rows, so every value is named in hex.
const kxEnumTable& kxEnumTable::exceptionChanceTable() {
    static const kxEnumTable table;
    return table;
}

const kxEnumTable& kxEnumTable::exceptionCodeTable() {
    static const Row rows[] = {
        {0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
        {0xC000008C, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
        {0x80000003, "EXCEPTION_BREAKPOINT"},
        {0x80000002, "EXCEPTION_DATATYPE_MISALIGNMENT"},
        {0xC000008D, "EXCEPTION_FLT_DENORMAL_OPERAND"},
        {0xC000008E, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
        {0xC000008F, "EXCEPTION_FLT_INEXACT_RESULT"},
        {0xC0000090, "EXCEPTION_FLT_INVALID_OPERATION"},
        {0xC0000091, "EXCEPTION_FLT_OVERFLOW"},
        {0xC0000092, "EXCEPTION_FLT_STACK_CHECK"},
        {0xC0000093, "EXCEPTION_FLT_UNDERFLOW"},
        {0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
        {0xC0000006, "EXCEPTION_IN_PAGE_ERROR"},
        {0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
        {0xC0000095, "EXCEPTION_INT_OVERFLOW"},
        {0xC0000026, "EXCEPTION_INVALID_DISPOSITION"},
        {0xC0000025, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
        {0xC0000096, "EXCEPTION_PRIV_INSTRUCTION"},
        {0x80000004, "EXCEPTION_SINGLE_STEP"},
        {0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
        {0x40010005, "DBG_CONTROL_C"},
    };
    static const kxEnumTable table = build(rows);
    return table;
}

const kxEnumTable& kxEnumTable::exceptionFlagsTable() {
    static const Row rows[] = {{0, "EXCEPTION_CONTINUABLE"}, {1, "EXCEPTION_NONCONTINUABLE"}};
    static const kxEnumTable table = build(rows);
    return table;
}

const kxEnumTable& kxEnumTable::accessViolationTypeTable() {
    static const Row rows[] = {{0, "READ"}, {1, "WRITE"}};
    static const kxEnumTable table = build(rows);
    return table;
}

const kxEnumTable& kxEnumTable::booleanTable() {
    static const Row rows[] = {{0, "no"}, {1, "yes"}};
    static const kxEnumTable table = build(rows);
    return table;
}

const kxEnumTable& kxEnumTable::debugCommandIdTable() {
    static const Row rows[] = {{0x00010002, "DBG_CONTINUE"}, {0x80010001, "DBG_EXCEPTION_NOT_HANDLED"}};
    static const kxEnumTable table = build(rows);
    return table;
}

const kxEnumTable& kxEnumTable::debugEventIdTable() {
    static const Row rows[] = {
        {1, "EXCEPTION_DEBUG_EVENT"},   {2, "CREATE_THREAD_DEBUG_EVENT"}, {3, "CREATE_PROCESS_DEBUG_EVENT"},
        {4, "EXIT_THREAD_DEBUG_EVENT"}, {5, "EXIT_PROCESS_DEBUG_EVENT"},  {6, "LOAD_DLL_DEBUG_EVENT"},
        {7, "UNLOAD_DLL_DEBUG_EVENT"},  {8, "OUTPUT_DEBUG_STRING_EVENT"}, {9, "RIP_EVENT"},
    };
    static const kxEnumTable table = build(rows);
    return table;
}

const kxEnumTable& kxEnumTable::symbolTypeTable() {
    static const Row rows[] = {
        {0, "SE_BLOCK"},          {1, "SE_PROCEDURE"},        {2, "SE_AUTO"},
        {3, "SE_STATIC"},         {4, "SE_PUBLIC"},           {5, "SE_LABEL"},
        {6, "SE_REGISTER"},       {7, "SE_CONSTANT"},         {8, "SE_ENTRY"},
        {9, "SE_TYPEDEF"},        {10, "SE_MEMBER"},          {11, "SE_BASED"},
        {12, "SE_TAG"},           {13, "SE_TABLE"},           {14, "SE_MAP"},
        {15, "SE_CUINFO"},        {17, "SE_MEMBER_FUNCTION"}, {18, "SE_SCOPED_AUTO"},
        {19, "SE_SCOPED_STATIC"}, {20, "SE_COMPONENT"},       {21, "SE_BASING_EXPR"},
        {22, "SE_FRAME_AUTO"},    {23, "SE_THREAD_STATIC"},   {24, "SE_ARRAY"},
    };
    static const kxEnumTable table = build(rows);
    return table;
}

// The eight tables are built while the library loads, after the log.
const kxEnumTable& kxEnumTable::kExceptionChanceTable = kxEnumTable::exceptionChanceTable();
// Each reference is bound at load time; code running in other files' static initialisers should
// use the accessor functions, which always return a constructed table.
const kxEnumTable& kxEnumTable::kExceptionCodeTable = kxEnumTable::exceptionCodeTable();
const kxEnumTable& kxEnumTable::kExceptionFlagsTable = kxEnumTable::exceptionFlagsTable();
const kxEnumTable& kxEnumTable::kAccessViolationTypeTable = kxEnumTable::accessViolationTypeTable();
const kxEnumTable& kxEnumTable::kBooleanTable = kxEnumTable::booleanTable();
const kxEnumTable& kxEnumTable::kDebugCommandIdTable = kxEnumTable::debugCommandIdTable();
const kxEnumTable& kxEnumTable::kDebugEventIdTable = kxEnumTable::debugEventIdTable();
const kxEnumTable& kxEnumTable::kSymbolTypeTable = kxEnumTable::symbolTypeTable();
