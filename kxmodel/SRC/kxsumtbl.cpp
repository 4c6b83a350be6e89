// Summary tables and their rows.
#include "kxsumtbl.hpp"

#include <limits>

#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "kxtrcfil.hpp"
#include "platform/exception.hpp"

namespace {
// Sums of figures from the file wrap instead of overflowing.
int64_t add64(int64_t a, int64_t b) {
    // The addition is done as unsigned, so it wraps with defined behaviour: INT64_MAX + 1 gives
    // INT64_MIN.
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
// Used for call counts, whose record field is unsigned; INT32_MAX + 1 wraps to INT32_MIN.
int32_t add32(int32_t a, uint32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + b); }

bool validTableType(int theType) {
    return theType == kxTraceUnit::FUNCTION || theType == kxTraceUnit::CLASS || theType == kxTraceUnit::MODULE;
}
}  // namespace

// ---- rows -------------------------------------------------------------------

kxSummaryTableRow::kxSummaryTableRow(const kxTraceUnit& theTraceUnit,
                                     const kxTraceFileFormat::TThreadSummaryData& theRecord)
    : _executionTime(theRecord._executionTime),
      _maxCallTime(theRecord._maxCallTime),
      _minCallTime(theRecord._minCallTime),
      _numberOfCalls(static_cast<int32_t>(theRecord._numberOfCalls)),
      _stackTime(theRecord._stackTime),
      _traceUnit(&theTraceUnit) {}

// Execution and stack times add up, the maximum and minimum call times keep the extremes, and the
// call count adds. Records with maxima 5 and 9 leave 9; records with minima 2 and 1 leave 1.
void kxSummaryTableRow::increment(const kxTraceFileFormat::TThreadSummaryData& theRecord) {
    _executionTime = add64(_executionTime, theRecord._executionTime);
    _maxCallTime = std::max<TTickCount>(_maxCallTime, theRecord._maxCallTime);
    _minCallTime = std::min<TTickCount>(_minCallTime, theRecord._minCallTime);
    _numberOfCalls = add32(_numberOfCalls, theRecord._numberOfCalls);
    _stackTime = add64(_stackTime, theRecord._stackTime);
}

// The tick format argument is unused. Finishing needs the table total, so it can only happen after
// every record has been added.
void kxSummaryTableRow::finishBuilding(TTickCount theTotal, const kxTickCountFormat*) {
    setAveragesAndPercents(theTotal);
    _rowIsFinished = true;
}

// The percentages are taken against the table's total execution time, and a zero total sets them
// to 0 instead of dividing. The average is the execution time divided by the call count, truncated
// toward zero: 1,000 ticks over 3 calls gives 333.
void kxSummaryTableRow::setAveragesAndPercents(TTickCount theTotal) {
    if (theTotal != 0) {
        const auto total = static_cast<uint64_t>(theTotal);
        _percentOfTotalExecutionTime =
            static_cast<int32_t>(kxIntegerMath::percent64(static_cast<uint64_t>(_executionTime), total));
        _percentOfTotalStackTime =
            static_cast<int32_t>(kxIntegerMath::percent64(static_cast<uint64_t>(_stackTime), total));
    } else {
        _percentOfTotalExecutionTime = 0;
        _percentOfTotalStackTime = 0;
    }
    if (_numberOfCalls == 0) {
        _averageCallTime = 0;
    } else if (_numberOfCalls == -1) {
        // The one quotient that overflows (the smallest value by -1) wraps.
        _averageCallTime = static_cast<int64_t>(0 - static_cast<uint64_t>(_executionTime));
    } else {
        _averageCallTime = _executionTime / _numberOfCalls;
    }
}

