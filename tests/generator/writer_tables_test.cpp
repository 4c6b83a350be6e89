// The writer over the real trace-unit tables: units in the tables' order,
// modules by temporary id, the rest by trace-file id.
#include <gtest/gtest.h>

#include <filesystem>

#include "kxtrcfil.hpp"
#include "tgoptions.hpp"
#include "tgtables.hpp"
#include "writer_fixtures.hpp"

namespace {

using namespace writertest;
using Bytes = std::vector<uint8_t>;

// Units are added to the real tables, trace-file ids are assigned in first-use order, five events
// are written, and the file is read back through both the model and its raw sections.
TEST(WriterTables, FileFromTheTraceUnitTables) {
    tgTraceUnitTables tables;
    tgModule* lib = nullptr;
    tgModule* app = nullptr;
    tables.locateOrAddModule(tgModule("lib.dll"), lib);  // temporary id 1, no events
    tables.locateOrAddModule(tgModule("app.exe"), app);  // temporary id 2
    tgFunction* run = nullptr;
    tgFunction* main = nullptr;
    tables.locateOrAddFunction(tgFunction("Task::run", 0x30), run);
    tables.locateOrAddFunction(tgFunction("main", 0x10), main);
    tgCompileUnit* unit = nullptr;
    tables.locateOrAddCompileUnit(tgCompileUnit("app.cpp"), unit);
    tgUserEvent* go = nullptr;
    tables.locateOrAddUserEvent(tgUserEvent("go"), go);
    // First use: main, then Task::run.
    tables.queryOrAssignTraceFileIdForFunction(*main);
    tables.queryOrAssignTraceFileIdForFunction(*run);
    // Only app gets a module trace-file id; lib.dll is written without events.
    tables.queryOrAssignTraceFileIdForModule(app->tempId(), app);
    tables.queryOrAssignTraceFileIdForCompileUnit(unit->tempId(), unit);
    // Each traced function is recorded both in its module and in its compile unit, before the unit
    // is added to the module.
    for (tgFunction* f : {main, run}) {
        app->addTracedFunction(f->traceFileId());
        unit->addTracedFunction(f->traceFileId());
    }
    app->addTracedCompileUnit(unit->traceFileId());

    FakeBuffer buffer;
    FixedMachine machine;
    tgTraceUnitTablesView view(tables);
    tgTraceOptions options;
    std::filesystem::create_directories("writer-files");
    const std::string path = "writer-files/tables.trc";
    tgTraceFileGenerator writer(buffer, view, machine);
    writer.initializeForNewTrace();
    // Default options; the file is kept for the checks that run after this program.
    writer.startTraceFileGeneration(options, path, "tables");
    // Events at ticks 1, 5, 7, 12 and 20, and the program end at 25.
    writer.generateFunctionCallEvent(main->traceFileId(), 1);
    writer.generateFunctionCallEvent(run->traceFileId(), 5);
    writer.generateUserEvent(go->traceFileId(), 7);
    writer.generateFunctionReturnEvent(12);
    writer.generateFunctionReturnEvent(20);
    writer.finishTraceFileGeneration(25);

    kxTraceFile trace(path);
    // Two calls, one user event and two returns.
    EXPECT_EQ(trace.getNumberOfEvents(), 5u);
    // Modules in the tables' (name) order, named by temporary id.
    const Bytes file = readFile(path);
    const Bytes procs = sectionBytes(file, "TPROCS");
    platform::bytes::ByteReader r(procs);
    Format::TModuleData first;
    // The first module record is app, although lib was added first.
    ASSERT_TRUE(Format::TModuleData::read(r, first));
    EXPECT_EQ(first._moduleId, app->tempId());
    EXPECT_EQ(first._numberOfFunctions, 2u);
    EXPECT_EQ(first._flags, Format::kModuleWasTraced);
    EXPECT_EQ(first._modificationDate.asString(), "01011900");
    // Modules are found by temporary id, even one with no functions.
    const kxModule& written = trace.getModule(static_cast<uint16_t>(lib->tempId()));
    EXPECT_EQ(written.name(), "lib.dll");
    EXPECT_EQ(written.getData()._numberOfFunctions, 0u);
    EXPECT_EQ(trace.getFunction(static_cast<uint16_t>(main->traceFileId())).name(), "main");
    const kxFunction& task = trace.getFunction(static_cast<uint16_t>(run->traceFileId()));
    EXPECT_EQ(task.name(), "Task::run");
    EXPECT_EQ(task.getData()._size, 0x30u);
    // The class is reached through run's classId; its name is the part of the function name before
    // "::".
    EXPECT_EQ(trace.getClass(static_cast<uint16_t>(run->classId())).name(), "Task");
    EXPECT_EQ(sectionBytes(file, "TUSER"), (Bytes{2, 0, 'g', 'o', 0}));
    Format::TINFOSection info;
    const Bytes tinfo = sectionBytes(file, "TINFO");
    platform::bytes::ByteReader ri(tinfo);
    ASSERT_TRUE(Format::TINFOSection::read(ri, info));
    EXPECT_EQ(info._numberOfModules, 2u);
    EXPECT_EQ(info._numberOfModulesWithEvents, 1u);
    EXPECT_EQ(info._numberOfFunctions, 2u);
    EXPECT_EQ(info._numberOfCompileUnits, 1u);
    // The TINFO class count equals the number of classes in the tables.
    EXPECT_EQ(info._numberOfClasses, tables.tableOfClasses().numberOfElements());
}

}  // namespace
