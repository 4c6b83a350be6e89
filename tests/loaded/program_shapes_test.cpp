// Module shapes that decide traceability and the model: hook versions,
// missing version record and marker, the disable list, overlapping and
// shared compile units, duplicate names, the kernel-intercept DLL, and
// readers that fail.
#include "loaded_fixture.hpp"

#include <cctype>
#include <functional>
#include <stdexcept>

#include "kxmessage.hpp"
#include "mirlib/cul_status.hpp"

namespace loaded {
namespace {

using Shapes = LoadedProgramTest;

// The usual image with hooks made by `hooks`.
template <class Hooks>
ImageSpec imageWithHooks(Hooks hooks) {
    ImageSpec spec;
    hooks(spec);
    spec.addHookedUnit("main.obj", 0x100, 0x100, {{"f1", 0x100, 0x20, 10}});
    return spec;
}

TEST_F(Shapes, HooksOfAnotherVersionAreRejectedButStillSwitchedOn) {
    struct Case {
        const char* what;
        bool withVersion;
        uint32_t fourth;
        std::string versionText;
    } cases[] = {{"4.0.0.1120", true, 1120, "4.0.0.1120"}, {"no record", false, 1168, "3.5.0.0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        trace.written.clear();
        handler.notifications.clear();
        // Each case loads its own file (v0.dll, v1.dll) at its own base (0x10000000, 0x11000000),
        // so both modules stay listed and the newest is the last.
        const uint32_t base = 0x10000000 + 0x01000000 * static_cast<uint32_t>(&c - cases);
        const std::string path =
            install(imageWithHooks([&](ImageSpec& s) { s.addHooks("tghooki.obj", true, c.withVersion, c.fourth); }),
                    std::string("v") + std::to_string(&c - cases) + ".dll", base);
        // Rejected hooks leave the module untraceable with no units. Even so, the hook routine is
        // switched on (it starts with a NOP) and the buffer pointer is zeroed.
        load(path, base);
        tgLoadedModule& m = module(program().listOfLoadedModules().numberOfElements() - 1);
        EXPECT_FALSE(m.isTraceable());
        EXPECT_TRUE(unitNames(m).empty());
        EXPECT_FALSE(program().isTraceable());
        EXPECT_EQ(byteAt(text(ImageSpec::kHook, base)), 0x90);  // routines still on
        EXPECT_EQ(wordAt(data(ImageSpec::kBufferPtr, base)), 0u);

        const std::string texts[] = {
            kxMessage(kMessageHooksCannotBeUsed, path).asString(),
            kxMessage(kMessageHooksVersionMismatch, c.versionText, tgVersionId::kCurrentVersionId.asString())
                .asString(),
            kxMessage(kMessageLinkAgain).asString(),
            kxMessage(kMessageModuleNotTraced).asString(),
            kxMessage(kMessageModuleNotTraceable, path).asString(),
            kxMessage(kMessageHooksNotFound).asString(),
            kxMessage(kMessageNoTraceableCompileUnit).asString()};
        // The messages must appear in this order, each searched for after the end of the previous
        // match. The handler, cleared at the start of each pass, must get exactly one warning.
        size_t at = 0;
        for (const std::string& t : texts) {
            size_t next = trace.written.find(t, at);
            EXPECT_NE(next, std::string::npos) << t;
            if (next != std::string::npos) at = next + t.size();
        }
        ASSERT_EQ(handler.notifications.size(), 1u);
        EXPECT_EQ(handler.notifications[0].kind, "warning");
        EXPECT_EQ(handler.notifications[0].text, kxMessage(kMessageHooksOfAnotherVersion).asString());
    }
}

TEST_F(Shapes, PointerWordWithoutItsMarkerIsLeftAlone) {
    load(install(imageWithHooks([](ImageSpec& s) { s.addHooks("tghooki.obj", true, true, 1168, false); }),
                 "nomarker.exe"));
    // Without the marker, the pointer word keeps the value the image gave it, even though the
    // module is traceable.
    EXPECT_TRUE(module().isTraceable());
    EXPECT_EQ(wordAt(data(ImageSpec::kBufferPtr)), 0x11111111u);
}

TEST_F(Shapes, ModuleWithoutHooksOrWithoutImage) {
    ImageSpec plain;
    // A unit without hooks leaves the module untraceable with no hook symbol table, and the
    // HooksNotFound message is logged.
    plain.addUnit("main.obj", 0x100, 0x40, {{"f1", 0x100, 0x20, 1}});
    load(install(plain, "unhooked.exe"));
    EXPECT_FALSE(module().isTraceable());
    EXPECT_FALSE(module().hookSymbolTableInitialized());
    EXPECT_NE(trace.written.find(kxMessage(kMessageHooksNotFound).asString()), std::string::npos);

    // No file behind the name: listed, untraceable, empty range.
    load(dir.file("missing.dll"), 0x20000000, handle(9));
    tgLoadedModule& missing = module(1);
    EXPECT_FALSE(missing.isTraceable());
    EXPECT_EQ(missing.lowestAddress(), tgAddress::maxAddress());
    EXPECT_FALSE(missing.containsAddress(tgAddress(0x20001000)));
    EXPECT_TRUE(memory.writes.empty());
}

TEST_F(Shapes, HookUnitNamesIgnoreCaseAndFolders) {
    // These three names match after the folder is dropped, with either slash and in any case. A
    // different extension, no extension, or an ordinary unit does not match.
    for (const char* name : {"TGHOOKI.OBJ", "obj\\cppkxn40.obj", "lib/TgHook.asm"})
        EXPECT_TRUE(tgLoadedCompileUnit::compileUnitIsHookRoutines(kxFileName(name))) << name;
    for (const char* name : {"tghooki.o", "tghooki", "main.obj"})
        EXPECT_FALSE(tgLoadedCompileUnit::compileUnitIsHookRoutines(kxFileName(name))) << name;
    load(install(imageWithHooks([](ImageSpec& s) { s.addHooks("TGHOOKI.OBJ"); }), "upper.exe"));
    EXPECT_TRUE(module().isTraceable());
}

TEST_F(Shapes, FirstFunctionDecidesWhetherAUnitWasCompiledWithHooks) {
    ImageSpec spec;
    spec.addHooks();
    // first.obj: its first function calls PERF, the second one is hooked.
    spec.put(0x100, callBytes(0x100, ImageSpec::kPerf));
    spec.put(0x120, callBytes(0x120, ImageSpec::kHook));
    spec.addUnit("first.obj", 0x100, 0x40, {{"a1", 0x100, 0x20, 1}, {"a2", 0x120, 0x20, 2}});
    spec.addHookedUnit("second.obj", 0x140, 0x20, {{"b1", 0x140, 0x20, 3}});
    load(install(spec, "first.exe"));
    EXPECT_EQ(unitNames(module()), (std::vector<std::string>{"tghooki.obj", "second.obj"}));
    EXPECT_EQ(function(module(), "a2"), nullptr);
}

TEST_F(Shapes, OverlappingUnitsTakeTheFirstMatchAndGapsTheLastContainer) {
    ImageSpec spec;
    spec.addHooks();
    // one.obj spans [0x100, 0x180) with c1 at 0x100 and c3 at 0x160;
    // two.obj has c2 at 0x120 inside that span.
    spec.addHookedUnit("one.obj", 0x100, 0x80, {{"c1", 0x100, 0x10, 1}, {"c3", 0x160, 0x20, 3}});
    spec.addHookedUnit("two.obj", 0x120, 0x20, {{"c2", 0x120, 0x20, 2}});
    load(install(spec, "overlap.exe"));
    // Units are taken in list order, and index 0 is tghooki.obj.
    const tgLoadedCompileUnit& one = module().listOfLoadedCompileUnits().elementAt(1);
    const tgLoadedCompileUnit& two = module().listOfLoadedCompileUnits().elementAt(2);
    ASSERT_EQ(two.name(), "two.obj");

    const tgFunction* f = nullptr;
    // 0x120 is c2's entry in two.obj, even though one.obj's span also covers it.
    EXPECT_TRUE(program().locateOrAddFunctionAtAddress(text(0x120), f));
    EXPECT_EQ(f->name(), "c2");
    // Held by both units, matched by neither: a placeholder in the last one.
    EXPECT_FALSE(program().locateOrAddFunctionAtAddress(text(0x128), f));
    const tgLoadedFunction* placeholder = nullptr;
    EXPECT_TRUE(two.locateFunctionAtAddress(text(0x128), placeholder));
    EXPECT_FALSE(one.locateFunctionAtAddress(text(0x128), placeholder));
}

TEST_F(Shapes, CompileUnitAndFunctionNamesAreSharedAcrossModules) {
    ImageSpec first;
    first.addHooks();
    first.addHookedUnit("main.obj", 0x100, 0x40, {{"helper", 0x100, 0x20, 5}, {"only1", 0x120, 0x20, 6}}, "a.c");
    ImageSpec second;
    second.addHooks();
    // Its main.obj starts with an unhooked function: not examined again.
    second.put(0x100, {0x55, 0x89, 0xE5});
    second.addUnit("main.obj", 0x100, 0x80, {{"other", 0x100, 0x10, 1}, {"helper", 0x140, 0x08, 7}}, "b.c");
    load(install(first, "one.dll", 0x10000000), 0x10000000);
    load(install(second, "two.dll", 0x20000000), 0x20000000);

    tgLoadedModule& m1 = module(0);
    tgLoadedModule& m2 = module(1);
    EXPECT_EQ(unitNames(m2), (std::vector<std::string>{"tghooki.obj", "main.obj"}));
    EXPECT_EQ(m1.listOfLoadedCompileUnits().elementAt(1).tempId(), m2.listOfLoadedCompileUnits().elementAt(1).tempId());

    // One function trace unit "helper": the first one's line, source and size.
    tgLoadedFunction* h1 = function(m1, "helper");
    tgLoadedFunction* h2 = function(m2, "helper");
    ASSERT_TRUE(h1 && h2);
    EXPECT_EQ(h1->tempId(), h2->tempId());
    EXPECT_EQ(h2->address(), text(0x140, 0x20000000));
    EXPECT_EQ(h2->highestAddress(), text(0x160, 0x20000000));
    tgFunction* fn = nullptr;
    ASSERT_TRUE(tables.locateFunctionWithTempId(h2->tempId(), fn));
    EXPECT_EQ(fn->lineNumber(), 5u);
    const tgSourceFile* source = nullptr;
    ASSERT_TRUE(tables.sourceFileTable().locateTraceUnitWithTempId(fn->sourceFileId(), source));
    EXPECT_EQ(source->name(), "A.C");
}

TEST_F(Shapes, DisableListMatchesFullPathsInAnyCase) {
    const std::string p1 = install(standardImage(), "one.dll", 0x10000000);
    const std::string p2 = install(standardImage(), "two.dll", 0x20000000);
    std::string upper = p1;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // KX_DISABLE_MODULES is split at commas with the spaces trimmed. The empty token after the
    // first entry ends the parsing, so only p1 in upper case is listed and p2 is not.
    testsupport::FakeEnvironment env{{"KX_DISABLE_MODULES", " " + upper + " ,, , " + p2}};
    testsupport::ScopedEnvironment scoped(env);
    std::unique_ptr<tgLoadedProgram> listed = makeProgram();
    ASSERT_EQ(listed->listOfModulesToDisable().size(), 1u);  // the blank token ends the list
    listed->addOrMarkModuleAsLoaded(tgModuleLoadEventBase(p1, tgAddress(0x10000000)));
    listed->addOrMarkModuleAsLoaded(tgModuleLoadEventBase(p2, tgAddress(0x20000000)));
    // The listed module keeps the return at its hook routine and stays traceable, while the
    // unlisted one is switched on.
    EXPECT_EQ(byteAt(text(ImageSpec::kHook, 0x10000000)), 0xC3);  // listed: left as the image has it
    EXPECT_EQ(byteAt(text(ImageSpec::kHook, 0x20000000)), 0x90);
    EXPECT_TRUE(listed->listOfLoadedModules().elementAt(0).isTraceable());

    trace.written.clear();
    // This dump shows the disable list together with its upper-case entry.
    listed->dump("After Loading Program");
    EXPECT_NE(trace.written.find("Modules to disable:"), std::string::npos);
    EXPECT_NE(trace.written.find(upper), std::string::npos);

    // A new program with its own tables reads a bare file name. one.dll, loaded by its full path,
    // is not matched, so its routine is switched on.
    testsupport::FakeEnvironment bare{{"KX_DISABLE_MODULES", "one.dll"}};
    testsupport::ScopedEnvironment scopedBare(bare);
    tgTraceUnitTables otherTables;
    tgLoadedProgram byName(handler, otherTables, memory, &closer);
    install(standardImage(), "one.dll", 0x10000000);
    byName.addOrMarkModuleAsLoaded(tgModuleLoadEventBase(p1, tgAddress(0x10000000)));
    EXPECT_EQ(byteAt(text(ImageSpec::kHook, 0x10000000)), 0x90);  // a bare name matches no module
}

TEST_F(Shapes, KernelInterceptDll) {
    // Loading the file named _KERNEL sets the kernel-intercept flag, while other.dll, which has no
    // file, does not. initializeForNewTrace clears the flag.
    const std::string path = install(standardImage(), "_KERNEL");
    load(dir.file("other.dll"), 0x20000000);
    EXPECT_FALSE(program().hasKernelInterceptDll());
    load(path);
    EXPECT_TRUE(program().hasKernelInterceptDll());
    program().initializeForNewTrace();
    EXPECT_FALSE(program().hasKernelInterceptDll());
}

// A program whose reader fails in the given way.
class FailingReader : public tgLoadedProgram {
public:
    using tgLoadedProgram::tgLoadedProgram;
    // Called on each openModule before the base class opens the module. Each case sets it to throw
    // its own exception.
    std::function<void()> fail;

protected:
    std::unique_ptr<tgModuleImage> openModule(const std::string& name) const override {
        fail();
        return tgLoadedProgram::openModule(name);
    }
};

TEST_F(Shapes, ReaderFailuresAreLoggedOnlyClassLibraryExceptionsPassOn) {
    const std::string path = install(standardImage(), "app.exe");
    FailingReader failing(handler, tables, memory, &closer);
    // A CUL_Exception from the reader is caught and logged as an unknown exception in
    // _handleModuleLoad. The module is still listed, but untraceable.
    failing.fail = [] { throw CUL_Exception("list", 1, CUL_Status::UNKNOWN_ERROR); };
    failing.addOrMarkModuleAsLoaded(tgModuleLoadEventBase(path, tgAddress(kBase)));
    EXPECT_NE(trace.written.find("Method 'tgLoadedProgram::_handleModuleLoad' threw an unknown  exception while "
                                 "processing module " +
                                 path + ".\nIt was probably thrown by the MIRL module reader.\nIt will be ignored.\n"),
              std::string::npos);
    ASSERT_EQ(failing.listOfLoadedModules().numberOfElements(), 1u);
    EXPECT_FALSE(failing.listOfLoadedModules().elementAt(0).isTraceable());

    // A std::runtime_error is caught as well, and b.dll is still listed.
    failing.fail = [] { throw std::runtime_error("reader"); };
    failing.addOrMarkModuleAsLoaded(tgModuleLoadEventBase(dir.file("b.dll"), tgAddress(0x20000000)));
    EXPECT_EQ(failing.listOfLoadedModules().numberOfElements(), 2u);

    // IAccessError, a class-library exception, is passed on to the caller.
    failing.fail = [] { KX_THROW(IAccessError("class library", 0, IException::recoverable)); };
    EXPECT_THROW(failing.addOrMarkModuleAsLoaded(tgModuleLoadEventBase(dir.file("c.dll"), tgAddress(0x30000000))),
                 IAccessError);
}

}  // namespace
}  // namespace loaded
