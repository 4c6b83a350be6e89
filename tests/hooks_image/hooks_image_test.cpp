// The sample images and hook variants, read back through the module reader,
// the PE reader and the CodeView reader: the hook unit, its symbols and data
// words where the monitor looks for them, and a hook call at the entry of
// every function of a hooked unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "mirlib/rdr_object_module_reader.hpp"
#include "rdr_fixture.hpp"
#include "testsupport/hook_routines.hpp"
#include "testsupport/nb09_injector.hpp"

using namespace testsupport;

namespace {

const auto& kSwitchable = kSwitchableHookRoutines;

std::string sample(const std::string& name) { return std::string(KX_HOOK_SAMPLES) + "/" + name; }

struct Variant {
    const char* image;
    uint32_t fix;  // fourth number of the version record, 0: no record
    bool marker;
    const char* unit;      // the sample unit
    const char* function;  // one of its functions
};

class HookImage : public RdrTest, public ::testing::WithParamInterface<Variant> {
protected:
    void SetUp() override {
        RdrTest::SetUp();
        bytes = readWholeFile(sample(GetParam().image));
        facts = readPeImageFacts(bytes);
        emr = dynamic_cast<PE_Executable_Module_Reader*>(module(sample(GetParam().image)).executable_module_reader());
        ASSERT_NE(emr, nullptr);
    }
    const RDR_Compiled_Unit* unit(const std::string& name) const {
        const auto& units = emr->compiled_units();
        for (unsigned i = 0; i < units.num_items(); ++i)
            if (units[i]->name() == name) return units[i];
        return nullptr;
    }
    uint32_t address(const RDR_Link_Symbol& s) const { return facts.imageBase + s._section->_offset + s._offset; }
    // The image's bytes at an address (empty when outside its sections' file data).
    Bytes at(uint32_t address, uint32_t length) const {
        uint32_t rva = address - facts.imageBase;
        for (const auto& s : facts.sections)
            if (rva >= s.rva && rva - s.rva + length <= s.rawSize)
                return Bytes(bytes.begin() + s.rawPointer + (rva - s.rva),
                             bytes.begin() + s.rawPointer + (rva - s.rva) + length);
        return {};
    }

