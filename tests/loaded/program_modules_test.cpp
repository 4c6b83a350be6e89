// Module unload and reload, handles, a new trace and the dumps.
#include "loaded_fixture.hpp"

#include "tgdebug.hpp"

namespace loaded {
namespace {

using Modules = LoadedProgramTest;

TEST_F(Modules, UnloadClosesTheHandleOnceAndKeepsTheModel) {
    const std::string path = install(standardImage(), "app.exe");
    load(path, kBase, handle(11));
    // An unload event at an address where no module sits is ignored, so nothing is closed.
    program().markModuleAsUnloaded(tgModuleUnloadEvent(tgAddress(0x12340000)));  // no such module
    EXPECT_TRUE(closer.closed.empty());
    // Unloading twice closes handle 11 just once and sets the module's handle to null. The units
    // and functions stay, so f1 is still found at its entry.
    program().markModuleAsUnloaded(tgModuleUnloadEvent(tgAddress(kBase)));
    program().markModuleAsUnloaded(tgModuleUnloadEvent(tgAddress(kBase)));
    EXPECT_EQ(closer.closed, std::vector<TModuleHandle>{handle(11)});
    EXPECT_EQ(module().moduleHandle(), nullptr);
    EXPECT_EQ(unitNames(module()).size(), 2u);
    const tgFunction* f = nullptr;
    EXPECT_TRUE(program().locateOrAddFunctionAtAddress(text(0x100), f));

    // A failed close is logged and the handle is still forgotten.
    closer.failing = handle(12);
    // Loading the same path at the same base again marks the existing module as loaded and gives
    // it the new handle.
    program().addOrMarkModuleAsLoaded(tgModuleLoadEventBase(path, tgAddress(kBase), handle(12)));
    program().closeModuleHandles();
    EXPECT_EQ(module().moduleHandle(), nullptr);
    EXPECT_NE(trace.written.find("tgLoadedModule::closeHandle() const"), std::string::npos);
}

TEST_F(Modules, ReloadAtTheSameBaseWritesThePatchesAgain) {
    const ImageSpec spec = standardImage();
    const std::string path = install(spec, "app.exe");
    load(path, kBase, handle(1));
    tgLoadedFunction* f1 = function(module(), "f1");
    tgLoadedFunction* f2 = function(module(), "f2");
    // Statuses set before the unload: f1 becomes the trigger and f2 is disabled.
    f1->makeTrigger();
    f2->disableForTracing();
    // The count of function trace units is kept so the check after the reload can show that no new
    // functions were added.
    const uint32_t functions = tables.tableOfFunctions().numberOfElements();

    // Freed and loaded again: a fresh image at the same place.
    program().markModuleAsUnloaded(tgModuleUnloadEvent(tgAddress(kBase)));
    // A fresh image is installed at the same place, without the earlier patches. The write log is
    // cleared so that only the reload's writes remain.
    install(spec, "app.exe");
    memory.writes.clear();
    // Reloading at the same base reuses the model: the same f1 object and the same table size, now
    // with handle 2. The statuses are kept and the patches are written again. f1's entry calls the
    // trigger routine, f2's five entry bytes are NOPs, the hook routine starts with a NOP and the
    // buffer pointer is zeroed.
    program().addOrMarkModuleAsLoaded(tgModuleLoadEventBase(path, tgAddress(kBase), handle(2)));

    EXPECT_EQ(function(module(), "f1"), f1);  // the same model
    EXPECT_EQ(tables.tableOfFunctions().numberOfElements(), functions);
    EXPECT_EQ(module().moduleHandle(), handle(2));
    EXPECT_EQ(f1->tracingStatus(), kTrigger);
    EXPECT_EQ(program().triggerCount(), 1u);
    // The five bytes at f1's entry are decoded as one instruction at that address, so its call
    // target can be checked.
    tgMachineInstr call(memory.bytes(f1->address().asUnsigned(), 5).data(), 5, f1->address());
    EXPECT_TRUE(call.isCallToAddress(text(ImageSpec::kTrigger)));
    EXPECT_EQ(memory.bytes(f2->address().asUnsigned(), 5), Bytes(5, 0x90));
    EXPECT_EQ(byteAt(text(ImageSpec::kHook)), 0x90);
    EXPECT_EQ(wordAt(data(ImageSpec::kBufferPtr)), 0u);
    EXPECT_EQ(closer.closed, std::vector<TModuleHandle>{handle(1)});
}

TEST_F(Modules, ReloadAtAnotherBaseRebuildsTheModule) {
    const ImageSpec spec = standardImage();
    const std::string path = install(spec, "app.exe");
    load(path);
    function(module(), "f1")->makeTrigger();
    const uint32_t moduleTempId = module().tempId();

    // At a base other than kBase the module is rebuilt. The list entry and temp id stay the same,
    // but the functions are placed at the new base with fresh statuses. The trigger is dropped,
    // and the old addresses are no longer contained.
    const uint32_t other = 0x00800000;
    install(spec, "app.exe", other);
    program().addOrMarkModuleAsLoaded(tgModuleLoadEventBase(path, tgAddress(other)));
    ASSERT_EQ(program().listOfLoadedModules().numberOfElements(), 1u);
    EXPECT_EQ(module().tempId(), moduleTempId);
    EXPECT_EQ(module().address(), tgAddress(other));
    EXPECT_EQ(function(module(), "f1")->address(), text(0x100, other));
    EXPECT_EQ(function(module(), "f1")->tracingStatus(), kEnabled);
    EXPECT_EQ(program().triggerCount(), 0u);  // the old trigger went with the old model
    EXPECT_EQ(module().lowestAddress(), text(0, other));
    EXPECT_FALSE(module().containsAddress(text(0x100)));
    EXPECT_EQ(module().callHookCodeAddress(), text(ImageSpec::kHook, other));
}

TEST_F(Modules, NewTraceStartsAfresh) {
    const std::string path = install(standardImage(), "app.exe");
    load(path, kBase, handle(3));
    function(module(), "f1")->makeTrigger();
    ASSERT_TRUE(program().isTraceable() && program().hasTriggerFunction());

    // Both the program and the tables are reset. Handle 3 is closed, no modules are listed, and
    // neither traceability, a trigger nor the kernel-intercept DLL remains. Loading again gives
    // the module temp id 1.
    program().initializeForNewTrace();
    tables.initializeForNewTrace();
    EXPECT_EQ(closer.closed, std::vector<TModuleHandle>{handle(3)});
    EXPECT_EQ(program().listOfLoadedModules().numberOfElements(), 0u);
    EXPECT_FALSE(program().isTraceable());
    EXPECT_FALSE(program().hasTriggerFunction());
    EXPECT_FALSE(program().hasKernelInterceptDll());

    load(path, kBase, handle(4));
    EXPECT_EQ(module().tempId(), 1u);
    EXPECT_TRUE(program().isTraceable());
}

TEST_F(Modules, ModuleKnownToTheTablesButNeverLoadedIsAnError) {
    const std::string path = install(standardImage(), "app.exe");
    tgModule* known = nullptr;
    // The tables get a module trace unit for the path before the program has ever loaded it.
    // Loading it then throws IInvalidParameter, with text that names loadedModuleFound.
    tables.locateOrAddModule(tgModule(path), known);
    try {
        load(path);
        ADD_FAILURE() << "no exception";
    } catch (const IInvalidParameter& e) {
        EXPECT_NE(std::string(e.what()).find("loadedModuleFound"), std::string::npos) << e.what();
    }
}

TEST_F(Modules, DestructionClosesTheHandles) {
    const std::string path = install(standardImage(), "app.exe");
    {
        // This program is owned by the block. Leaving the block destroys it, and that closes
        // handle 5.
        std::unique_ptr<tgLoadedProgram> own = makeProgram();
        own->addOrMarkModuleAsLoaded(tgModuleLoadEventBase(path, tgAddress(kBase), handle(5)));
    }
    EXPECT_EQ(closer.closed, std::vector<TModuleHandle>{handle(5)});
}

TEST_F(Modules, DumpsListModulesUnitsFunctionsAndHooks) {
    const std::string path = install(standardImage(), "app.exe");
    load(path);
    trace.written.clear();
    // Each piece listed must appear in the dump. The program name in the header is empty (''). No
    // disable list is set, so the "Modules to disable:" section is absent.
    program().dump("After Loading Program");
    const std::string& out = trace.written;
    for (const std::string& piece :
         {std::string("Loaded Modules in Loaded Program '' - After Loading Program"),
          "Traceable Loaded Compile Units in Loaded Module '" + path + "'",
          "Tracing Hooks Symbol Table for Loaded Module '" + path + "'", std::string("_ProfileVersionId32"),
          std::string("Loaded Functions in Loaded Compile Unit 'main.obj'"), text(0x100).asString()})
        EXPECT_NE(out.find(piece), std::string::npos) << piece;
    EXPECT_EQ(out.find("Modules to disable:"), std::string::npos);

    // The entry code of a function built while the code switch is on.
    tgDebug::ScopedSwitch code(tgDebug::kDumpFunctionCode, true);
    trace.written.clear();
    tgFunction* probe = nullptr;
    tables.locateOrAddFunction(tgFunction("probe", 8), probe);
    // Two temporaries are built. At f1's entry the code is shown as a near call to text offset 0.
    // At 0x70000000 there is no memory, so the read failure is written instead.
    tgLoadedFunction(*probe, text(0x100), module());
    tgLoadedFunction(*probe, tgAddress(0x70000000), module());
    EXPECT_NE(out.find("Code for function 'probe' at " + text(0x100).asString()), std::string::npos);
    EXPECT_NE(out.find("(call [near] --> " + text(0).asString() + ")\n"), std::string::npos);
    EXPECT_NE(out.find("Read of instr from process memory failed.\n"), std::string::npos);
}

TEST_F(Modules, ReaderTraceWithTheDiagnosticSwitch) {
    // With kDumpMirlOutput on, loading writes the reader's trace. The lines must appear in the
    // given order, each search starting at the previous match. The _compiledWithHooks = 0 line
    // comes from plain.obj, and f1's line shows 32 (0x20) bytes at offset 0x100.
    tgDebug::ScopedSwitch mirl(tgDebug::kDumpMirlOutput, true);
    const std::string path = install(standardImage(), "app.exe");
    load(path);
    const std::string& out = trace.written;
    size_t from = 0;
    for (const std::string& line :
         {"Handling load of module '" + path + "'...", std::string("Got RDR_Executable_Module_Reader\n"),
          std::string("Tracing hooks version ID = 4.0.0.1168 (KX version ID = 4.0.0.1168)\n"),
          std::string("foundTracingHooks = 1\n"), std::string("foundTraceableCompileUnit = 1\n"),
          std::string("main.obj (d)\n"), std::string("_compiledWithHooks = 0\n"),  // plain.obj
          std::string("Building list of functions in compile unit 'main.obj'"),
          std::string("f1 (32 bytes at offset 0x00000100 in section 1)\n")}) {
        const size_t at = out.find(line, from);
        ASSERT_NE(at, std::string::npos) << line;
        from = at;
    }
}

}  // namespace
}  // namespace loaded
