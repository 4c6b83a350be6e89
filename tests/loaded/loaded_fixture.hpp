// Fixtures of the loaded-program tests: PE images with NB09 debug
// information made by the image builder (hook routines, hooked and
// unhooked compile units), written as files for the module reader, and a
// loaded program over a fake process memory seeded from the images.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mirlib/rdr_module.hpp"
#include "testsupport/fake_process_memory.hpp"
#include "testsupport/image_builder.hpp"
#include "testsupport/nb09_writer.hpp"
#include "testsupport/platform_doubles.hpp"
#include "testsupport/recording_handler.hpp"
#include "tgldprog.hpp"
#include "tgtables.hpp"
#include "tgtrcunit.hpp"

namespace loaded {

using testsupport::Bytes;

// One compile unit of a test image: its code range in .text and its
// procedures (offsets within .text).
struct UnitSpec {
    std::string name;
    uint32_t textOffset = 0, textSize = 0;
    uint32_t dataOffset = 0, dataSize = 0;
    struct Proc {
        std::string name;
        uint32_t offset, length;
        uint16_t line;
    };
    std::vector<Proc> procs;
    bool lines = true;  // a source module, which gives the unit debug information
    std::string sourceFile = "main.c";
};

// The code of a near call at `at` to `target` (offsets in one section).
inline Bytes callBytes(uint32_t at, uint32_t target) {
    Bytes b = {0xE8};
    testsupport::put32(b, target - (at + 5));
    return b;
}

class ImageSpec {
public:
    static constexpr uint32_t kTextSize = 0x400;
    static constexpr uint32_t kDataSize = 0x100;

    // Hook offsets in .text and .data.
    static constexpr uint32_t kHook = 0x00, kTrigger = 0x10, kPerf = 0x20, kDefineTag = 0x30;
    static constexpr uint32_t kMarker = 0x00, kBufferPtr = 0x08, kVersion = 0x10, kMessageId = 0x20, kErrorCode = 0x24;

    Bytes text = Bytes(kTextSize, 0xCC);
    Bytes data = Bytes(kDataSize, 0);
    std::vector<UnitSpec> units;
    std::vector<testsupport::CvPublic> publics;

    void put(uint32_t at, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), text.begin() + at); }
    void putData(uint32_t at, const Bytes& bytes) { std::copy(bytes.begin(), bytes.end(), data.begin() + at); }

    // The hook routines unit "tghooki.obj" in [0, 0x100) of .text and
    // [0, 0x40) of .data: _ProfileHook32 and _ProfileTrigger32 start with
    // a return, PERF with a push (never switched), _ProfileDefineTag32
    // with a NOP; the marker, the buffer pointer (0x11111111), the version
    // record and two error words (messageId, errorCode).
    void addHooks(const std::string& unitName = "tghooki.obj", bool withTrigger = true, bool withVersion = true,
                  uint32_t fourth = 1168, bool withMarker = true, uint32_t messageId = 0, uint32_t errorCode = 0) {
        put(kHook, {0xC3});
        put(kTrigger, {0xC3});
        put(kPerf, {0x55, 0x89, 0xE5});
        put(kDefineTag, {0x90});
        putData(kMarker,
                withMarker ? Bytes{'T', 'R', 'C', 'B', 'U', 'F', ':', ' '} : Bytes{'t', 'r', 'c', 0, 0, 0, 0, 0});
        putData(kBufferPtr, {0x11, 0x11, 0x11, 0x11});
        Bytes version;
        for (uint32_t v : {4u, 0u, 0u, fourth}) testsupport::put32(version, v);
        putData(kVersion, version);
        Bytes words;
        testsupport::put32(words, messageId);
        testsupport::put32(words, errorCode);
        putData(kMessageId, words);
        UnitSpec hooks{unitName, 0x00, 0x100, 0x00, 0x40, {{"_ProfileHook32", kHook, 0x10, 1}}, true, "hooks.s"};
        units.push_back(hooks);
        publics.push_back({"__ProfileHook32", 1, kHook});
        if (withTrigger) publics.push_back({"__ProfileTrigger32", 1, kTrigger});
        publics.push_back({"_PERF", 1, kPerf});
        publics.push_back({"__ProfileDefineTag32", 1, kDefineTag});
        publics.push_back({"__ProfileTraceBufferPtr", 2, kBufferPtr});
        if (withVersion) publics.push_back({"__ProfileVersionId32", 2, kVersion});
        publics.push_back({"__ProfileMessageId", 2, kMessageId});
        publics.push_back({"__ProfileSystemErrorCode", 2, kErrorCode});
    }

    // A unit of hooked functions: each starts with a call to _ProfileHook32.
    void addHookedUnit(const std::string& name, uint32_t offset, uint32_t size, std::vector<UnitSpec::Proc> procs,
                       const std::string& sourceFile = "main.c") {
        for (const UnitSpec::Proc& p : procs) put(p.offset, callBytes(p.offset, kHook));
        addUnit(name, offset, size, std::move(procs), sourceFile);
    }
    // A unit whose code the test writes itself.
    void addUnit(const std::string& name, uint32_t offset, uint32_t size, std::vector<UnitSpec::Proc> procs,
                 const std::string& sourceFile = "main.c") {
        for (const UnitSpec::Proc& p : procs) publics.push_back({"_" + p.name, 1, p.offset});
        UnitSpec unit{name, offset, size, 0, 0, std::move(procs), true, sourceFile};
        units.push_back(unit);
    }

    Bytes build() const;
};