    Bytes bytes;
    PeImageFacts facts;
    PE_Executable_Module_Reader* emr = nullptr;
};

TEST_P(HookImage, HookUnitSymbolsAndDataWords) {
    const RDR_Compiled_Unit* hooks = unit("tghooki.obj");
    ASSERT_NE(hooks, nullptr);
    std::map<std::string, uint32_t> symbols;
    const auto& links = hooks->link_symbols();
    for (unsigned i = 0; i < links.num_items(); ++i)
        if (links[i] && links[i]->_section) symbols[links[i]->_mangled_name] = address(*links[i]);

    std::vector<uint32_t> seen;
    for (const std::string name : kSwitchable) {
        SCOPED_TRACE(name);
        ASSERT_EQ(symbols.count(name), 1u);
        EXPECT_EQ(at(symbols[name], 1), Bytes{0xC3});  // switched off in the image
        seen.push_back(symbols[name]);
    }
    // The trigger entry is never switched: it runs (0x90) and follows _ProfileHook32.
    ASSERT_EQ(symbols.count("_ProfileTrigger32"), 1u);
    EXPECT_EQ(at(symbols["_ProfileTrigger32"], 1), Bytes{0x90});
    seen.push_back(symbols["_ProfileTrigger32"]);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "routines share an address";

    for (const char* name : {"_ProfileTraceBufferPtr", "_ProfileMessageId", "_ProfileSystemErrorCode"}) {
        ASSERT_EQ(symbols.count(name), 1u) << name;
        EXPECT_EQ(at(symbols[name], 4), Bytes(4, 0)) << name;
    }
    Bytes marker = at(symbols["_ProfileTraceBufferPtr"] - 8, 8);
    EXPECT_EQ(std::string(marker.begin(), marker.end()) == "TRCBUF: ", GetParam().marker);

    if (GetParam().fix == 0) {
        EXPECT_EQ(symbols.count("_ProfileVersionId32"), 0u);
    } else {
        ASSERT_EQ(symbols.count("_ProfileVersionId32"), 1u);
        Bytes version = at(symbols["_ProfileVersionId32"], 16);
        ASSERT_EQ(version.size(), 16u);
        EXPECT_EQ(peek32(version, 0), 4u);
        EXPECT_EQ(peek32(version, 4), 0u);
        EXPECT_EQ(peek32(version, 8), 0u);
        EXPECT_EQ(peek32(version, 12), GetParam().fix);
    }

    // Procedures of the hook unit: each as long as its object's code lets it
    // be (the last one of the C object, _monstartup, is a single "ret"); the
    // switchable routines, 16-byte aligned, at least as long as a hook call.
    // The portable core's routines are in the unit too.
    const auto& functions = hooks->function_entries();
    ASSERT_GT(functions.num_items(), 0u);
    std::map<std::string, uint32_t> sizes;
    for (unsigned i = 0; i < functions.num_items(); ++i) {
        EXPECT_GE(functions[i]->_size, 1u) << functions[i]->_base_name;
        sizes[functions[i]->_base_name] = functions[i]->_size;
    }
    for (const std::string name : kSwitchable) EXPECT_GE(sizes[name], 5u) << name;
    for (const char* name : {"_monstartup", "tgHookAttach", "tgHookCall", "tgHookEntry32"})
        EXPECT_EQ(sizes.count(name), 1u) << name;
    // Its segments cover its code and its data words.
    auto covered = [&](uint32_t address) {
        const auto& subsections = hooks->subsections();
        for (unsigned i = 0; i < subsections.num_items(); ++i) {
            uint32_t lo = facts.imageBase + subsections[i]->_section->_offset + subsections[i]->_offset;
            if (address >= lo && address - lo < subsections[i]->_size) return true;
        }
        return false;
    };
    for (const auto& [name, addr] : symbols) {
        if (name.rfind("_Profile", 0) == 0 || name.rfind("Perf", 0) == 0 || name == "PERF") {
            EXPECT_TRUE(covered(addr)) << name;
        }
    }
}

// Every function of a sample unit begins with a call of _ProfileHook32 (the
// first one too, which makes the unit traceable), except the file-access
// function, whose entry call goes to _ProfileHookTag32, and its body, which
// has none.
TEST_P(HookImage, EveryFunctionOfTheSampleUnitCallsTheHook) {
    const RDR_Compiled_Unit* hooks = unit("tghooki.obj");
    const RDR_Compiled_Unit* own = unit(GetParam().unit);
    ASSERT_TRUE(hooks && own);
    auto hookAddress = [&](const char* name) {
        List<const RDR_Link_Symbol*> hook;
        hooks->find_link_symbols(hook, name);
        EXPECT_EQ(hook.num_items(), 1u) << name;
        return hook.num_items() == 1 ? address(*hook[0]) : 0u;
    };
    const uint32_t callHook = hookAddress("_ProfileHook32");
    const uint32_t fileAccessHook = hookAddress("_ProfileHookTag32");

    const auto& functions = own->function_entries();
    ASSERT_GT(functions.num_items(), 0u);
    bool named = false;
    for (unsigned i = 0; i < functions.num_items(); ++i) {
        const std::string name = functions[i]->_base_name;
        SCOPED_TRACE(name);
        named |= name == GetParam().function;
        if (name == "writeRecordBody") continue;
        uint32_t entry = address(*functions[i]);
        Bytes call = at(entry, 5);
        ASSERT_EQ(call.size(), 5u);
        EXPECT_EQ(call[0], 0xE8);
        EXPECT_EQ(entry + 5 + peek32(call, 1), name == "writeRecord" ? fileAccessHook : callHook);
        if (i == 0) {
            EXPECT_NE(name, "writeRecord");
        }
    }
    EXPECT_TRUE(named);
    // The sample unit has line data.
    auto* omr = own->object_module_reader();
    ASSERT_NE(omr, nullptr);
    EXPECT_GT(omr->source_lines().num_items(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Samples, HookImage,
                         ::testing::Values(Variant{"tgsample.exe", 1168, true, "sample.obj", "tree"},
                                           Variant{"tgsampledll.dll", 1168, true, "sampledll.obj", "sampleDllSum"},
                                           Variant{"tgsample_version1120.exe", 1120, true, "sample.obj", "tree"},
                                           Variant{"tgsample_noversion.exe", 0, true, "sample.obj", "tree"},
                                           Variant{"tgsample_nomarker.exe", 1168, false, "sample.obj", "tree"}),
                         [](const auto& info) {
                             std::string n = info.param.image;
                             for (char& c : n)
                                 if (c == '.' || c == '_') c = 'X';
                             return n;
                         });

// The unhooked program has its own unit and no hook unit.
TEST_F(RdrTest, UnhookedSampleHasNoHookUnit) {
    Bytes bytes = readWholeFile(sample("tgunhooked.exe"));
    PeImageFacts facts = readPeImageFacts(bytes);
    auto* emr = dynamic_cast<PE_Executable_Module_Reader*>(module(sample("tgunhooked.exe")).executable_module_reader());
    ASSERT_NE(emr, nullptr);
    const auto& units = emr->compiled_units();
    std::vector<std::string> names;
    for (unsigned i = 0; i < units.num_items(); ++i) names.push_back(units[i]->name());
    EXPECT_EQ(std::count(names.begin(), names.end(), "unhooked.obj"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "tghooki.obj"), 0);
}

}  // namespace
