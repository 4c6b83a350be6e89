// The trace units of the generator: modules, compile units, functions,
// classes, source files and user-event strings.  Every unit carries a
// temporary id (order first met while the program's modules are read) and a
// trace-file id (order of first use in the trace file); 0 means none.  The
// trace-unit tables (tgtables.hpp) give both ids.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "tgaddr.hpp"

class RDR_Compiled_Unit;
struct RDR_Link_Symbol;
class tgTraceUnitTables;

using TTraceUnitId = uint32_t;
using TClassId = uint32_t;
using TLineNumber = uint32_t;
using TSourceFileId = uint32_t;

class tgTraceUnit {
public:
    tgTraceUnit() = default;
    tgTraceUnit(const tgTraceUnit&) = default;
    tgTraceUnit& operator=(const tgTraceUnit&) = default;
    virtual ~tgTraceUnit();
    // The text by which the unit is ordered, shown and written.
    virtual std::string asString() const = 0;

    bool hasTempId() const { return _tempId != 0; }
    bool hasTraceFileId() const { return _traceFileId != 0; }
    // Each id is set once; setting it again, or reading one that is not
    // set, is a state assertion (IInvalidRequest).
    void setTempId(TTraceUnitId id);
    void setTraceFileId(TTraceUnitId id);
    TTraceUnitId tempId() const;
    TTraceUnitId traceFileId() const;

private:
    TTraceUnitId _tempId = 0;
    TTraceUnitId _traceFileId = 0;
};

class tgNamedTraceUnit : public tgTraceUnit {
public:
    explicit tgNamedTraceUnit(const std::string& name) : _name(name) {}
    std::string asString() const override { return _name; }
    const std::string& name() const { return _name; }
    // Case-sensitive, by the name.
    bool operator<(const tgNamedTraceUnit& other) const { return _name < other._name; }
    bool operator==(const tgNamedTraceUnit& other) const { return _name == other._name; }

private:
    std::string _name;
};

// The trace-file ids of the functions (compile units) that a unit saw used.
class tgMTableOfTracedFunctions {
public:
    void addTracedFunction(TTraceUnitId id) { _tracedFunctions.insert(id); }
    const std::set<TTraceUnitId>& tableOfTracedFunctions() const { return _tracedFunctions; }

private:
    std::set<TTraceUnitId> _tracedFunctions;
};

class tgMTableOfTracedCompileUnits {
public:
    void addTracedCompileUnit(TTraceUnitId id) { _tracedCompileUnits.insert(id); }
    const std::set<TTraceUnitId>& tableOfTracedCompileUnits() const { return _tracedCompileUnits; }

private:
    std::set<TTraceUnitId> _tracedCompileUnits;
};

class tgFunction : public tgNamedTraceUnit {
public:
    // A function of the traced program read from a link symbol: its name
    // demangled, its source file (entered in the tables' source-file table)
    // and line from the unit's debug information.
    tgFunction(const RDR_Compiled_Unit& unit, const RDR_Link_Symbol& symbol, tgTraceUnitTables& tables);
    tgFunction(const std::string& name, uint32_t size);

    static tgFunction buildUnknownFunction(const std::string& name) { return tgFunction(name, 0); }
    // Named by message 25430 with the address.
    static tgFunction unknownFunctionAtAddress(tgAddress address);
    static tgFunction paragraph(const std::string& name);
    // The function for returns whose calls were never seen (message 25420);
    // made on first use.
    static const tgFunction& unknownFunction();

    // The name before its last "::" outside parentheses, template
    // arguments, brackets and braces and before an operator's own name
    // (without the return type of a function template); message 25490 for
    // a paragraph and 25480 for any other function without one.
    std::string classNameOrDefault() const;
    // The NUL-terminated name at a byte offset of the paragraph-name table;
    // message 25450 for an offset outside the table.
    std::string paragraphName(int32_t offset) const;
    // When the function gets its trace-file id: its class gets one (class id
    // becomes the class's trace-file id) and so does its source file (the
    // source-file id becomes the file's trace-file id).
    void updateForUseInTraceFile(tgTraceUnitTables& tables);

    void setParagraphNameTable(uint32_t size, const void* data);
    bool hasParagraphNameTable() const { return !_paragraphNameTable.empty(); }
    const std::string& paragraphNameTable() const { return _paragraphNameTable; }