// Records both directions for each called function of this thread record: the callee on this
// function's node, and this function as caller on the callee's node.
void kxSummaryTableRow::incrementCCList(const kxThreadSummaryElement& theRecord, kxTraceUnitId theFunctionId,
                                        const kxTraceFile& theTraceFile, kxCallerCalleeList& theList) {
    // Nodes are held by reference in the list, so a function that calls
    // itself gets itself as caller and callee on its one node.
    kxCallerCalleeListNode& node = theList.locateOrAddCCListNode(theFunctionId, theTraceFile);
    for (const auto& [calledId, called] : theRecord.getCalledFunctionSummaryTable()) {
        // The callee id is taken from the record's _functionId field, not from the map key, and
        // narrowed to the short id type.
        const kxTraceUnitId g(static_cast<kxTraceUnitId::TShortTraceUnitId>(called.getData()._functionId));
        node.addCallerCallee(g, kxCallerCalleeListNode::CALLEE);
        theList.locateOrAddCCListNode(g, theTraceFile).addCallerCallee(theFunctionId, kxCallerCalleeListNode::CALLER);
    }
}

// Finds the filter element of this table's thread selection, clears its current set of the
// requested type and fills it again. The returned reference points into that element and stays
// valid until the next initCurrentCCList of the same type.
const TraceUnitListTable& kxSummaryTableRow::getSummaryTableForCallersOrCallees(
    const kxSummaryTable& theTable, kxTraceUnit::TableType theUnitType,
    kxCallerCalleeListNode::CCTableType theType) const {
    auto& filters = theTable.getTraceFile().getSummaryFilterList();
    const auto found = filters.find(theTable.getSummaryFilter().getThreadFilter());
    if (found == filters.end() || !found->second) {
        KX_THROW(IInvalidRequest("The trace file no longer holds the summary tables of this thread selection.", 0,
                                 IException::recoverable));
    }
    kxSummaryFilterElement& element = *found->second;
    element.initCurrentCCList(theType);
    return processCCList(theTable, element, theUnitType, theType);
}

// A function table uses only the row's own node. A class or module table merges every node whose
// class or module id equals the row key; a class row C with methods m1 and m2 yields the callers
// of m1 and of m2 together. Each id is then converted to theUnitType.
const TraceUnitListTable& kxSummaryTableRow::processCCList(const kxSummaryTable& theTable,
                                                           kxSummaryFilterElement& theElement,
                                                           kxTraceUnit::TableType theUnitType,
                                                           kxCallerCalleeListNode::CCTableType theType) const {
    const kxTraceFile& traceFile = theTable.getTraceFile();
    const kxCallerCalleeList& list = theElement.getCompletedCCList();
    const kxTraceUnitId rowId(key());
    switch (theTable.getTableType()) {
        case kxTraceUnit::FUNCTION:
            theElement.mergeAndConvertCallerCalleeList(list.getCCListNode(rowId), theType, theUnitType, traceFile);
            break;
        case kxTraceUnit::CLASS:
            for (const auto& [id, node] : list.getCCList()) {
                if (node.getClassId() == rowId) {
                    theElement.mergeAndConvertCallerCalleeList(node, theType, theUnitType, traceFile);
                }
            }
            break;
        case kxTraceUnit::MODULE:
            for (const auto& [id, node] : list.getCCList()) {
                if (node.getModuleId() == rowId) {
                    theElement.mergeAndConvertCallerCalleeList(node, theType, theUnitType, traceFile);
                }
            }
            break;
        default: KX_THROW(IInvalidParameter("Invalid Summary Table Type", 0, IException::recoverable));
    }
    // Returns the set that the merges above filled.
    switch (theType) {
        case kxCallerCalleeListNode::CALLER: return theElement.getCurrentCallerList();
        case kxCallerCalleeListNode::CALLEE: return theElement.getCurrentCalleeList();
        default: KX_THROW(IInvalidParameter("Invalid Caller/Callee List Type", 0, IException::recoverable));
    }
}

// ---- tables -----------------------------------------------------------------

