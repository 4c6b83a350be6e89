// Summary filters and tables over composed traces.
#include <gtest/gtest.h>

#include <memory>

#include "kxmessage.hpp"
#include "summary_fixtures.hpp"

namespace {

using summarytest::ids;
using summarytest::threads;
using trcfiletest::TraceFileOnDisk;

struct Figures {
    uint16_t id;
    int64_t execution;
    int32_t calls;
    int64_t min;
    int64_t max;
    int64_t average;
    int32_t percent;
};

void expectRows(const kxSummaryTable& table, const std::vector<Figures>& expected) {
    ASSERT_EQ(table.size(), expected.size());
    auto row = table.getSummaryTable().begin();
    for (const Figures& f : expected) {
        SCOPED_TRACE(f.id);
        EXPECT_EQ(row->first, f.id);
        const kxSummaryTableRow& r = row->second;
        EXPECT_EQ(r.getTraceUnit().traceUnitId(), f.id);
        EXPECT_EQ(r.getExecutionTime(), f.execution);
        EXPECT_EQ(r.getNumberOfCalls(), f.calls);
        EXPECT_EQ(r.getMinCallTime(), f.min);
        EXPECT_EQ(r.getMaxCallTime(), f.max);
        EXPECT_EQ(r.getAverageCallTime(), f.average);
        EXPECT_EQ(r.getPercentOfTotalExecutionTime(), f.percent);
        EXPECT_TRUE(r.isFinished());
        ++row;
    }
}

class SummaryTableTest : public ::testing::Test {
protected:
    SummaryTableTest()
        : _file("summary_tables", testsupport::composeTrace(summarytest::composerTrace()).bytes),
          _trace(_file.path()) {}