// Types of every image: 0x1000 an empty argument list, 0x1001 a procedure.
inline Bytes procedureTypes() {
    testsupport::CvTypes t;
    t.add(0x1201, {0, 0, 0, 0});
    t.add(0x1008, {0x74, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0, 0});
    return t.build();
}

inline Bytes ImageSpec::build() const {
    using namespace testsupport;
    std::vector<Nb09Unit> nbUnits;
    for (const UnitSpec& u : units) {
        Nb09Unit nb;
        nb.name = u.name;
        nb.segments.push_back({1, u.textOffset, u.textSize});
        if (u.dataSize != 0) nb.segments.push_back({2, u.dataOffset, u.dataSize});
        CvSymbols symbols;
        CvSourceFile file{u.sourceFile, {{1, {}}}};
        for (const UnitSpec::Proc& p : u.procs) {
            CvProc proc;
            proc.name = p.name;
            proc.offset = p.offset;
            proc.segment = 1;
            proc.length = p.length;
            proc.debugEnd = p.length;
            proc.type = 0x1001;
            symbols.proc(proc);
            symbols.end();
            file.blocks[0].lines.push_back({p.offset, p.line});
        }
        nb.symbols = symbols.bytes();
        if (u.lines && !u.procs.empty()) nb.sourceModule = cvSourceModule({file});
        nbUnits.push_back(nb);
    }
    Nb09Globals globals;
    globals.publics = cvGlobalPublics(publics);
    globals.types = procedureTypes();
    globals.symbols = cvGlobalSection(CvSymbols(false).bytes());  // the unit symbols are read only with them
    ImageBuilder ib;
    ib.addSection(".text", kText, text);
    ib.addSection(".data", kData, data);
    ib.addDebugDirectory({ImageDebugEntry(2, nb09Block(nb09DebugData(nbUnits, globals)))});
    return ib.build().bytes;
}

// The usual test image: hooks, "main.obj" with f1 and f2 (hooked), a gap,
// f3 (calls another routine), tiny (3 bytes); "plain.obj" whose first
// function is not hooked.
inline ImageSpec standardImage() {
    ImageSpec spec;
    spec.addHooks();
    spec.addHookedUnit("main.obj", 0x100, 0x100, {{"f1", 0x100, 0x20, 10}, {"f2", 0x120, 0x20, 20}});
    spec.put(0x160, callBytes(0x160, ImageSpec::kPerf));
    spec.put(0x170, {0xE8, 0x00, 0x00});
    spec.units.back().procs.push_back({"f3", 0x160, 0x10, 30});
    spec.units.back().procs.push_back({"tiny", 0x170, 3, 40});
    spec.publics.push_back({"_f3", 1, 0x160});
    spec.publics.push_back({"_tiny", 1, 0x170});
    spec.addUnit("plain.obj", 0x200, 0x40, {{"p1", 0x200, 0x20, 50}}, "plain.c");
    return spec;
}

