// Trace units of the trace-file model: the modules, functions, classes and
// source files that a trace file names, each with its short id and name.
// The trace file keeps them in id-keyed sets (kxModuleSet, ...): ordered by
// id, an element whose id is already present is not added.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "kxtrcfmt.hpp"

class kxTraceFile;

// The short id of a trace unit.  Ids are unsigned 16-bit values as in the
// format (an id above 0x7FFF is not negative); 0 means none.
class kxTraceUnitId {
public:
    using TShortTraceUnitId = kxTraceFileFormat::TShortTraceUnitId;

    kxTraceUnitId(TShortTraceUnitId theId = 0) : _traceUnitId(theId) {}

    TShortTraceUnitId traceUnitId() const { return _traceUnitId; }
    uint32_t hash() const { return _traceUnitId; }
    std::string toString() const { return std::to_string(_traceUnitId); }

    friend bool operator==(const kxTraceUnitId& a, const kxTraceUnitId& b) { return a._traceUnitId == b._traceUnitId; }
    friend bool operator<(const kxTraceUnitId& a, const kxTraceUnitId& b) { return a._traceUnitId < b._traceUnitId; }

private:
    TShortTraceUnitId _traceUnitId;
};

class kxTraceUnit {
public:
    // Selects a kind of trace unit in summary tables and lookups.
    enum TableType { FUNCTION = 0, CLASS = 1, MODULE = 2 };

    kxTraceUnit() = default;
    kxTraceUnit(kxTraceUnitId::TShortTraceUnitId theId, const std::string& theName)
        : _traceUnitId(theId), _name(theName) {}
    virtual ~kxTraceUnit() = default;
    kxTraceUnit(const kxTraceUnit&) = default;
    kxTraceUnit& operator=(const kxTraceUnit&) = default;

    void initialize(kxTraceUnitId::TShortTraceUnitId theId, const std::string& theName) {
        _traceUnitId = theId;
        _name = theName;
    }
    const std::string& name() const { return _name; }
    kxTraceUnitId::TShortTraceUnitId traceUnitId() const { return _traceUnitId; }
    kxTraceUnitId::TShortTraceUnitId key() const { return _traceUnitId; }

private:
    kxTraceUnitId::TShortTraceUnitId _traceUnitId = 0;
    std::string _name;
};

// One function id of a module's function set.
struct kxFunctionsInModuleElement {
    kxTraceFileFormat::TShortFunctionId _id = 0;
    kxTraceFileFormat::TShortFunctionId key() const { return _id; }
};

class kxModule : public kxTraceUnit {
public:
    using FunctionsInModuleTable = std::map<kxTraceFileFormat::TShortFunctionId, kxFunctionsInModuleElement>;

    kxModule() = default;
    // Id = the record's _moduleId, the function set empty.
    kxModule(const std::string& theName, const kxTraceFileFormat::TModuleData& theData);

    // Adds a function id (an id already present is not added again).
    void addFunction(kxTraceFileFormat::TShortFunctionId theId);
    const kxTraceFileFormat::TModuleData& getData() const { return _moduleData; }
    kxTraceFileFormat::TModuleData& getData() { return _moduleData; }
    const FunctionsInModuleTable& getFunctionsInModuleTable() const { return _functionsInModuleTable; }
    FunctionsInModuleTable& getFunctionsInModuleTable() { return _functionsInModuleTable; }

private:
    kxTraceFileFormat::TModuleData _moduleData;
    FunctionsInModuleTable _functionsInModuleTable;
};

class kxFunction : public kxTraceUnit {
public:
    kxFunction() = default;
    // Id = the record's _functionId, class id from the record, module id from
    // the owning module; segment pair 0 when the record has none.
    kxFunction(const std::string& theName, const kxTraceFileFormat::TFunctionData& theData, const kxModule& theModule,
               uint32_t theSegmentId = 0, uint32_t theSegmentOffset = 0);

    // The name of the module with this function's module id; a module that
    // the trace file lacks raises its not-found exception.
    std::string getModuleName(kxTraceFile& theTraceFile) const;
    // The name of the source file with the record's source-file id; id 0 or an
    // id that the trace file lacks raises its not-found exception.
    std::string getSourceFileName(kxTraceFile& theTraceFile) const;

    // True for a function that the generator named rather than found in the
    // program's debug information: the unknown function (named by message
    // 25420), whose calls the flush makes up after the trace buffer wrapped,
    // and an unknown function at an address (message 25430 with the address
    // put in: code where no function of the debug information starts).  The
    // name tells them, in the texts of the message library in use; each call
    // looks the two texts up, so ask once per function, not per event.
    bool isUnknownFunction() const;
    // True for the unknown function of a trace whose header says the trace
    // buffer wrapped: its calls were made up by the flush for returns whose
    // calls were lost with the buffer's earliest events.  (Without a wrap
    // the generator never uses that function.)
    bool isMadeUpForWrap(const kxTraceFile& theTraceFile) const;

    uint32_t getLineNumber() const { return _functionData._lineNumber; }
    kxTraceUnitId getClassId() const { return _classId; }
    kxTraceUnitId getModuleId() const { return _moduleId; }
    const kxTraceFileFormat::TFunctionData& getData() const { return _functionData; }
    uint32_t getSegmentId() const { return _segmentId; }
    uint32_t getSegmentOffset() const { return _segmentOffset; }

private:
    kxTraceUnitId _classId;
    kxTraceUnitId _moduleId;
    kxTraceFileFormat::TFunctionData _functionData;
    uint32_t _segmentId = 0;
    uint32_t _segmentOffset = 0;
};

class kxClass : public kxTraceUnit {
public:
    using kxTraceUnit::kxTraceUnit;
};

class kxSourceFile : public kxTraceUnit {
public:
    using kxTraceUnit::kxTraceUnit;
};

using kxModuleSet = std::map<kxTraceFileFormat::TShortModuleId, kxModule>;
using kxFunctionSet = std::map<kxTraceFileFormat::TShortFunctionId, kxFunction>;
using kxClassSet = std::map<kxTraceFileFormat::TShortClassId, kxClass>;
using kxSourceFileSet = std::map<kxTraceFileFormat::TShortSourceFileId, kxSourceFile>;
