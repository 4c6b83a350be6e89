// Caller/callee lists: for every function seen in the summary records of a
// thread selection, the functions that called it and the functions it
// called.  The lists are filled while the summary tables of the selection
// are built and belong to its summary filter element.
#pragma once

#include <map>
#include <set>

#include "kxtrcunit.hpp"

class kxTraceFile;

// A set of trace-unit ids in ascending id order; an id is held once.
using TraceUnitListTable = std::set<kxTraceUnitId>;

class kxCallerCalleeListNode {
public:
    enum CCTableType { CALLER = 0, CALLEE = 1 };

    kxCallerCalleeListNode(kxTraceUnitId theFunctionId, kxTraceUnitId theClassId, kxTraceUnitId theModuleId)
        : _funcId(theFunctionId), _classId(theClassId), _moduleId(theModuleId) {}

    // CALLER: the id joins the callers, CALLEE: the callees; other values
    // change nothing.
    void addCallerCallee(kxTraceUnitId theId, CCTableType theType);

    kxTraceUnitId getFunctionId() const { return _funcId; }
    kxTraceUnitId getClassId() const { return _classId; }
    kxTraceUnitId getModuleId() const { return _moduleId; }
    const TraceUnitListTable& getCallerList() const { return _callerList; }
    const TraceUnitListTable& getCalleeList() const { return _calleeList; }
    kxTraceUnitId::TShortTraceUnitId key() const { return _funcId.traceUnitId(); }

private:
    kxTraceUnitId _funcId;
    kxTraceUnitId _classId;
    kxTraceUnitId _moduleId;
    TraceUnitListTable _callerList;
    TraceUnitListTable _calleeList;
};

class kxCallerCalleeList {
public:
    using CCList = std::map<kxTraceUnitId::TShortTraceUnitId, kxCallerCalleeListNode>;

    kxCallerCalleeList() = default;

    // Adds a copy of the node unless one with its function id is held.
    void addToCCList(const kxCallerCalleeListNode* theNode);
    // The node of that function; an id without a node raises
    // IInvalidParameter (message 33005).
    const kxCallerCalleeListNode& getCCListNode(kxTraceUnitId theFunctionId) const;
    // The held node of that function, added first (with the function's class
    // and module from the trace file) when missing.  The reference stays
    // valid while the list lives, so a function that calls itself records
    // both sides on the same node.
    kxCallerCalleeListNode& locateOrAddCCListNode(kxTraceUnitId theFunctionId, const kxTraceFile& theTraceFile);
    // Replaces the held node of the same function id by a copy of the given
    // one (adds it when none is held).
    void replaceNode(const kxCallerCalleeListNode& theNode);

    const CCList& getCCList() const { return _CCList; }

private:
    CCList _CCList;
};
