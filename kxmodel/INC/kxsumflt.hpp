// Summary filters (a set of threads) and the trace file's element per
// thread set, which holds the summary tables and caller/callee lists built
// for those threads.
#pragma once

#include <memory>

#include "kxbitflg.hpp"
#include "kxcallers.hpp"
#include "kxtrcunit.hpp"

class kxSummaryTable;
class kxTraceFile;

class kxSummaryFilter {
public:
    // All threads: bit n (the 0-based thread number of the summary records)
    // is set for n below theNumberOfThreads, and bits past the end read as
    // set too.
    explicit kxSummaryFilter(int theNumberOfThreads);

    void updateThreadFlags(const kxBitFlags& theFlags) { _threadFlags = theFlags; }
    const kxBitFlags& getThreadFilter() const { return _threadFlags; }

private:
    kxBitFlags _threadFlags;
};

// Owns its tables and lists.  The trace file holds each element once (by
// pointer, keyed by the thread flags), so elements are never copied.
class kxSummaryFilterElement {
public:
    // theType, the table type of the request, is not kept.
    kxSummaryFilterElement(const kxSummaryFilter& theFilter, int theType);
    ~kxSummaryFilterElement();
    kxSummaryFilterElement(const kxSummaryFilterElement&) = delete;
    kxSummaryFilterElement& operator=(const kxSummaryFilterElement&) = delete;

    // Stores the table (taking ownership) in the slot of theType (0 function,
    // 1 class, 2 module), deleting a table held there before.  Another type
    // raises IInvalidParameter (message 33001) and the table stays the
    // caller's.
    void addTable(kxSummaryTable* theTable, int theType);
    // Deletes the three tables; the lists stay.
    void deleteTables();

    const kxSummaryFilter& getSummaryFilter() const { return _filter; }
    kxSummaryTable* getFunctionTable() const { return _funcTable.get(); }
    kxSummaryTable* getClassTable() const { return _classTable.get(); }
    kxSummaryTable* getModuleTable() const { return _modTable.get(); }
    // The table of a type, null for none or for another type.
    kxSummaryTable* getTable(int theType) const;
    kxCallerCalleeList& getWorkingCCList() { return *_CCList; }
    const kxCallerCalleeList& getCompletedCCList() const { return *_CCList; }
    const TraceUnitListTable& getCurrentCallerList() const { return *_currentCallerList; }
    const TraceUnitListTable& getCurrentCalleeList() const { return *_currentCalleeList; }

    // Empties the current caller (CALLER) or callee (CALLEE) list; another
    // value raises IInvalidParameter (error id 33004) and changes nothing.
    void initCurrentCCList(kxCallerCalleeListNode::CCTableType theType);
    // Adds the id to the current list of that type; other types do nothing.
    void addCallerCallee(kxTraceUnitId theId, kxCallerCalleeListNode::CCTableType theType);
    // Adds the node's callers (CALLER) or callees (CALLEE), each converted to
    // the function itself, its class or its module by theUnitType, to the
    // current list of that type.  A unit type outside FUNCTION, CLASS, MODULE
    // raises IInvalidParameter (message 33001).
    void mergeAndConvertCallerCalleeList(const kxCallerCalleeListNode& theNode,
                                         kxCallerCalleeListNode::CCTableType theType,
                                         kxTraceUnit::TableType theUnitType, const kxTraceFile& theTraceFile);

private:
    kxSummaryFilter _filter;
    std::unique_ptr<kxSummaryTable> _funcTable;
    std::unique_ptr<kxSummaryTable> _classTable;
    std::unique_ptr<kxSummaryTable> _modTable;
    std::unique_ptr<kxCallerCalleeList> _CCList;
    std::unique_ptr<TraceUnitListTable> _currentCallerList;
    std::unique_ptr<TraceUnitListTable> _currentCalleeList;
};

namespace kxSummaryErrors {
// IInvalidParameter with the text of message 33001 for the type.
[[noreturn]] void invalidTableType(int theType);
}  // namespace kxSummaryErrors
