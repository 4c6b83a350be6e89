// The diagnostic log, environment switches and the name tables of the
// Windows debugging constants.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/environment.hpp"
#include "platform/system_error.hpp"

// The process-wide log destination, chosen once from KX_LOGTO and KX_LOGFILE.
class kxLogFile {
public:
    enum TType : uint8_t { kStandardOutput = 0, kStandardError = 1, kFile = 2, kITrace = 3, kNullStream = 4 };

    // Chooses the destination from the process environment; with KX_LOGTO
    // FILE the log file is deleted.
    kxLogFile();
    // The same choice from another environment (for tests).
    explicit kxLogFile(const platform::Environment& environment);

    void write(const char* text) const;

    TType type() const { return _type; }
    const std::string& name() const { return _name; }

private:
    TType _type;
    std::string _name;
};

// Reads an environment variable as a switch; the value is read at each query.
class kxEnvironmentVariable {
public:
    explicit kxEnvironmentVariable(const std::string& variableName);
    std::string upperCaseValue() const;
    bool isSetOn() const;   // ON or YES, any case
    bool isSetOff() const;  // OFF or NO, any case
    std::string name() const { return _variableName; }

private:
    std::string _variableName;
};

class kxDebug {
public:
    kxDebug() = delete;

    static const bool kDumpModuleEnabledStatus;
    static const std::string kThinLine;
    static const std::string kMediumLine;
    static const std::string kThickLine;
    static const std::string kTopBracketLine;
    static const std::string kBottomBracketLine;

    // The destination, chosen when the library is loaded.
    static const kxLogFile& logFile();

    static void write(const char* text);
    static void write(const std::string& text) { write(text.c_str()); }
    static void writeThinLine();
    static void writeMediumLine();
    static void writeThickLine();
    static void writeTopBracketLine(const char* heading);
    static void writeBottomBracketLine();
    static void writeBox(const char* text);

    // Logs a failed system call as messages 32001 ... 32401; unless
    // theReturnFlag is set, then throws IAccessError.
    static void handleUnexpectedResult(const std::string& theCondition, uint32_t theSystemErrorCode,
                                       const std::string& theCallingFunction, const std::string& theFilename,
                                       uint32_t theLineNumber, bool theReturnFlag);

    // The text of writeTopBracketLine (for the dumps that compose boxes).
    static std::string topBracketLine(const char* heading);
};

// Reports a failed system call with the error number of this thread.
#define KX_UNEXPECTED_RESULT(condition, returnFlag)                                                                    \
    kxDebug::handleUnexpectedResult((condition), platform::lastSystemError(), __PRETTY_FUNCTION__, __FILE__, __LINE__, \
                                    (returnFlag))

class kxEnumTableRow {
public:
    kxEnumTableRow(int32_t enumValue, std::string enumName) : _enumValue(enumValue), _enumName(std::move(enumName)) {}
    int32_t key() const { return _enumValue; }
    std::string name() const { return _enumName; }

private:
    int32_t _enumValue;
    std::string _enumName;
};

class kxEnumTable {
public:
    // The row's name, or "0x" and eight hexadecimal digits.
    std::string name(int32_t value) const;
    // Adds a row; a row with the same value stays as it was.
    void add(const kxEnumTableRow& row);
    size_t numberOfRows() const { return _enumValueTable.size(); }

    static const kxEnumTable& exceptionChanceTable();
    static const kxEnumTable& exceptionCodeTable();
    static const kxEnumTable& exceptionFlagsTable();
    static const kxEnumTable& accessViolationTypeTable();
    static const kxEnumTable& booleanTable();
    static const kxEnumTable& debugCommandIdTable();
    static const kxEnumTable& debugEventIdTable();
    static const kxEnumTable& symbolTypeTable();

    static const kxEnumTable& kExceptionChanceTable;
    static const kxEnumTable& kExceptionCodeTable;
    static const kxEnumTable& kExceptionFlagsTable;
    static const kxEnumTable& kAccessViolationTypeTable;
    static const kxEnumTable& kBooleanTable;
    static const kxEnumTable& kDebugCommandIdTable;
    static const kxEnumTable& kDebugEventIdTable;
    static const kxEnumTable& kSymbolTypeTable;

private:
    std::map<int32_t, kxEnumTableRow> _enumValueTable;
};
