// The sample images of the hook routines loaded as files, with the fake
// process memory seeded from their sections at their image base: the
// model, the switched hook routines, the pointer word, the patches of real
// compiler output, and the hook variants.
#include "loaded_fixture.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kxmessage.hpp"
#include "testsupport/hook_routines.hpp"
#include "testsupport/nb09_injector.hpp"

#ifdef KX_HOOK_SAMPLES

namespace loaded {
namespace {

const auto& kSwitchable = testsupport::kSwitchableHookRoutines;

class SampleImage : public LoadedProgramTest {
protected:
    // Maps the sample at its image base, puts a non-zero value in the
    // trace buffer pointer word, and loads it.
    void loadSample(const std::string& image) {
        path = std::string(KX_HOOK_SAMPLES) + "/" + image;
        Bytes bytes = testsupport::readWholeFile(path);
        base = testsupport::readPeImageFacts(bytes).imageBase;
        ASSERT_TRUE(memory.mapImage(bytes, base));
        ASSERT_TRUE(pristine.mapImage(bytes, base));
        pointerWord = symbolInImage(bytes, "__ProfileTraceBufferPtr");
        if (pointerWord != 0) memory.map(pointerWord, {1, 2, 3, 4});
        load(path, base, handle(1));
        ASSERT_EQ(program().listOfLoadedModules().numberOfElements(), 1u);
    }
    // The address of a public of the image, found through a second reading.
    uint32_t symbolInImage(const Bytes& bytes, const std::string& coffName) {
        testsupport::PeImageFacts facts = testsupport::readPeImageFacts(bytes);
        for (const auto& s : facts.symbols)
            if (s.name == coffName && s.section > 0 && size_t(s.section) <= facts.sections.size())
                return facts.imageBase + facts.sections[s.section - 1].rva + s.value;
        return 0;
    }
    const tgLoadedCompileUnit* unit(const std::string& name) {
        const tgLoadedCompileUnit* found = nullptr;
        module().listOfLoadedCompileUnits().allElementsDo([&](const tgLoadedCompileUnit& u) {
            if (u.name() == name) found = &u;
        });
        return found;
    }
    Bytes at(tgAddress a, uint32_t n = 5) const { return memory.bytes(a.asUnsigned(), n); }

    // The line of the source text that starts with `start`, 0 when none.
    static uint32_t sourceLine(const std::string& file, const std::string& start) {
        std::istringstream text(testsupport::readFile(std::string(KX_SAMPLE_SOURCES) + "/" + file));
        std::string line;
        for (uint32_t number = 1; std::getline(text, line); ++number)
            if (line.rfind(start, 0) == 0) return number;
        return 0;
    }

