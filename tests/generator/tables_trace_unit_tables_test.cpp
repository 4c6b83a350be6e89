/*
 * Tests the trace-unit tables, which give each module, compile unit, function, class, source file
 * and user event a temporary id when it is added and a trace-file id when it is first used. Using
 * a function also gives its class an id, and some units get a trace-file id directly. The tests
 * cover duplicates, the unknown function, stable addresses, the id index against a linear walk,
 * the 16-bit id limit, new traces and the dump text.
 */
#include <gtest/gtest.h>

#include <random>

#include "kxmessage.hpp"
#include "platform/exception.hpp"
#include "testsupport/numbered_name.hpp"
#include "testsupport/platform_doubles.hpp"
#include "tgtables.hpp"

namespace {

// Lists unit names in trace-file id order from 1 to the count; a gap fails the test and leaves an
// empty name.
template <class T>
std::vector<std::string> namesByTraceFileId(const tgTableOfTraceUnits<T>& table) {
    std::vector<std::string> names;
    for (uint32_t id = 1; id <= table.numberOfElementsWithTraceFileId(); ++id) {
        const T* unit = nullptr;
        EXPECT_TRUE(table.locateTraceUnitWithTraceFileId(id, unit)) << id;
        names.push_back(unit ? unit->asString() : "");
    }
    return names;
}

TEST(GeneratorTables, IdsInOrderOfFirstMeetingAndFirstUse) {
    tgTraceUnitTables tables;
    tgFunction* f = nullptr;
    // Returns false when the unit was added and true when it was found; the second lookup keeps
    // the first entry's size of 4.
    EXPECT_FALSE(tables.locateOrAddFunction(tgFunction("f", 4), f));
    tgFunction* again = nullptr;
    EXPECT_TRUE(tables.locateOrAddFunction(tgFunction("f", 8), again));
    EXPECT_EQ(again, f);
    EXPECT_EQ(f->tempId(), 1u);
    EXPECT_EQ(f->size(), 4u);
    EXPECT_EQ(tables.tableOfFunctions().numberOfElements(), 1u);

    tgModule* lower = nullptr;
    tgModule* upper = nullptr;
    // Module names differ only in case, yet both are added, so the lookup is case-sensitive.
    tables.locateOrAddModule(tgModule("app.exe"), lower);
    tables.locateOrAddModule(tgModule("APP.EXE"), upper);
    EXPECT_NE(lower, upper);
    EXPECT_EQ(tables.moduleTable().numberOfElements(), 2u);

    // Five functions, three used: ids 1, 2, 3 in order of first use.
    for (const char* name : {"A::a(int)", "B::b", "c", "D::d", "E::e"}) {
        tgFunction* added = nullptr;
        tables.locateOrAddFunction(tgFunction(name, 0), added);
    }
    tgFunction* used = nullptr;
    // Temp ids follow adding order: f is 1, A::a(int) is 2, so D::d is 5; a first assignment
    // returns false and a repeat returns true.
    EXPECT_FALSE(tables.queryOrAssignTraceFileIdForFunction(5, used));  // D::d
    EXPECT_FALSE(tables.queryOrAssignTraceFileIdForFunction(2, used));  // A::a(int)
    EXPECT_TRUE(tables.queryOrAssignTraceFileIdForFunction(5, used));
    EXPECT_FALSE(tables.queryOrAssignTraceFileIdForFunction(*f));
    EXPECT_EQ(tables.tableOfFunctions().numberOfElementsWithTraceFileId(), 3u);
    EXPECT_EQ(namesByTraceFileId(tables.tableOfFunctions()), (std::vector<std::string>{"D::d", "A::a(int)", "f"}));
    // Classes get their trace-file ids as functions are used.
    EXPECT_EQ(namesByTraceFileId(tables.tableOfClasses()),
              (std::vector<std::string>{"D", "A", kxMessage(kMessageDefaultClassName).messageText()}));
    EXPECT_EQ(f->classId(), 3u);

    // Walking the module table by trace-file id finds every used module once.
    tgModule* m = nullptr;
    // Only APP.EXE is used, so it gets trace-file id 1 and app.exe gets none.
    tables.queryOrAssignTraceFileIdForModule(upper->tempId(), m);
    EXPECT_EQ(namesByTraceFileId(tables.moduleTable()), (std::vector<std::string>{"APP.EXE"}));
    const tgModule* none = nullptr;
    EXPECT_FALSE(tables.moduleTable().locateTraceUnitWithTraceFileId(2, none));
    EXPECT_EQ(none, nullptr);

    try {
        // An unknown temp id fails the table's assertion and throws.
        tables.queryOrAssignTraceFileIdForModule(99, m);
        ADD_FAILURE() << "no assertion";
    } catch (const IInvalidParameter& e) {
        EXPECT_EQ(std::string(e.text()), IException::assertionText("found"));
    }

    // Starting a new trace empties the tables and starts every id count at 1 again.
    tables.initializeForNewTrace();
    EXPECT_EQ(tables.tableOfFunctions().numberOfElements(), 0u);
    tgModule* next = nullptr;
    tables.locateOrAddModule(tgModule("next.dll"), next);
    EXPECT_EQ(next->tempId(), 1u);
    tgClass* c = nullptr;
    // Adding a class hands out a trace-file id at once.
    tables.locateOrAddClass(tgClass("C"), c);
    EXPECT_EQ(c->traceFileId(), 1u);
    tgUserEvent* e = nullptr;
    EXPECT_FALSE(tables.locateOrAddUserEvent(tgUserEvent("go"), e));
    EXPECT_TRUE(tables.locateOrAddUserEvent(tgUserEvent("go"), e));
    EXPECT_EQ(e->traceFileId(), 1u);
    // User events get a trace-file id on adding and never a temporary one.
    EXPECT_FALSE(e->hasTempId());
}

TEST(GeneratorTables, AClassAndASourceFileSharedByFunctionsGetOneId) {
    tgTraceUnitTables tables;
    tgSourceFile* file = nullptr;
    tables.locateOrAddSourceFile(tgSourceFile("a.cpp"), file);
    tables.locateOrAddSourceFile(tgSourceFile("b.cpp"), file);  // temp id 2, used first
    tgFunction first("C::f", 0);
    tgFunction second("C::g(int)", 0);
    tgFunction* f = nullptr;
    tgFunction* g = nullptr;
    tables.locateOrAddFunction(first, f);
    tables.locateOrAddFunction(second, g);
    tables.queryOrAssignTraceFileIdForFunction(*f);
    // Both functions name class C, so using them yields one class with id 1.
    tables.queryOrAssignTraceFileIdForFunction(*g);
    EXPECT_EQ(f->classId(), 1u);
    EXPECT_EQ(g->classId(), f->classId());
    EXPECT_EQ(tables.tableOfClasses().numberOfElements(), 1u);
    // Using functions gives source files no ids; a source file gets one only when asked for by its
    // own temp id.
    EXPECT_EQ(f->sourceFileId(), 0u);
    EXPECT_EQ(tables.sourceFileTable().numberOfElementsWithTraceFileId(), 0u);

    tgSourceFile* used = nullptr;
    EXPECT_FALSE(tables.queryOrAssignTraceFileIdForSourceFile(2, used));
    EXPECT_EQ(used->name(), "b.cpp");
    EXPECT_EQ(used->traceFileId(), 1u);
}

TEST(GeneratorTables, TheUnknownFunctionIsAddedOnceWithoutAClass) {
    tgTraceUnitTables tables;
    tgFunction* unknown = nullptr;
    // The first call adds the unknown function and the second finds the same one.
    EXPECT_FALSE(tables.locateOrAddUnknownFunction(unknown));
    tgFunction* again = nullptr;
    EXPECT_TRUE(tables.locateOrAddUnknownFunction(again));
    EXPECT_EQ(again, unknown);
    EXPECT_EQ(unknown->name(), kxMessage(kMessageUnknownFunction).messageText());
    EXPECT_EQ(unknown->traceFileId(), 1u);
    // The unknown function has no class, and its module and compile unit are added with id 1 and
    // linked to it.
    EXPECT_EQ(unknown->classId(), 0u);
    EXPECT_EQ(tables.tableOfClasses().numberOfElements(), 0u);
    EXPECT_EQ(tables.tableOfFunctions().numberOfElementsWithTraceFileId(), 1u);
    const tgModule* module = nullptr;
    const tgCompileUnit* unit = nullptr;
    ASSERT_TRUE(tables.moduleTable().locateTraceUnitWithTraceFileId(1, module));
    ASSERT_TRUE(tables.compileUnitTable().locateTraceUnitWithTraceFileId(1, unit));
    EXPECT_EQ(module->name(), kxMessage(kMessageUnknownModule).messageText());
    EXPECT_EQ(unit->name(), kxMessage(kMessageUnknownCompileUnit).messageText());
    EXPECT_EQ(module->tableOfTracedCompileUnits(), std::set<TTraceUnitId>{1});
    EXPECT_EQ(module->tableOfTracedFunctions(), std::set<TTraceUnitId>{1});
    EXPECT_EQ(unit->tableOfTracedFunctions(), std::set<TTraceUnitId>{1});
}

TEST(GeneratorTables, UnitsKeepTheirAddressesWhileTheTablesGrow) {
    tgTraceUnitTables tables;
    tgFunction* first = nullptr;
    tables.locateOrAddFunction(tgFunction("m", 0), first);
    // After 2000 more adds, the first function's pointer is still valid, so growth does not move
    // units.
    for (int i = 0; i < 2000; ++i) {
        tgFunction* f = nullptr;
        tables.locateOrAddFunction(tgFunction(testsupport::numberedName("f", i), 0), f);
    }
    tgFunction* found = nullptr;
    ASSERT_TRUE(tables.locateFunctionWithTempId(1, found));
    EXPECT_EQ(found, first);
    EXPECT_EQ(first->name(), "m");
}

// The index by id answers as the walk over every unit does.
TEST(GeneratorTables, TheIdIndexAgreesWithTheWalk) {
    std::mt19937 random(20261214);
    tgTableOfTraceUnits<tgClass> table;
    // These units take temp ids from the table without being elements, so querying those ids
    // throws.
    std::vector<tgClass> outside;  // units that are not elements of the table
    for (int round = 0; round < 3; ++round) {
        for (int step = 0; step < 3000; ++step) {
            const uint32_t choice = random() % 10;
            const std::string name = testsupport::numberedName("c", random() % 1500);
            tgClass* unit = nullptr;
            if (choice < 5) {
                table.locateOrAddAndAssignTempId(tgClass(name), unit);
            } else if (choice < 8 && table.currentTempId() > 0) {
                const uint32_t tempId = 1 + random() % table.currentTempId();
                try {
                    table.queryOrAssignTraceFileId(tempId, unit);
                } catch (const IInvalidParameter&) {
                    // the id of a unit outside the table
                }
            } else if (choice == 8) {
                // A unit added this way may hold only a trace-file id.
                table.locateOrAddAndAssignTraceFileId(tgClass(name), unit);  // may hold no temporary id
            } else {
                outside.emplace_back(name);
                table.assignTempId(outside.back());  // counts, but is no element
            }
        }
        // Ids from 0 to two past the last are checked, so misses at both ends must agree as well.
        for (uint32_t id = 0; id <= table.currentTempId() + 2; ++id) {
            const tgClass* indexed = nullptr;
            const tgClass* walked = nullptr;
            EXPECT_EQ(table.locateTraceUnitWithTempId(id, indexed), table.walkForTempId(id, walked)) << id;
            EXPECT_EQ(indexed, walked) << id;
        }
        for (uint32_t id = 0; id <= table.numberOfElementsWithTraceFileId() + 2; ++id) {
            const tgClass* indexed = nullptr;
            const tgClass* walked = nullptr;
            EXPECT_EQ(table.locateTraceUnitWithTraceFileId(id, indexed), table.walkForTraceFileId(id, walked)) << id;
            EXPECT_EQ(indexed, walked) << id;
        }
        // Emptying the table between rounds tests that the index is rebuilt correctly from empty.
        table.removeAll();
        outside.clear();
    }
}

// Trace files hold 16-bit ids: no table hands out a larger one.
TEST(GeneratorTables, NoTraceFileIdBeyondSixteenBits) {
    testsupport::RecordingTrace trace;
    testsupport::ScopedTrace scoped(trace);
    tgTraceUnitTables tables;
    for (uint32_t i = 0; i < 0xFFFF; ++i) {
        tgUserEvent* e = nullptr;
        tables.locateOrAddUserEvent(tgUserEvent(testsupport::numberedName("e", i)), e);
    }
    // The pointer starts non-null to show that a refused add clears it.
    tgUserEvent* dropped = reinterpret_cast<tgUserEvent*>(&tables);
    // Ids 1 to 65535 are taken, so the next user event is refused and not stored.
    EXPECT_FALSE(tables.locateOrAddUserEvent(tgUserEvent("one too many"), dropped));
    EXPECT_EQ(dropped, nullptr);
    EXPECT_FALSE(tables.locateOrAddUserEvent(tgUserEvent("two too many"), dropped));
    EXPECT_EQ(tables.userEventTable().numberOfElements(), 0xFFFFu);
    EXPECT_EQ(tables.userEventTable().numberOfElementsWithTraceFileId(), 0xFFFFu);
    tgUserEvent* known = nullptr;
    EXPECT_TRUE(tables.locateOrAddUserEvent(tgUserEvent("e7"), known));
    // The event numbered 7 was the eighth added, so its id is 8.
    EXPECT_EQ(known->traceFileId(), 8u);

    // Functions: the last id is kept for the unknown function.
    for (uint32_t i = 0; i < 0xFFFF; ++i) {
        tgFunction* f = nullptr;
        tables.locateOrAddFunction(tgFunction("C::f" + std::to_string(i), 0), f);
        tables.queryOrAssignTraceFileIdForFunction(*f);
        // Functions get ids up to 0xFFFE; the next one gets no id and no class, since 0xFFFF is
        // reserved for the unknown function.
        if (i < 0xFFFE) {
            EXPECT_EQ(f->traceFileId(), i + 1);
        } else {
            EXPECT_FALSE(f->hasTraceFileId());
            EXPECT_EQ(f->classId(), 0u);
        }
    }
    tgFunction* unknown = nullptr;
    tables.locateOrAddUnknownFunction(unknown);
    EXPECT_EQ(unknown->traceFileId(), 0xFFFFu);
    EXPECT_EQ(tables.tableOfFunctions().numberOfElementsWithTraceFileId(), 0xFFFFu);
    const std::string refused = kxMessage(kMessageTraceFileIdRefused, "user events", "65,535").messageText();
    // The first and last occurrences match, so the refusal is logged once per table, not once per
    // refused unit.
    EXPECT_EQ(trace.written.find(refused), trace.written.rfind(refused)) << "logged once per table";
    EXPECT_NE(trace.written.find(refused), std::string::npos) << trace.written.substr(0, 500);
    EXPECT_NE(trace.written.find(kxMessage(kMessageTraceFileIdRefused, "functions", "65,535").messageText()),
              std::string::npos);

    // A new trace starts with the whole range again.
    tables.initializeForNewTrace();
    tgUserEvent* e = nullptr;
    tables.locateOrAddUserEvent(tgUserEvent("again"), e);
    EXPECT_EQ(e->traceFileId(), 1u);
}

TEST(GeneratorTables, DumpsListTheUnitsWithTheirIds) {
    testsupport::RecordingTrace trace;
    testsupport::ScopedTrace scoped(trace);
    tgTraceUnitTables tables;
    tgModule* m = nullptr;
    tables.locateOrAddModule(tgModule("app.exe"), m);
    tables.locateOrAddModule(tgModule("b.dll"), m);
    // b.dll, temp id 2, is the only used module and gets trace-file id 1, which shows in the
    // dump's second column.
    tables.queryOrAssignTraceFileIdForModule(2, m);
    tgFunction* paragraphs = nullptr;
    tgFunction program("PROG", 0);
    const char names[] = "P1\0P2";
    // The names are NUL-separated; subtracting one leaves out the literal's final terminator.
    program.setParagraphNameTable(sizeof names - 1, names);
    tables.locateOrAddFunction(program, paragraphs);
    tables.locateOrAddFunction(tgFunction("plain", 0), paragraphs);

    tables.dump("After Loading Program");
    const std::string& text = trace.written;
    size_t at = 0;
    for (const char* expected :
         {"Trace Unit Tables - After Loading Program", "Module Table", "Temp Id", "Trc File Id",
          "         1              app.exe", "         2            1 b.dll", "Compile Unit Table", "Function Table",
          "         1              PROG", "Class Table", "Source File Table", "User Event Table"}) {
        const size_t found = text.find(expected, at);
        EXPECT_NE(found, std::string::npos) << expected << "\n" << text;
        if (found != std::string::npos) at = found;
    }
    // text is a reference to the trace buffer, so after clearing it holds only the paragraph dump.
    trace.written.clear();
    tables.dumpParagraphNameTables();
    EXPECT_NE(text.find("Paragraph Name Tables"), std::string::npos);
    EXPECT_NE(text.find("Paragraphs in COBOL program 'PROG':"), std::string::npos);
    EXPECT_NE(text.find("         3 P2"), std::string::npos) << text;
    // A function without a paragraph table is left out of the paragraph dump.
    EXPECT_EQ(text.find("'plain'"), std::string::npos);
}

}  // namespace