// Counts handle closes; handles listed in `failing` fail.
class CountingCloser : public tgModuleHandleCloser {
public:
    bool close(TModuleHandle handle, uint32_t& systemError) const override {
        closed.push_back(handle);
        if (handle == failing) {
            systemError = 6;
            return false;
        }
        return true;
    }
    mutable std::vector<TModuleHandle> closed;
    TModuleHandle failing = nullptr;
};

inline TModuleHandle handle(uintptr_t value) { return reinterpret_cast<TModuleHandle>(value); }

// A loaded program over image files in a scratch folder.
class LoadedProgramTest : public ::testing::Test {
protected:
    static constexpr uint32_t kBase = 0x00400000;
    static constexpr uint32_t kTextRva = 0x1000;  // the builder's first section
    static constexpr uint32_t kDataRva = 0x2000;

    LoadedProgramTest() : dir(testDirName()) {}
    ~LoadedProgramTest() override { RDR_Module::empty_file_cache(); }

    static std::string testDirName() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("loaded_") + info->test_suite_name() + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        return name;
    }

    // Writes the image as a file and maps it at `base`; returns the path.
    std::string install(const ImageSpec& spec, const std::string& file, uint32_t base = kBase) {
        Bytes bytes = spec.build();
        testsupport::writeFile(dir.file(file), bytes);
        EXPECT_TRUE(memory.mapImage(bytes, base));
        return dir.file(file);
    }
    std::unique_ptr<tgLoadedProgram> makeProgram() {
        return std::make_unique<tgLoadedProgram>(handler, tables, memory, &closer);
    }
    tgLoadedProgram& program() {
        if (!_program) _program = makeProgram();
        return *_program;
    }
    void load(const std::string& path, uint32_t base = kBase, TModuleHandle h = nullptr) {
        program().addOrMarkModuleAsLoaded(tgModuleLoadEventBase(path, tgAddress(base), h));
    }

    static tgAddress text(uint32_t offset, uint32_t base = kBase) { return tgAddress(base + kTextRva + offset); }
    static tgAddress data(uint32_t offset, uint32_t base = kBase) { return tgAddress(base + kDataRva + offset); }
    uint8_t byteAt(tgAddress a) const { return memory.bytes(a.asUnsigned(), 1)[0]; }
    uint32_t wordAt(tgAddress a) const {
        Bytes b = memory.bytes(a.asUnsigned(), 4);
        return testsupport::peek32(b, 0);
    }

    tgLoadedModule& module(size_t k = 0) { return program().listOfLoadedModules().elementAt(k); }
    // The loaded function of that name in any compile unit of the module.
    tgLoadedFunction* function(tgLoadedModule& m, const std::string& name) {
        tgLoadedFunction* found = nullptr;
        m.listOfLoadedCompileUnits().allElementsDo([&](tgLoadedCompileUnit& u) {
            u.listOfLoadedFunctions().allElementsDo([&](tgLoadedFunction& f) {
                if (found == nullptr && f.name() == name) found = &f;
            });
        });
        return found;
    }
    std::vector<std::string> unitNames(const tgLoadedModule& m) const {
        std::vector<std::string> names;
        m.listOfLoadedCompileUnits().allElementsDo([&](const tgLoadedCompileUnit& u) { names.push_back(u.name()); });
        return names;
    }

    testsupport::TempDir dir;
    testsupport::FakeProcessMemory memory;
    testsupport::RecordingHandler handler;
    tgTraceUnitTables tables;
    CountingCloser closer;
    testsupport::RecordingTrace trace;
    testsupport::ScopedTrace scopedTrace{trace};

private:
    std::unique_ptr<tgLoadedProgram> _program;
};

}  // namespace loaded