    testsupport::FakeProcessMemory pristine;  // the image's own bytes
    std::string path;
    uint32_t base = 0;
    uint32_t pointerWord = 0;
};

TEST_F(SampleImage, HookedProgramIsModelledAndItsHooksSwitchedOn) {
    loadSample("tgsample.exe");
    tgLoadedModule& m = module();
    EXPECT_TRUE(m.isTraceable());
    EXPECT_TRUE(handler.notifications.empty());
    EXPECT_EQ(m.hookRoutinesVersionId(), tgVersionId::kCurrentVersionId);
    EXPECT_EQ(unitNames(m), (std::vector<std::string>{"sample.obj", "tghooki.obj"}));

    const tgLoadedCompileUnit* sample = unit("sample.obj");
    ASSERT_NE(sample, nullptr);
    std::vector<std::string> names;
    sample->listOfLoadedFunctions().allElementsDo([&](const tgLoadedFunction& f) {
        names.push_back(f.name());
        // The file-access function's entry call goes to another hook, and
        // its body has none: neither can be switched one by one.
        const bool switchable = f.name() != "writeRecord" && f.name() != "writeRecordBody";
        EXPECT_EQ(f.tracingStatus(), switchable ? kEnabled : kDisabled) << f.name();
        EXPECT_EQ(f.callHookInstr().isCallToAddress(m.callHookCodeAddress()), switchable) << f.name();
        EXPECT_TRUE(sample->containsAddress(f.address()));
        EXPECT_TRUE(m.containsAddress(f.address()));
    });
    for (const char* expected : {"writeRecord", "writeRecordBody"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    for (const char* expected : {"leaf", "middle", "tree", "jumpDeep", "runScenario", "main"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;

    // Names, lines and source files of the trace units.
    tgLoadedFunction* leaf = function(m, "leaf");
    ASSERT_NE(leaf, nullptr);
    tgFunction* fn = nullptr;
    ASSERT_TRUE(tables.locateFunctionWithTempId(leaf->tempId(), fn));
    EXPECT_EQ(fn->lineNumber(), sourceLine("sample.c", "int leaf("));
    EXPECT_NE(fn->lineNumber(), 0u);
    EXPECT_GE(fn->size(), 5u);
    const tgSourceFile* source = nullptr;
    ASSERT_TRUE(tables.sourceFileTable().locateTraceUnitWithTempId(fn->sourceFileId(), source));
    EXPECT_NE(source->name().find("SAMPLE.C"), std::string::npos) << source->name();
    const tgFunction* found = nullptr;
    EXPECT_TRUE(program().locateOrAddFunctionAtAddress(leaf->address(), found));
    EXPECT_EQ(found, fn);

    // Every switchable routine starts with a NOP now; the trigger routine,
    // which is not switched, is left as the image has it; the pointer word
    // behind its marker is 0.
    for (const char* routine : kSwitchable) {
        ASSERT_TRUE(m.hookSymbolTable().contains(routine)) << routine;
        EXPECT_EQ(byteAt(m.hookSymbolTable().address(routine)), 0x90) << routine;
    }
    EXPECT_EQ(byteAt(m.triggerHookCodeAddress()), pristine.bytes(m.triggerHookCodeAddress().asUnsigned(), 1)[0]);
    ASSERT_NE(pointerWord, 0u);
    EXPECT_EQ(m.hookSymbolTable().address("_ProfileTraceBufferPtr"), tgAddress(pointerWord));
    EXPECT_EQ(wordAt(tgAddress(pointerWord)), 0u);
}

TEST_F(SampleImage, FunctionAndModulePatches) {
    loadSample("tgsample.exe");
    tgLoadedFunction* tree = function(module(), "tree");
    ASSERT_NE(tree, nullptr);
    const Bytes original = at(tree->address());
    memory.writes.clear();

    tree->disableForTracing();
    tree->disableForTracing();
    ASSERT_EQ(memory.writes.size(), 1u);
    EXPECT_EQ(at(tree->address()), Bytes(5, 0x90));
    tree->enableForTracing();
    EXPECT_EQ(at(tree->address()), original);

    tree->makeTrigger();
    EXPECT_EQ(program().triggerCount(), 1u);
    tgMachineInstr call(at(tree->address()).data(), 5, tree->address());
    EXPECT_TRUE(call.isCallToAddress(module().triggerHookCodeAddress()));
    tree->disableForTracing();
    EXPECT_EQ(program().triggerCount(), 0u);

    // Module off: only bytes that were 0x90 or 0xC3 are written, with 0xC3.
    memory.writes.clear();
    module().disableForTracing();
    std::vector<uint32_t> routines;
    for (const char* routine : kSwitchable)
        routines.push_back(module().hookSymbolTable().address(routine).asUnsigned());
    for (const auto& w : memory.writes) {
        if (w.bytes.size() != 1) continue;
        EXPECT_EQ(w.bytes[0], 0xC3);
        EXPECT_NE(std::find(routines.begin(), routines.end(), w.address), routines.end()) << std::hex << w.address;
    }
    EXPECT_EQ(byteAt(module().callHookCodeAddress()), 0xC3);
}

TEST_F(SampleImage, HookedDll) {
    loadSample("tgsampledll.dll");
    EXPECT_TRUE(module().isTraceable());
    EXPECT_EQ(unitNames(module()), (std::vector<std::string>{"sampledll.obj", "tghooki.obj"}));
    EXPECT_NE(function(module(), "sampleDllSum"), nullptr);
    EXPECT_EQ(function(module(), "sampleDllSum")->tracingStatus(), kEnabled);
}

// Hooks of another version: untraceable, messages 24401 to 24431 in order,
// the host warned, the routines still switched on.
class RejectedSample : public SampleImage {
protected:
    void check(const std::string& image, const std::string& version) {
        loadSample(image);
        EXPECT_FALSE(module().isTraceable());
        EXPECT_TRUE(unitNames(module()).empty());
        EXPECT_EQ(byteAt(module().callHookCodeAddress()), 0x90);
        const std::string texts[] = {
            kxMessage(kMessageHooksCannotBeUsed, path).asString(),
            kxMessage(kMessageHooksVersionMismatch, version, tgVersionId::kCurrentVersionId.asString()).asString(),
            kxMessage(kMessageLinkAgain).asString(), kxMessage(kMessageModuleNotTraced).asString()};
        size_t from = 0;
        for (const std::string& t : texts) {
            const size_t next = trace.written.find(t, from);
            ASSERT_NE(next, std::string::npos) << t;
            from = next + t.size();
        }
        ASSERT_EQ(handler.notifications.size(), 1u);
        EXPECT_EQ(handler.notifications[0].text, kxMessage(kMessageHooksOfAnotherVersion).asString());
    }
};

TEST_F(RejectedSample, Version1120) { check("tgsample_version1120.exe", "4.0.0.1120"); }

TEST_F(RejectedSample, NoVersionRecordCountsAs350) { check("tgsample_noversion.exe", "3.5.0.0"); }

TEST_F(SampleImage, PointerWordWithoutMarkerIsUntouched) {
    loadSample("tgsample_nomarker.exe");
    EXPECT_TRUE(module().isTraceable());
    ASSERT_NE(pointerWord, 0u);
    EXPECT_EQ(wordAt(tgAddress(pointerWord)), 0x04030201u);
}

// A C++ program made traceable by kxnb09 (tests/kxnb09): its functions are
// traced under the names a C++ developer reads, each in its class.
TEST_F(SampleImage, CppProgramNamesAndClasses) {
    const char* binary = std::getenv("KX_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    const std::string image = std::string(binary) + "/tests/kxnb09/programs/geo.exe";
    if (!std::ifstream(image)) GTEST_SKIP() << "no " << image;
    Bytes bytes = testsupport::readWholeFile(image);
    base = testsupport::readPeImageFacts(bytes).imageBase;
    ASSERT_TRUE(memory.mapImage(bytes, base));
    load(image, base, handle(1));
    tgLoadedModule& m = module();
    EXPECT_TRUE(m.isTraceable());
    EXPECT_EQ(unitNames(m), (std::vector<std::string>{"geo.obj", "tghooki.obj"}));
    const struct {
        const char* name;
        const char* className;
    } expected[] = {{"geo::Grid::step()", "geo::Grid"},
                    {"geo::Grid::cell(int) const", "geo::Grid"},
                    {"geo::Grid::resize(std::vector<int, std::allocator<int> > const&)", "geo::Grid"},
                    {"long geo::Grid::sum<long>() const", "geo::Grid"},
                    {"geo::freeFunction(int)", "geo"}};
    for (const auto& e : expected) {
        tgLoadedFunction* loaded = function(m, e.name);
        ASSERT_NE(loaded, nullptr) << e.name;
        EXPECT_EQ(loaded->tracingStatus(), kEnabled) << e.name;
        tgFunction* fn = nullptr;
        ASSERT_TRUE(tables.locateFunctionWithTempId(loaded->tempId(), fn));
        EXPECT_EQ(fn->classNameOrDefault(), e.className) << e.name;
        EXPECT_NE(fn->lineNumber(), 0u) << e.name;
    }
}

TEST_F(SampleImage, UnhookedProgram) {
    loadSample("tgunhooked.exe");
    EXPECT_FALSE(module().isTraceable());
    EXPECT_FALSE(module().hookSymbolTableInitialized());
    EXPECT_TRUE(memory.writes.empty());
    EXPECT_FALSE(program().isTraceable());
    EXPECT_NE(trace.written.find(kxMessage(kMessageHooksNotFound).asString()), std::string::npos);
}

}  // namespace
}  // namespace loaded

#endif  // KX_HOOK_SAMPLES
