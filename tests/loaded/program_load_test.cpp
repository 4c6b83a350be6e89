// Module loading over builder images: hooks found and their version
// accepted, compile units and functions built, hook routines switched on,
// the trace buffer pointer zeroed; the patches of functions and modules.
#include "loaded_fixture.hpp"

#include "kxmessage.hpp"
#include "tgdebug.hpp"

namespace loaded {
namespace {

using Program = LoadedProgramTest;

TEST_F(Program, LoadBuildsTheTraceableUnitsAndSwitchesTheHooksOn) {
    const std::string path = install(standardImage(), "app.exe");
    load(path, kBase, handle(7));

    ASSERT_EQ(program().listOfLoadedModules().numberOfElements(), 1u);
    tgLoadedModule& m = module();
    EXPECT_EQ(m.name(), path);
    EXPECT_EQ(m.address(), tgAddress(kBase));
    EXPECT_EQ(m.moduleHandle(), handle(7));
    EXPECT_TRUE(m.isTraceable());
    EXPECT_EQ(m.tracingStatus(), kEnabled);
    EXPECT_TRUE(program().isTraceable());
    EXPECT_TRUE(handler.notifications.empty());

    // Hook symbols at base + RVA + offset, with one underscore less than the publics.
    EXPECT_EQ(m.callHookCodeAddress(), text(ImageSpec::kHook));
    EXPECT_EQ(m.triggerHookCodeAddress(), text(ImageSpec::kTrigger));
    EXPECT_EQ(m.hookSymbolTable().address("PERF"), text(ImageSpec::kPerf));
    EXPECT_EQ(m.hookRoutinesVersionId(), tgVersionId::kCurrentVersionId);

    // The hooks' own unit counts as traceable; plain.obj's first function
    // has no hook call, so it is dropped.
    EXPECT_EQ(unitNames(m), (std::vector<std::string>{"tghooki.obj", "main.obj"}));
    const tgLoadedCompileUnit& unit = m.listOfLoadedCompileUnits().elementAt(1);
    std::vector<std::string> names;
    unit.listOfLoadedFunctions().allElementsDo([&](const tgLoadedFunction& f) { names.push_back(f.name()); });
    EXPECT_EQ(names, (std::vector<std::string>{"f1", "f2", "f3", "tiny"}));

    tgLoadedFunction* f1 = function(m, "f1");
    tgLoadedFunction* f3 = function(m, "f3");
    tgLoadedFunction* tiny = function(m, "tiny");
    ASSERT_TRUE(f1 && f3 && tiny);
    EXPECT_EQ(f1->address(), text(0x100));
    EXPECT_EQ(f1->size(), 0x20u);
    EXPECT_TRUE(f1->isTraceable());
    EXPECT_EQ(f1->tracingStatus(), kEnabled);
    EXPECT_EQ(f1->callHookInstr().instrAddress(), text(0x100));
    EXPECT_EQ(f1->callHookInstr().targetAddress(), text(ImageSpec::kHook));
    EXPECT_FALSE(f3->isTraceable());  // calls PERF, not _ProfileHook32
    EXPECT_EQ(f3->tracingStatus(), kDisabled);
    EXPECT_FALSE(tiny->isTraceable());

    // Ranges: the unit covers its functions, the module also the hook code.
    EXPECT_EQ(unit.lowestAddress(), text(0x100));
    EXPECT_EQ(unit.highestAddress(), text(0x173));
    EXPECT_EQ(m.lowestAddress(), text(0));
    EXPECT_EQ(m.highestAddress(), text(0x173));

    // The trace units: names, source file and line of the functions.
    tgFunction* fn = nullptr;
    ASSERT_TRUE(tables.locateFunctionWithTempId(f1->tempId(), fn));
    EXPECT_EQ(fn->lineNumber(), 10u);
    const tgSourceFile* source = nullptr;
    ASSERT_TRUE(tables.sourceFileTable().locateTraceUnitWithTempId(fn->sourceFileId(), source));
    EXPECT_EQ(source->name(), "MAIN.C");  // as the reader gives it
    ASSERT_TRUE(tables.locateFunctionWithTempId(function(m, "f2")->tempId(), fn));
    EXPECT_EQ(fn->lineNumber(), 20u);
    tgTableOfTraceUnitsCursor<tgCompileUnit> cursor(tables.compileUnitTable());
    EXPECT_TRUE(tables.compileUnitTable().locate(tgCompileUnit("main.obj"), cursor));
    EXPECT_FALSE(tables.compileUnitTable().locate(tgCompileUnit("plain.obj"), cursor));

    // Switched routines that start with a return now start with a NOP; PERF
    // is untouched, and _ProfileTrigger32 is not among the switched routines.
    EXPECT_EQ(byteAt(text(ImageSpec::kHook)), 0x90);
    EXPECT_EQ(byteAt(text(ImageSpec::kTrigger)), 0xC3);
    EXPECT_EQ(byteAt(text(ImageSpec::kDefineTag)), 0x90);
    EXPECT_EQ(byteAt(text(ImageSpec::kPerf)), 0x55);
    // The pointer word behind its marker is zeroed.
    EXPECT_EQ(wordAt(data(ImageSpec::kBufferPtr)), 0u);
    EXPECT_NE(trace.written.find(kxMessage(kMessageModuleTraceable, path).asString()), std::string::npos);
}

}  // namespace
}  // namespace loaded
