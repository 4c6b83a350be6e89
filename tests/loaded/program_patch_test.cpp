// Patches of functions and modules: the entry call switched off, back on
// and to the trigger routine, with the trigger count; the module switch of
// the hook routines' first bytes; failed writes.
#include "loaded_fixture.hpp"

namespace loaded {
namespace {

// The fixture loads the standard image and takes f1, which is hooked at its entry, and f3, which
// calls PERF instead. It saves f1's five entry bytes, its hook call, and clears the write log so
// each test sees only its own writes.
class Patches : public LoadedProgramTest {
protected:
    void SetUp() override {
        load(install(standardImage(), "app.exe"));
        f1 = function(module(), "f1");
        f3 = function(module(), "f3");
        ASSERT_TRUE(f1 && f3);
        original = memory.bytes(f1->address().asUnsigned(), 5);
        memory.writes.clear();
    }
    // Reads n bytes of fake process memory at a, five by default, the size of the entry call that
    // the patches replace.
    Bytes at(tgAddress a, uint32_t n = 5) const { return memory.bytes(a.asUnsigned(), n); }

    tgLoadedFunction* f1 = nullptr;
    tgLoadedFunction* f3 = nullptr;
    Bytes original;
};

TEST_F(Patches, DisableWritesNopsOnceAndEnableRestoresTheCall) {
    // Disabling overwrites the five entry bytes with NOPs. A second disable finds the status
    // already disabled and writes nothing, so the log holds a single write.
    f1->disableForTracing();
    EXPECT_EQ(f1->tracingStatus(), kDisabled);
    EXPECT_EQ(at(f1->address()), Bytes(5, 0x90));
    f1->disableForTracing();
    EXPECT_EQ(memory.writes.size(), 1u);

    // The module's routines were switched off meanwhile: enabling one
    // function switches them on again.
    module().zapAllHookRoutines(tgMachineInstr::kReturnNear);
    EXPECT_EQ(byteAt(text(ImageSpec::kHook)), 0xC3);
    memory.writes.clear();
    f1->enableForTracing();
    EXPECT_EQ(f1->tracingStatus(), kEnabled);
    EXPECT_EQ(at(f1->address()), original);
    EXPECT_EQ(byteAt(text(ImageSpec::kHook)), 0x90);
    ASSERT_FALSE(memory.writes.empty());
    EXPECT_EQ(memory.writes[0].address, f1->address().asUnsigned());
    EXPECT_EQ(memory.writes[0].bytes, original);
    const size_t writes = memory.writes.size();
    f1->enableForTracing();
    EXPECT_EQ(memory.writes.size(), writes);
}

TEST_F(Patches, TriggerRetargetsTheCallAndKeepsTheCount) {
    // makeTrigger retargets the entry call to the trigger routine. Calling it again does not raise
    // the count past 1.
    f1->makeTrigger();
    EXPECT_EQ(f1->tracingStatus(), kTrigger);
    EXPECT_TRUE(program().hasTriggerFunction());
    tgMachineInstr call(at(f1->address()).data(), 5, f1->address());
    EXPECT_TRUE(call.isCallToAddress(text(ImageSpec::kTrigger)));
    f1->makeTrigger();
    EXPECT_EQ(program().triggerCount(), 1u);

    // Disabling or enabling out of trigger status lowers the count. Enabling also restores the
    // call bytes saved at setup.
    f1->disableForTracing();  // leaving the trigger status gives the count back
    EXPECT_EQ(program().triggerCount(), 0u);
    EXPECT_FALSE(program().hasTriggerFunction());
    f1->makeTrigger();
    f1->enableForTracing();
    EXPECT_EQ(program().triggerCount(), 0u);
    EXPECT_EQ(at(f1->address()), original);
}

TEST_F(Patches, LocateCallHookLooksAtTheFirstInstructionOnly) {
    // Reads at f2's entry are made to fail, so that case is unreadable. The failure is logged
    // under readProcessMemory.
    memory.failReads(text(0x120).asUnsigned(), 1);
    struct Case {
        tgAddress address;
        uint32_t size;
        bool found;
    } cases[] = {
        {text(0x100), 5, true},      // f1's hook call
        {text(0x100), 4, false},     // too small to hold a call
        {tgAddress(), 0x20, false},  // no address
        {text(0x160), 0x10, false},  // a call to another routine
        {text(0x120), 0x20, false},  // unreadable
        {text(0x108), 0x10, false},  // not a call
    };
    // Of these cases, only f1's entry with at least five bytes returns true. On every miss, instr
    // keeps a null instruction address.
    for (const Case& c : cases) {
        tgMachineInstr instr;
        EXPECT_EQ(tgLoadedFunction::locateCallHook(module(), c.address, c.size, instr), c.found)
            << c.address.asString() << " " << c.size;
        EXPECT_EQ(instr.instrAddress(), c.found ? c.address : tgAddress());
    }
    EXPECT_NE(trace.written.find("tgLoadedProgram::readProcessMemory(const tgAddress,void*,const size_t) const"),
              std::string::npos);
}

TEST_F(Patches, FunctionsWithoutTheHookCallAreNeverWritten) {
    // f3 and tiny have no hook call at their entries, so enable, trigger and disable all write
    // nothing. f3 stays disabled and the trigger count stays 0.
    f3->enableForTracing();
    f3->makeTrigger();
    f3->disableForTracing();
    tgLoadedFunction* tiny = function(module(), "tiny");
    ASSERT_NE(tiny, nullptr);
    tiny->enableForTracing();
    tiny->makeTrigger();
    EXPECT_TRUE(memory.writes.empty());
    EXPECT_EQ(f3->tracingStatus(), kDisabled);
    EXPECT_EQ(program().triggerCount(), 0u);
}

TEST_F(Patches, ModuleSwitchWritesOnlyOverNopOrReturn) {
    // Disabling the module writes a return over the routines that started with a NOP, the hook and
    // define-tag routines, and leaves PERF alone. It also disables the functions with NOPs. Every
    // one-byte write lands on one of those two routines.
    module().disableForTracing();
    EXPECT_EQ(byteAt(text(ImageSpec::kHook)), 0xC3);
    EXPECT_EQ(byteAt(text(ImageSpec::kDefineTag)), 0xC3);
    EXPECT_EQ(byteAt(text(ImageSpec::kPerf)), 0x55);
    EXPECT_EQ(f1->tracingStatus(), kDisabled);
    EXPECT_EQ(at(function(module(), "f2")->address()), Bytes(5, 0x90));
    for (const auto& w : memory.writes) {
        if (w.bytes.size() != 1) continue;
        EXPECT_TRUE(w.address == text(ImageSpec::kHook).asUnsigned() ||
                    w.address == text(ImageSpec::kDefineTag).asUnsigned())
            << std::hex << w.address;
    }
    // The module's own status is not changed by the switch.
    EXPECT_EQ(module().tracingStatus(), kEnabled);

    // Enabling the program switches the routines and the functions back on.
    program().enableForTracing();
    EXPECT_EQ(byteAt(text(ImageSpec::kHook)), 0x90);
    EXPECT_EQ(f1->tracingStatus(), kEnabled);
    EXPECT_EQ(at(f1->address()), original);
    // Asking for the replacement byte 0xCC throws IInvalidParameter.
    EXPECT_THROW(module().zapHookRoutine("_ProfileHook32", 0xCC), IInvalidParameter);
}

TEST_F(Patches, ModuleWithUnswitchableRoutinesStillSwitchesItsFunctions) {
    module().disableForTracing();
    // Both routines are overwritten with a byte that is neither a NOP nor a return. Enabling the
    // module leaves them as they are, yet still restores each function's call, so every write is
    // five bytes long.
    memory.map(text(ImageSpec::kHook).asUnsigned(), {0x55});
    memory.map(text(ImageSpec::kDefineTag).asUnsigned(), {0x55});
    memory.writes.clear();
    module().enableForTracing();
    EXPECT_EQ(byteAt(text(ImageSpec::kHook)), 0x55);
    EXPECT_EQ(f1->tracingStatus(), kEnabled);
    EXPECT_EQ(at(f1->address()), original);
    for (const auto& w : memory.writes) EXPECT_EQ(w.bytes.size(), 5u);
}

TEST_F(Patches, FailedWritesLeaveTheStatusAndAreLogged) {
    // The write at f1's entry is made to fail. Neither disable nor makeTrigger then changes the
    // status or the count, and the failure is logged under writeProcessMemory.
    memory.failWrites(f1->address().asUnsigned(), 1);
    f1->disableForTracing();
    f1->makeTrigger();
    EXPECT_EQ(f1->tracingStatus(), kEnabled);
    EXPECT_EQ(program().triggerCount(), 0u);
    EXPECT_NE(trace.written.find("tgLoadedProgram::writeProcessMemory(const tgAddress,const void*,const size_t) const"),
              std::string::npos);
}

TEST_F(Patches, TriggerNeedsTheTriggerRoutine) {
    ImageSpec spec;
    // These hooks lack the trigger routine. The image is loaded as a second module at 0x10000000,
    // since the fixture already loaded app.exe, hence module(1). makeTrigger on g1 writes nothing
    // and leaves g1 enabled.
    spec.addHooks("tghooki.obj", /*withTrigger=*/false);
    spec.addHookedUnit("other.obj", 0x100, 0x40, {{"g1", 0x100, 0x20, 1}});
    load(install(spec, "notrigger.dll", 0x10000000), 0x10000000);
    tgLoadedFunction* g1 = function(module(1), "g1");
    ASSERT_NE(g1, nullptr);
    memory.writes.clear();
    g1->makeTrigger();
    EXPECT_EQ(g1->tracingStatus(), kEnabled);
    EXPECT_TRUE(memory.writes.empty());
    EXPECT_EQ(program().triggerCount(), 0u);
}

}  // namespace
}  // namespace loaded