    TClassId classId() const { return _classId; }
    TLineNumber lineNumber() const { return _lineNumber; }
    const std::string& mangledName() const { return _mangledName; }
    uint32_t offsetWithinSegment() const { return _offsetWithinSegment; }
    uint32_t segmentId() const { return _segmentId; }
    uint32_t size() const { return _size; }
    TSourceFileId sourceFileId() const { return _sourceFileId; }
    bool isParagraph() const { return _isParagraph; }

    void dumpParagraphNameTable() const;

private:
    TClassId _classId = 0;
    TLineNumber _lineNumber = 0;
    std::string _mangledName;
    uint32_t _offsetWithinSegment = 0;
    uint32_t _segmentId = 0;
    uint32_t _size = 0;
    TSourceFileId _sourceFileId = 0;
    bool _isParagraph = false;
    std::string _paragraphNameTable;
};

class tgCompileUnit : public tgNamedTraceUnit, public tgMTableOfTracedFunctions {
public:
    explicit tgCompileUnit(const std::string& name) : tgNamedTraceUnit(name) {}

    // Compiled with hooks and with debug information, or the hooks' own unit
    // (file-name part exactly "tghooki").
    bool isTraceable() const;
    bool compiledWithHooks() const { return _compiledWithHooks; }
    bool hasDebugInformation() const { return _hasDebugInformation; }
    void setCompiledWithHooks(bool value) { _compiledWithHooks = value; }
    void setHasDebugInformation(bool value) { _hasDebugInformation = value; }

    // Message 25410, compiled with hooks, no debug information; made on first use.
    static const tgCompileUnit& unknownCompileUnit();

private:
    bool _compiledWithHooks = false;
    bool _hasDebugInformation = false;
};

class tgModule : public tgNamedTraceUnit, public tgMTableOfTracedCompileUnits, public tgMTableOfTracedFunctions {
public:
    struct TDate {
        uint32_t year;
        uint32_t month;  // 1 = January
        uint32_t day;
    };
    struct TTime {
        uint32_t hours;
        uint32_t minutes;
        uint32_t seconds;
    };

    // Dated 1 January 1900, 00:00:00; the kernel-intercept DLL when the
    // file-name part of the name is exactly "_KERNEL".
    explicit tgModule(const std::string& name);

    bool isTraceable() const { return _hasTracingHooks && _hasTraceableCompileUnit; }
    bool isKernelInterceptDll() const { return _isKernelInterceptDll; }
    bool hasTracingHooks() const { return _hasTracingHooks; }
    bool hasTraceableCompileUnit() const { return _hasTraceableCompileUnit; }
    void setHasTracingHooks(bool value) { _hasTracingHooks = value; }
    void setHasTraceableCompileUnit(bool value) { _hasTraceableCompileUnit = value; }
    const TDate& modificationDate() const { return _modificationDate; }
    const TTime& modificationTime() const { return _modificationTime; }

    // Message 25400, traceable; made on first use.
    static const tgModule& unknownModule();

private:
    TDate _modificationDate{1900, 1, 1};
    TTime _modificationTime{0, 0, 0};
    bool _hasTracingHooks = false;
    bool _hasTraceableCompileUnit = false;
    bool _isKernelInterceptDll = false;
};

class tgClass : public tgNamedTraceUnit {
public:
    explicit tgClass(const std::string& name) : tgNamedTraceUnit(name) {}
};

class tgSourceFile : public tgNamedTraceUnit {
public:
    explicit tgSourceFile(const std::string& name) : tgNamedTraceUnit(name) {}
};

class tgUserEvent : public tgTraceUnit {
public:
    explicit tgUserEvent(const std::string& text) : _string(text) {}
    std::string asString() const override { return _string; }
    const std::string& string() const { return _string; }
    bool operator<(const tgUserEvent& other) const { return _string < other._string; }
    bool operator==(const tgUserEvent& other) const { return _string == other._string; }

    // The user-event id of the monitor-call and monitor-return markers; no
    // user event has it.
    static constexpr TTraceUnitId kMonitorCallReturnUserEventId = 0;
    static TTraceUnitId monitorCallReturnUserEventId() { return kMonitorCallReturnUserEventId; }

private:
    std::string _string;
};
