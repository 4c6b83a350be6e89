// Caller and callee lists of summary-table rows.
#include <gtest/gtest.h>

#include <memory>

#include "summary_fixtures.hpp"

namespace {

using summarytest::ids;
using summarytest::threads;
using trcfiletest::TraceFileOnDisk;
using Ids = std::set<uint16_t>;
// Short names for the two list kinds that the queries below pass.
constexpr auto CALLER = kxCallerCalleeListNode::CALLER;
constexpr auto CALLEE = kxCallerCalleeListNode::CALLEE;

// Each test gets a fresh trace on disk, built from the shared composer trace and then opened, plus
// a base summary filter. Queries therefore start from the all-threads selection.
class CallerCalleeTest : public ::testing::Test {
protected:
    CallerCalleeTest()
        : _file("summary_callers", testsupport::composeTrace(summarytest::composerTrace()).bytes),
          _trace(_file.path()),
          _filter(_trace.createBaseSummaryFilter()) {}

    // Returns the table of the given type for the filter's current thread flags. After the flags
    // change, the same call yields another table.
    const kxSummaryTable& table(kxTraceUnit::TableType type) { return *_trace.getSummaryTable(type, *_filter); }
    Ids query(const kxSummaryTable& t, uint16_t row, kxTraceUnit::TableType unit,
              kxCallerCalleeListNode::CCTableType kind) {
        // The answer is reduced to a set of ids, so neither order nor repeats affect the
        // comparison.
        return ids(t.getSummaryTable().at(row).getSummaryTableForCallersOrCallees(t, unit, kind));
    }

