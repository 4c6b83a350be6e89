// The CodeView reader's address translation and name forms, and the data
// records of a unit's own symbols.
#include <gtest/gtest.h>

#include "cv5_image.hpp"
#include "mirlib/cul_demangler.hpp"
#include "mirlib/omr_entries.hpp"

using namespace testsupport;

namespace {

class PrefixDemangler : public CUL_Demangler {
public:
    RDR_Language language() const override { return LANGUAGE_C; }
    bool is_dominant_language() const override { return true; }
    bool demangle_name(unsigned, const std::string& mangled, std::string& demangled, std::string& base) const override {
        if (mangled.empty() || mangled[0] != '?') return false;
        demangled = "N::" + mangled.substr(1);
        base = mangled.substr(1);
        return true;
    }
};

NbDebugData oneUnit(const CvSymbols& symbols, const Nb09Globals& globals) {
    return nb09DebugData({{"u.obj", {{1, 0, 0x100}, {2, 0, 0x80}}, symbols.bytes(), std::nullopt}}, globals);
}

}  // namespace

using Cv5ReaderOps = Cv5ImageTest;

// .text at 0x401000 (0x200 bytes), .data at 0x402000 (0x100), .text2 at 0x403000 (0x40).
TEST_F(Cv5ReaderOps, AddressesToSectionsAndOffsets) {
    CvSymbols none;
    Nb09Globals g;
    g.symbols = cvGlobalSection({});
    PE_Executable_Module_Reader* emr = image(oneUnit(none, g));
    ASSERT_NE(emr, nullptr);
    CV5_Object_Module_Reader* r = reader(unit(emr, "u.obj"));
    ASSERT_NE(r, nullptr);
    struct Case {
        uint32_t address;
        uint32_t id, offset;  // id 0: no section
    };
    for (const Case& c : {Case{0x401000, 1, 0}, Case{0x4011FF, 1, 0x1FF}, Case{0x402080, 2, 0x80},
                          Case{0x40303F, 3, 0x3F}, Case{0x403040, 0, 0}, Case{0x3FFFFF, 0, 0}})
        expect_base_offset(*r, *emr, c.address, c.id, c.offset);
}

// The name forms copied into the reader's buffers, with and without a demangler.
TEST_F(Cv5ReaderOps, RemangledNamesInNameBuffers) {
    CvSymbols none;
    Nb09Globals g;
    g.symbols = cvGlobalSection({});
    PE_Executable_Module_Reader* emr = image(oneUnit(none, g));
    ASSERT_NE(emr, nullptr);
    const RDR_Compiled_Unit* u = unit(emr, "u.obj");
    PrefixDemangler demangler;
    List<const CUL_Demangler*> demanglers;
    demanglers.append(&demangler);
    CV5_Object_Module_Reader with(emr->module(), *u, 0x3930, nullptr, nullptr, nullptr, nullptr, &demanglers);
    CV5_Object_Module_Reader without(emr->module(), *u, 0x3930, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::string text = "?f";
    const char *mangled = nullptr, *demangled = nullptr, *base = nullptr;
    with.remangle_name(text.c_str(), mangled, demangled, base);
    text = "changed";  // the results are the reader's own copies
    EXPECT_STREQ(mangled, "?f");
    EXPECT_STREQ(demangled, "N::f");
    EXPECT_STREQ(base, "f");
    with.remangle_name("plain", mangled, demangled, base);
    EXPECT_STREQ(mangled, "plain");
    EXPECT_STREQ(demangled, "plain");
    EXPECT_STREQ(base, "plain");
    without.remangle_name("?f", mangled, demangled, base);
    EXPECT_STREQ(mangled, "?f");
    EXPECT_STREQ(demangled, "?f");
    EXPECT_STREQ(base, "?f");
}

// A unit's own S_LDATA32 is a static symbol of its tree; an S_GDATA32 there
// is passed over: the module's global data come from the global symbols,
// where the same variable stands once more.
TEST_F(Cv5ReaderOps, GlobalDataOfAUnitsOwnSymbols) {
    CvSymbols own;
    own.data(false, 0x74, 0x10, 2, "local");
    own.data(true, 0x74, 0x20, 2, "global");
    CvSymbols globals(false);
    globals.data(true, 0x74, 0x20, 2, "global");
    Nb09Globals g;
    g.symbols = cvGlobalSection(globals.bytes());
    PE_Executable_Module_Reader* emr = image(oneUnit(own, g));
    ASSERT_NE(emr, nullptr);
    CV5_Object_Module_Reader* r = reader(unit(emr, "u.obj"));
    ASSERT_NE(r, nullptr);
    std::vector<std::string> names;
    for (const RDR_Symbol* s = r->first_symbol_entry(); s; s = s->next_sibling()) {
        const auto* e = static_cast<const SN_STATIC*>(s->symbol_entry());
        EXPECT_EQ(e->SymbolHdr.NodeType, SN_NODE_STATIC);
        names.push_back(e->DemangledName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"local", "global"}));
}