    TraceFileOnDisk _file;
    kxTraceFile _trace;
};

TEST_F(SummaryTableTest, FunctionClassAndModuleRowsOfAllThreads) {
    std::unique_ptr<kxSummaryFilter> filter(_trace.createBaseSummaryFilter());
    const kxSummaryTable* functions = _trace.getSummaryTable(kxTraceUnit::FUNCTION, *filter);
    EXPECT_EQ(functions->getTotalExecutionTime(), 60);
    EXPECT_EQ(functions->getTableType(), kxTraceUnit::FUNCTION);
    // 8 of 60 is 13.3 %, 21 of 60 35.0 %, 22 of 60 36.7 %, 9 of 60 15.0 %
    // (half up: (900 + 30) / 60 = 15).
    expectRows(*functions,
               {{1, 8, 1, 8, 8, 8, 13}, {2, 21, 3, 5, 9, 7, 35}, {3, 22, 2, 2, 20, 11, 37}, {4, 9, 2, 3, 6, 4, 15}});
    const kxSummaryTableRow& a = functions->getSummaryTable().at(1);
    EXPECT_EQ(a.getTraceUnitName(), "A");
    EXPECT_EQ(a.getStackTime(), 15);  // its own 8 and the 5 and 2 of B and C
    EXPECT_EQ(a.getPercentOfTotalStackTime(), 25);

    // Classes and modules aggregate over their functions and all threads:
    // class 1 = A, C; class 2 = B, D; module 1 = A, B; module 2 = C, D.
    const kxSummaryTable* classes = _trace.getSummaryTable(kxTraceUnit::CLASS, *filter);
    expectRows(*classes, {{1, 30, 3, 2, 20, 10, 50}, {2, 30, 5, 3, 9, 6, 50}});
    EXPECT_EQ(classes->getSummaryTable().at(2).getTraceUnitName(), "Node");
    const kxSummaryTable* modules = _trace.getSummaryTable(kxTraceUnit::MODULE, *filter);
    expectRows(*modules, {{1, 29, 4, 5, 9, 7, 48}, {2, 31, 4, 2, 20, 7, 52}});
    EXPECT_EQ(modules->getSummaryTable().at(2).getTraceUnitName(), "lib.dll");
}

TEST_F(SummaryTableTest, EqualFlagsShareATableAndChangedFlagsBuildANewOne) {
    std::unique_ptr<kxSummaryFilter> first(_trace.createBaseSummaryFilter());
    // The base filter has a bit for every thread up to the highest number.
    EXPECT_EQ(first->getThreadFilter().numberOfBits(), 3u);
    EXPECT_TRUE(first->getThreadFilter().allBitsSet(true));
    kxSummaryFilter second(3);
    kxSummaryTable* table = _trace.getSummaryTable(kxTraceUnit::FUNCTION, *first);
    EXPECT_EQ(_trace.getSummaryTable(kxTraceUnit::FUNCTION, second), table);
    EXPECT_NE(_trace.getSummaryTable(kxTraceUnit::CLASS, second), table);
    EXPECT_EQ(_trace.getSummaryFilterList().size(), 1u);

    first->updateThreadFlags(threads({1}));
    kxSummaryTable* threadTwo = _trace.getSummaryTable(kxTraceUnit::FUNCTION, *first);
    EXPECT_NE(threadTwo, table);
    EXPECT_EQ(_trace.getSummaryFilterList().size(), 2u);
    // The old table stays as it was, with its own copy of the flags.
    EXPECT_EQ(table->size(), 4u);
    EXPECT_TRUE(table->getSummaryFilter().getThreadFilter().allBitsSet(true));
    expectRows(*threadTwo, {{2, 16, 2, 7, 9, 8, 100}});
    first.reset();
    EXPECT_EQ(_trace.getSummaryTable(kxTraceUnit::FUNCTION, second), table);

    // Deleting one selection leaves the other's tables alone.
    _trace.deleteSummaryFilter(second);
    EXPECT_EQ(_trace.getSummaryFilterList().size(), 1u);
    EXPECT_EQ(threadTwo->size(), 1u);
}

TEST_F(SummaryTableTest, InvalidTableTypesRaise33001) {
    kxSummaryFilter filter(3);
    // 3 is the one value past the types that the enumeration can hold.
    try {
        _trace.getSummaryTable(static_cast<kxTraceUnit::TableType>(3), filter);
        FAIL() << "no exception";
    } catch (const IInvalidParameter& e) {
        EXPECT_EQ(e.errorId(), 33001u);
    }
    EXPECT_TRUE(_trace.getSummaryFilterList().empty());
    kxSummaryFilterElement element(filter, 0);
    try {
        element.addTable(nullptr, 3);
        FAIL() << "no exception";
    } catch (const IInvalidParameter& e) {
        EXPECT_EQ(e.errorId(), 33001u);
    }
}

// Deleting the tables empties the three slots; the caller and callee lists
// stay, and a slot takes a new table afterwards.
TEST_F(SummaryTableTest, DeletingTheTablesKeepsTheLists) {
    kxSummaryFilter filter(3);
    kxSummaryFilterElement element(filter, 0);
    for (kxTraceUnit::TableType type : {kxTraceUnit::FUNCTION, kxTraceUnit::CLASS, kxTraceUnit::MODULE}) {
        element.addTable(new kxSummaryTable(type, _trace, filter), type);
        ASSERT_NE(element.getTable(type), nullptr);
    }
    element.initCurrentCCList(kxCallerCalleeListNode::CALLER);
    element.addCallerCallee(kxTraceUnitId(2), kxCallerCalleeListNode::CALLER);
    element.deleteTables();
    EXPECT_EQ(element.getFunctionTable(), nullptr);
    EXPECT_EQ(element.getClassTable(), nullptr);
    EXPECT_EQ(element.getModuleTable(), nullptr);
    EXPECT_EQ(ids(element.getCurrentCallerList()), std::set<uint16_t>{2});
    element.deleteTables();  // nothing left to delete
    element.addTable(new kxSummaryTable(kxTraceUnit::CLASS, _trace, filter), kxTraceUnit::CLASS);
    EXPECT_NE(element.getClassTable(), nullptr);
}

TEST_F(SummaryTableTest, ThreadSelection) {
    struct Case {
        kxBitFlags flags;
        std::vector<Figures> rows;
    };
    const Case cases[] = {
        // No thread: no rows, total 0.
        {threads({}), {}},
        {threads({1}), {{2, 16, 2, 7, 9, 8, 100}}},
        // Threads 1 and 3: 8 + 5 + 2 + 9 + 20 = 44.
        {threads({0, 2}),
         {{1, 8, 1, 8, 8, 8, 18}, {2, 5, 1, 5, 5, 5, 11}, {3, 22, 2, 2, 20, 11, 50}, {4, 9, 2, 3, 6, 4, 20}}},
        // Thread 3 lies past the end of these flags and reads their default.
        {kxBitFlags(1, true),
         {{1, 8, 1, 8, 8, 8, 13}, {2, 21, 3, 5, 9, 7, 35}, {3, 22, 2, 2, 20, 11, 37}, {4, 9, 2, 3, 6, 4, 15}}},
        {kxBitFlags(0, false).setBit(2), {{3, 20, 1, 20, 20, 20, 69}, {4, 9, 2, 3, 6, 4, 31}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags.asString());
        kxSummaryFilter filter(0);
        filter.updateThreadFlags(c.flags);
        const kxSummaryTable* table = _trace.getSummaryTable(kxTraceUnit::FUNCTION, filter);
        expectRows(*table, c.rows);
        if (c.rows.empty()) {
            EXPECT_EQ(table->getTotalExecutionTime(), 0);
        }
    }
}

TEST(SummaryTableRowTest, PercentagesAndAverages) {
    const kxClass unit(7, "Unit");
    struct Case {
        int64_t execution;
        uint32_t calls;
        int64_t total;
        int32_t percent;
        int64_t average;
    };
    const Case cases[] = {
        {1, 1, 300, 0, 1},   // 0.33 % rounds down
        {2, 1, 300, 1, 2},   // (200 + 150) / 300: half up
        {10, 3, 300, 3, 3},  // the average is cut
        {10, 0, 0, 0, 0},    // no total, no calls
        {300, 2, 300, 100, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.execution);
        kxTraceFileFormat::TThreadSummaryData record;
        record._executionTime = c.execution;
        record._stackTime = c.execution;
        record._numberOfCalls = c.calls;
        kxSummaryTableRow row(unit, record);
        EXPECT_FALSE(row.isFinished());
        row.finishBuilding(c.total);
        EXPECT_TRUE(row.isFinished());
        EXPECT_EQ(row.getPercentOfTotalExecutionTime(), c.percent);
        EXPECT_EQ(row.getPercentOfTotalStackTime(), c.percent);
        EXPECT_EQ(row.getAverageCallTime(), c.average);
    }
    // Figures from a damaged file wrap instead of overflowing.
    kxTraceFileFormat::TThreadSummaryData huge;
    huge._executionTime = INT64_MAX;
    huge._numberOfCalls = 0xFFFFFFFFu;
    kxSummaryTableRow row(unit, huge);
    huge._executionTime = 1;
    row.increment(huge);
    row.finishBuilding(INT64_MIN);
    EXPECT_EQ(row.getExecutionTime(), INT64_MIN);
    EXPECT_EQ(row.getNumberOfCalls(), -2);
}

// The generator's unknown function and others without a class carry class
// id 0, for which the trace has no class record.
TEST(SummaryTableClassTest, FunctionsWithoutAClassShareRowZero) {
    TraceFileOnDisk file("summary_noclass", testsupport::composeTrace(trcfiletest::sampleTrace()).bytes);
    kxTraceFile trace(file.path());
    ASSERT_EQ(trace.getClassTable().count(0), 0u);
    kxSummaryFilter filter(2);
    const kxSummaryTable* classes = trace.getSummaryTable(kxTraceUnit::CLASS, filter);
    const kxSummaryTable* functions = trace.getSummaryTable(kxTraceUnit::FUNCTION, filter);
    ASSERT_EQ(classes->size(), 2u);
    const kxSummaryTableRow& none = classes->getSummaryTable().at(0);
    EXPECT_EQ(none.getTraceUnit().traceUnitId(), 0);
    EXPECT_EQ(none.getTraceUnitName(), "(no class)");
    // main (1) and helper (7) are in it; Shape::area (2) has a class.
    const auto& f = functions->getSummaryTable();
    EXPECT_EQ(none.getExecutionTime(), f.at(1).getExecutionTime() + f.at(7).getExecutionTime());
    EXPECT_EQ(none.getNumberOfCalls(), 2);
    EXPECT_EQ(classes->getSummaryTable().at(1).getTraceUnitName(), "Shape");
    // The callees of the functions without a class, as classes: main calls
    // Shape::area.
    EXPECT_EQ(
        ids(none.getSummaryTableForCallersOrCallees(*classes, kxTraceUnit::CLASS, kxCallerCalleeListNode::CALLEE)),
        (std::set<uint16_t>{1}));
    // A copy of the table keeps the row's unit alive.
    const kxSummaryTable copy(*classes);
    trace.deleteSummaryFilter(filter);
    EXPECT_EQ(copy.getSummaryTable().at(0).getTraceUnitName(), kxMessage(kMessageSummaryNoClass).messageText());
}

}  // namespace