    TraceFileOnDisk _file;
    kxTraceFile _trace;
    std::unique_ptr<kxSummaryFilter> _filter;
};

TEST_F(CallerCalleeTest, RelationsOfFunctionsClassesAndModules) {
    struct Case {
        kxTraceUnit::TableType rows;
        uint16_t row;
        kxTraceUnit::TableType unit;
        kxCallerCalleeListNode::CCTableType kind;
        Ids expected;
    };
    // A's callees B and C lie in modules 1 and 2 and in classes 2 and 1. So A's callees come out
    // as {1, 2} both as modules and as classes.
    const Case cases[] = {
        // A calls B and C.
        {kxTraceUnit::FUNCTION, 1, kxTraceUnit::FUNCTION, CALLEE, {2, 3}},
        {kxTraceUnit::FUNCTION, 1, kxTraceUnit::FUNCTION, CALLER, {}},
        {kxTraceUnit::FUNCTION, 2, kxTraceUnit::FUNCTION, CALLER, {1}},
        {kxTraceUnit::FUNCTION, 3, kxTraceUnit::FUNCTION, CALLER, {1}},
        {kxTraceUnit::FUNCTION, 2, kxTraceUnit::FUNCTION, CALLEE, {}},
        // D calls itself.
        {kxTraceUnit::FUNCTION, 4, kxTraceUnit::FUNCTION, CALLER, {4}},
        {kxTraceUnit::FUNCTION, 4, kxTraceUnit::FUNCTION, CALLEE, {4}},
        {kxTraceUnit::FUNCTION, 1, kxTraceUnit::MODULE, CALLEE, {1, 2}},
        {kxTraceUnit::FUNCTION, 1, kxTraceUnit::CLASS, CALLEE, {1, 2}},
        // Class 1 (A, C) as modules: A calls B (module 1) and C (module 2).
        {kxTraceUnit::CLASS, 1, kxTraceUnit::MODULE, CALLEE, {1, 2}},
        // Class 2 (B, D): called by A (class 1) and D (class 2).
        {kxTraceUnit::CLASS, 2, kxTraceUnit::CLASS, CALLER, {1, 2}},
        {kxTraceUnit::CLASS, 2, kxTraceUnit::FUNCTION, CALLEE, {4}},
        // Module 2 (C, D): called by A and D.
        {kxTraceUnit::MODULE, 2, kxTraceUnit::FUNCTION, CALLER, {1, 4}},
        {kxTraceUnit::MODULE, 1, kxTraceUnit::MODULE, CALLEE, {1, 2}},
    };
    for (const Case& c : cases) {
        // Labels a failure with the case that produced it, since all cases share one loop.
        SCOPED_TRACE(testing::Message() << c.rows << " row " << c.row << " as " << c.unit << " kind " << c.kind);
        EXPECT_EQ(query(table(c.rows), c.row, c.unit, c.kind), c.expected);
    }
    // This is the filter element that holds the lists for the current selection. Its completed
    // list has four nodes, matching the four functions, and node 3 (C) lies in module 2, lib.dll.
    const kxSummaryFilterElement& element = *_trace.getSummaryFilterList().at(_filter->getThreadFilter());
    EXPECT_EQ(element.getCompletedCCList().getCCList().size(), 4u);
    EXPECT_EQ(element.getCompletedCCList().getCCListNode(3).getModuleId(), kxTraceUnitId(2));
}

// A query's answer lives in the filter element and is overwritten by the next query of the same
// kind. A query of the other kind leaves it alone.
TEST_F(CallerCalleeTest, RepeatedQueryReplacesTheResult) {
    const kxSummaryTable& functions = table(kxTraceUnit::FUNCTION);
    const kxSummaryTableRow& a = functions.getSummaryTable().at(1);
    const kxSummaryTableRow& b = functions.getSummaryTable().at(2);
    EXPECT_EQ(ids(b.getSummaryTableForCallersOrCallees(functions, kxTraceUnit::FUNCTION, CALLER)), (Ids{1}));
    EXPECT_EQ(ids(b.getSummaryTableForCallersOrCallees(functions, kxTraceUnit::FUNCTION, CALLER)), (Ids{1}));
    EXPECT_EQ(ids(a.getSummaryTableForCallersOrCallees(functions, kxTraceUnit::FUNCTION, CALLEE)), (Ids{2, 3}));
    // A's callers are empty: B's callers do not linger; A's callees stay.
    const TraceUnitListTable& callers = a.getSummaryTableForCallersOrCallees(functions, kxTraceUnit::FUNCTION, CALLER);
    EXPECT_TRUE(callers.empty());
    const kxSummaryFilterElement& element = *_trace.getSummaryFilterList().at(_filter->getThreadFilter());
    EXPECT_EQ(ids(element.getCurrentCalleeList()), (Ids{2, 3}));
    // The query returns a reference to the element's own current caller list, which is why the
    // next caller query replaces its contents.
    EXPECT_EQ(&element.getCurrentCallerList(), &callers);

    // An invalid list type raises 33004 before anything changes.
    try {
        b.getSummaryTableForCallersOrCallees(functions, kxTraceUnit::FUNCTION,
                                             static_cast<kxCallerCalleeListNode::CCTableType>(2));
        FAIL() << "no exception";
    } catch (const IInvalidParameter& e) {
        EXPECT_EQ(e.errorId(), 33004u);
        EXPECT_NE(std::string(e.text()).find("caller/callee list type 2"), std::string::npos) << e.text();
    }
    // Both lists still hold what the last valid queries left, so the list type is checked before
    // either list is reset.
    EXPECT_EQ(ids(element.getCurrentCalleeList()), (Ids{2, 3}));
    EXPECT_TRUE(element.getCurrentCallerList().empty());
    // An invalid unit type raises 33001.
    try {
        b.getSummaryTableForCallersOrCallees(functions, static_cast<kxTraceUnit::TableType>(3), CALLER);
        FAIL() << "no exception";
    } catch (const IInvalidParameter& e) {
        EXPECT_EQ(e.errorId(), 33001u);
    }
}

// A table stays tied to the thread flags it was built with, not to the filter object that asked
// for it.
TEST_F(CallerCalleeTest, TablesKeepTheirThreadSelection) {
    const kxSummaryTable& all = table(kxTraceUnit::FUNCTION);
    // Change the caller's filter after the build and query the old table:
    // it still answers for every thread.
    _filter->updateThreadFlags(threads({1}));
    EXPECT_EQ(query(all, 2, kxTraceUnit::FUNCTION, CALLER), (Ids{1}));
    // The table of thread 2 alone: B was never called from A there.
    const kxSummaryTable& threadTwo = table(kxTraceUnit::FUNCTION);
    ASSERT_NE(&threadTwo, &all);
    EXPECT_EQ(query(threadTwo, 2, kxTraceUnit::FUNCTION, CALLER), Ids{});
    // Building the new table left the older table's lists intact.
    EXPECT_EQ(query(all, 2, kxTraceUnit::FUNCTION, CALLER), (Ids{1}));

    // A copy of a table whose selection was deleted cannot find its lists.
    const kxSummaryTable copy(threadTwo);
    // Once the filter's selection is deleted, the copy of the thread-2 table throws
    // IInvalidRequest, while the all-threads table still finds its lists.
    _trace.deleteSummaryFilter(*_filter);
    EXPECT_THROW(query(copy, 2, kxTraceUnit::FUNCTION, CALLER), IInvalidRequest);
    EXPECT_EQ(query(all, 1, kxTraceUnit::FUNCTION, CALLEE), (Ids{2, 3}));
}

// Exercises nodes and the list on their own, without a trace.
TEST(CallerCalleeListTest, NodesAndList) {
    // Node id 5 with class 1; getClassId reads the class back below.
    kxCallerCalleeListNode node(5, 1, 2);
    node.addCallerCallee(9, CALLER);
    node.addCallerCallee(9, CALLER);
    // An unknown list type 7 raises nothing and adds 3 to neither list.
    node.addCallerCallee(3, static_cast<kxCallerCalleeListNode::CCTableType>(7));
    EXPECT_EQ(ids(node.getCallerList()), (Ids{9}));
    EXPECT_TRUE(node.getCalleeList().empty());

    kxCallerCalleeList list;
    list.addToCCList(&node);
    kxCallerCalleeListNode other(5, 4, 4);
    list.addToCCList(&other);  // the first node of an id stays
    EXPECT_EQ(list.getCCListNode(5).getClassId(), kxTraceUnitId(1));
    // replaceNode swaps in the node of the same id, taking its class 4 and its empty caller list.
    list.replaceNode(other);
    EXPECT_EQ(list.getCCListNode(5).getClassId(), kxTraceUnitId(4));
    EXPECT_TRUE(list.getCCListNode(5).getCallerList().empty());
    try {
        // Asking for an id the list lacks raises IInvalidParameter 33005.
        list.getCCListNode(6);
        FAIL() << "no exception";
    } catch (const IInvalidParameter& e) {
        EXPECT_EQ(e.errorId(), 33005u);
    }
}

}  // namespace
