// Summary filters and the elements that hold the tables of a thread set.
#include "kxsumflt.hpp"

#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "kxsumtbl.hpp"
#include "kxtrcfil.hpp"
#include "platform/exception.hpp"

namespace kxSummaryErrors {
// Throws a recoverable IInvalidParameter whose message carries the rejected type number; the type
// switches of the summary code use it for kinds other than FUNCTION, CLASS and MODULE.
void invalidTableType(int theType) {
    KX_THROW(IInvalidParameter(
        kxMessage(kMessageInvalidSummaryTableType, kxIntegerMath::asDecimalString(int32_t{theType})).messageText(),
        kMessageInvalidSummaryTableType, IException::recoverable));
}
}  // namespace kxSummaryErrors

namespace {
// A negative count selects no bits of its own; every bit still reads as set.
uint32_t bitCount(int theNumberOfThreads) { return theNumberOfThreads > 0 ? uint32_t(theNumberOfThreads) : 0u; }
}  // namespace

// Every thread flag starts set, so a new filter selects all threads until bits are cleared; for 5
// threads the flags have 5 bits, all true.
kxSummaryFilter::kxSummaryFilter(int theNumberOfThreads) : _threadFlags(bitCount(theNumberOfThreads), true) {}

// The int argument is ignored. The element starts with an empty caller-callee list, empty current
// caller and callee sets, and no tables until addTable is called.
kxSummaryFilterElement::kxSummaryFilterElement(const kxSummaryFilter& theFilter, int)
    : _filter(theFilter),
      _CCList(std::make_unique<kxCallerCalleeList>()),
      _currentCallerList(std::make_unique<TraceUnitListTable>()),
      _currentCalleeList(std::make_unique<TraceUnitListTable>()) {}

kxSummaryFilterElement::~kxSummaryFilterElement() = default;

// Hands theTable to the slot for its kind through reset, which drops whatever that slot held
// before; an unknown kind throws before any slot changes.
void kxSummaryFilterElement::addTable(kxSummaryTable* theTable, int theType) {
    switch (theType) {
        case kxTraceUnit::FUNCTION: _funcTable.reset(theTable); break;
        case kxTraceUnit::CLASS: _classTable.reset(theTable); break;
        case kxTraceUnit::MODULE: _modTable.reset(theTable); break;
        default: kxSummaryErrors::invalidTableType(theType);
    }
}

// Afterwards getTable returns null for all three kinds.
void kxSummaryFilterElement::deleteTables() {
    _funcTable.reset();
    _classTable.reset();
    _modTable.reset();
}

// The pointer is not owned by the caller. Unlike addTable, an unknown kind gives null rather than
// throwing, and so does a kind with no table added yet.
kxSummaryTable* kxSummaryFilterElement::getTable(int theType) const {
    switch (theType) {
        case kxTraceUnit::FUNCTION: return _funcTable.get();
        case kxTraceUnit::CLASS: return _classTable.get();
        case kxTraceUnit::MODULE: return _modTable.get();
        default: return nullptr;
    }
}

// Replaces the chosen set with a new empty one so that ids from an earlier query do not mix with
// the next. A reference obtained earlier to the replaced set no longer refers to a live object.
void kxSummaryFilterElement::initCurrentCCList(kxCallerCalleeListNode::CCTableType theType) {
    switch (theType) {
        case kxCallerCalleeListNode::CALLER: _currentCallerList = std::make_unique<TraceUnitListTable>(); break;
        case kxCallerCalleeListNode::CALLEE: _currentCalleeList = std::make_unique<TraceUnitListTable>(); break;
        default:
            KX_THROW(IInvalidParameter(
                kxMessage(kMessageInvalidCallerListType, kxIntegerMath::asDecimalString(int32_t{theType}))
                    .messageText(),
                kMessageInvalidCallerListType, IException::recoverable));
    }
}

// Types other than CALLER and CALLEE are ignored without error.
void kxSummaryFilterElement::addCallerCallee(kxTraceUnitId theId, kxCallerCalleeListNode::CCTableType theType) {
    if (theType == kxCallerCalleeListNode::CALLER) {
        _currentCallerList->insert(theId);
    } else if (theType == kxCallerCalleeListNode::CALLEE) {
        _currentCalleeList->insert(theId);
    }
}

// Reads the caller or callee function ids of theNode and adds each to the current set of the same
// type, converted to the unit kind asked for. With CLASS, two callers f1 and f2 that are both
// members of class C each add C.
void kxSummaryFilterElement::mergeAndConvertCallerCalleeList(const kxCallerCalleeListNode& theNode,
                                                             kxCallerCalleeListNode::CCTableType theType,
                                                             kxTraceUnit::TableType theUnitType,
                                                             const kxTraceFile& theTraceFile) {
    // The check runs before any ids are read, so a bad unit type throws even when the node's list
    // is empty.
    if (theUnitType != kxTraceUnit::FUNCTION && theUnitType != kxTraceUnit::CLASS &&
        theUnitType != kxTraceUnit::MODULE) {
        kxSummaryErrors::invalidTableType(theUnitType);
    }
    const TraceUnitListTable* ids = nullptr;
    if (theType == kxCallerCalleeListNode::CALLER) {
        ids = &theNode.getCallerList();
    } else if (theType == kxCallerCalleeListNode::CALLEE) {
        ids = &theNode.getCalleeList();
    } else {
        // An unknown list type returns without touching the current sets.
        return;
    }
    for (const kxTraceUnitId& h : *ids) {
        switch (theUnitType) {
            case kxTraceUnit::FUNCTION: addCallerCallee(h, theType); break;
            case kxTraceUnit::CLASS:
                addCallerCallee(theTraceFile.getFunction(h.traceUnitId()).getClassId(), theType);
                break;
            // Only MODULE reaches this default, because the check above throws for every other
            // value.
            default: addCallerCallee(theTraceFile.getFunction(h.traceUnitId()).getModuleId(), theType); break;
        }
    }
}
