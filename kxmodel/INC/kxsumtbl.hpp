// Summary tables: the summary section of a trace file condensed into one
// row per function, class or module for a set of threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "kxcallers.hpp"
#include "kxsection.hpp"
#include "kxsumflt.hpp"
#include "kxtickfmt.hpp"
#include "kxtrcunit.hpp"

class kxTraceFile;
class kxSummaryTable;

class kxSummaryTableRow {
public:
    using TTickCount = int64_t;

    // A row of the unit with the figures of one thread record; not finished.
    kxSummaryTableRow(const kxTraceUnit& theTraceUnit, const kxTraceFileFormat::TThreadSummaryData& theRecord);

    // Adds a further thread record: times and calls summed, minimum and
    // maximum widened.
    void increment(const kxTraceFileFormat::TThreadSummaryData& theRecord);
    // Averages and percentages of theTotal, then the row is finished.
    void finishBuilding(TTickCount theTotal, const kxTickCountFormat* theFormat = nullptr);
    // Percentages rounded half up, 0 when theTotal is 0; the average is the
    // execution time per call (0 without calls).
    void setAveragesAndPercents(TTickCount theTotal);

    TTickCount getAverageCallTime() const { return _averageCallTime; }
    TTickCount getExecutionTime() const { return _executionTime; }
    TTickCount getMaxCallTime() const { return _maxCallTime; }
    TTickCount getMinCallTime() const { return _minCallTime; }
    int32_t getNumberOfCalls() const { return _numberOfCalls; }
    int32_t getPercentOfTotalExecutionTime() const { return _percentOfTotalExecutionTime; }
    int32_t getPercentOfTotalStackTime() const { return _percentOfTotalStackTime; }
    TTickCount getStackTime() const { return _stackTime; }
    bool isFinished() const { return _rowIsFinished; }
    const kxTraceUnit& getTraceUnit() const { return *_traceUnit; }
    const std::string& getTraceUnitName() const { return _traceUnit->name(); }
    kxTraceUnitId::TShortTraceUnitId key() const { return _traceUnit->traceUnitId(); }

    // The callers (CALLER) or callees (CALLEE) of this row as ids of
    // theUnitType: for a class or module row, those of all its functions.
    // The set belongs to the table's thread selection in the trace file and
    // is replaced by the next query of the same kind for that selection.
    // A list type other than CALLER, CALLEE raises IInvalidParameter (error
    // id 33004), a unit type outside FUNCTION, CLASS, MODULE message 33001;
    // a table whose thread selection the trace file no longer holds raises
    // IInvalidRequest.
    const TraceUnitListTable& getSummaryTableForCallersOrCallees(const kxSummaryTable& theTable,
                                                                 kxTraceUnit::TableType theUnitType,
                                                                 kxCallerCalleeListNode::CCTableType theType) const;
    const TraceUnitListTable& processCCList(const kxSummaryTable& theTable, kxSummaryFilterElement& theElement,
                                            kxTraceUnit::TableType theUnitType,
                                            kxCallerCalleeListNode::CCTableType theType) const;
    // Records the called functions of the thread record of function f.
    static void incrementCCList(const kxThreadSummaryElement& theRecord, kxTraceUnitId theFunctionId,
                                const kxTraceFile& theTraceFile, kxCallerCalleeList& theList);

    void dump(const kxTickCountFormat&) const {}

private:
    TTickCount _averageCallTime = 0;
    TTickCount _executionTime = 0;
    TTickCount _maxCallTime = 0;
    TTickCount _minCallTime = 0;
    int32_t _numberOfCalls = 0;
    int32_t _percentOfTotalExecutionTime = 0;
    int32_t _percentOfTotalStackTime = 0;
    bool _rowIsFinished = false;
    TTickCount _stackTime = 0;
    const kxTraceUnit* _traceUnit = nullptr;
};

class kxSummaryTable {
public:
    using TTickCount = int64_t;
    using SummaryTable = std::map<kxTraceUnitId::TShortTraceUnitId, kxSummaryTableRow>;

    // Builds the whole table.  The trace file's element for the filter's
    // threads receives the caller/callee relations and is added when the
    // trace file has none yet.  A type outside FUNCTION, CLASS, MODULE raises
    // IInvalidParameter (message 33001).  Functions without a class (class
    // id 0, for which the trace file has no class) share the class row 0,
    // named by message 33090.
    kxSummaryTable(kxTraceUnit::TableType theType, kxTraceFile& theTraceFile, const kxSummaryFilter& theFilter);
    kxSummaryTable(const kxSummaryTable&) = default;
    kxSummaryTable& operator=(const kxSummaryTable&) = delete;

    const SummaryTable& getSummaryTable() const { return _summaryTable; }
    size_t size() const { return _summaryTable.size(); }
    kxTraceUnit::TableType getTableType() const { return _theType; }
    // The table's own copy of the filter it was built for: later changes of
    // the caller's filter do not reach it.
    const kxSummaryFilter& getSummaryFilter() const { return _theFilter; }
    kxTraceFile& getTraceFile() const { return *_traceFile; }
    TTickCount getTotalExecutionTime() const { return _totalExecutionTime; }

    void dump() const {}

private:
    void build(kxTraceUnit::TableType theType, kxTraceFile& theTraceFile, const kxSummaryFilter& theFilter);
    void addOrIncrement(kxTraceUnit::TableType theType, kxTraceUnitId theUnitId, kxTraceUnitId theFunctionId,
                        const kxThreadSummaryElement& theRecord, kxCallerCalleeList& theList);
    void finishBuildingTableRows();
    const kxTraceUnit& traceUnitOfRow(kxTraceUnit::TableType theType, kxTraceUnitId theUnitId);

    SummaryTable _summaryTable;
    TTickCount _totalExecutionTime = 0;
    kxTraceFile* _traceFile;
    kxTraceUnit::TableType _theType;
    kxSummaryFilter _theFilter;
    // The row unit of functions without a class, shared by copies.
    std::shared_ptr<const kxClass> _noClass;
};