kxSummaryTable::kxSummaryTable(kxTraceUnit::TableType theType, kxTraceFile& theTraceFile,
                               const kxSummaryFilter& theFilter)
    : _traceFile(&theTraceFile), _theType(theType), _theFilter(theFilter) {
    // The type is checked before build, so an invalid type throws before the trace file's filter
    // list is touched.
    if (!validTableType(theType)) {
        kxSummaryErrors::invalidTableType(theType);
    }
    build(theType, theTraceFile, _theFilter);
}

// Tables built with the same thread flags share one filter element and its working caller-callee
// list. The element is created by the first of them and takes that table's type. Then every thread
// record of every function of every module is added if its thread is selected.
void kxSummaryTable::build(kxTraceUnit::TableType theType, kxTraceFile& theTraceFile,
                           const kxSummaryFilter& theFilter) {
    const kxBitFlags& flags = theFilter.getThreadFilter();
    auto& filters = theTraceFile.getSummaryFilterList();
    // operator[] inserts an empty slot for flags not seen before, and the check below fills it.
    auto& slot = filters[flags];
    if (!slot) {
        slot.reset(new kxSummaryFilterElement(theFilter, theType));
    }
    kxCallerCalleeList& list = slot->getWorkingCCList();
    for (const auto& [moduleId, module] : theTraceFile.getSummarySection().getModuleSummaryTable()) {
        for (const auto& [functionId, function] : module.getFunctionSummaryTable()) {
            const kxTraceUnitId f(static_cast<kxTraceUnitId::TShortTraceUnitId>(functionId));
            for (const auto& [threadNumber, record] : function.getThreadSummaryTable()) {
                // The thread number comes from the record's data, not from the map key.
                const uint32_t thread = record.getData()._threadNumber;
                // Bit numbers past the largest the flags can hold read as the
                // default, as they would past the end.
                const bool selected = thread < kxBitFlags::_kMaxNumberOfBits ? flags[thread] : flags.defaultBit();
                if (selected) {
                    addOrIncrement(theType, theTraceFile.getTraceUnitIdContainingFunction(theType, f), f, record, list);
                }
            }
        }
    }
    // Percentages and averages need the total over all selected records, so rows are finished only
    // after the whole loop.
    finishBuildingTableRows();
}

const kxTraceUnit& kxSummaryTable::traceUnitOfRow(kxTraceUnit::TableType theType, kxTraceUnitId theUnitId) {
    const auto id = theUnitId.traceUnitId();
    if (theType == kxTraceUnit::CLASS && id == 0 && _traceFile->getClassTable().count(0) == 0) {
        // Functions without a class (the generator's unknown function among
        // them) carry class id 0, which no class record names.
        if (!_noClass) {
            _noClass = std::make_shared<const kxClass>(0, kxMessage(kMessageSummaryNoClass).messageText());
        }
        return *_noClass;
    }
    return _traceFile->getTraceUnit(theType, id);
}

void kxSummaryTable::addOrIncrement(kxTraceUnit::TableType theType, kxTraceUnitId theUnitId,
                                    kxTraceUnitId theFunctionId, const kxThreadSummaryElement& theRecord,
                                    kxCallerCalleeList& theList) {
    // The first record of a unit creates its row from that record's figures; later records add to
    // it.
    const auto found = _summaryTable.find(theUnitId.traceUnitId());
    if (found != _summaryTable.end()) {
        found->second.increment(theRecord.getData());
    } else {
        _summaryTable.emplace(theUnitId.traceUnitId(),
                              kxSummaryTableRow(traceUnitOfRow(theType, theUnitId), theRecord.getData()));
    }
    // Caller-callee links are recorded for every selected record, keyed by function id, whatever
    // the table kind.
    kxSummaryTableRow::incrementCCList(theRecord, theFunctionId, *_traceFile, theList);
    // This sum is the denominator of every row's percentages.
    _totalExecutionTime = add64(_totalExecutionTime, theRecord.getData()._executionTime);
}

void kxSummaryTable::finishBuildingTableRows() {
    for (auto& [id, row] : _summaryTable) {
        row.finishBuilding(_totalExecutionTime);
    }
}
