// The HLL reader's remaining operations (names, addresses, public records),
// a symbol section cut short by the end of the file, trees whose records
// would repeat at several levels, the language from a later 0x40 record,
// 16-bit publics and units with two subsections in one section.
#include <gtest/gtest.h>

#include <memory>

#include "hll/hll_unit.hpp"
#include "mirlib/rdr_debug_section.hpp"

using namespace testsupport;
using testsupport::hll::Fields;

namespace {

// The names of a level, through next_sibling.
std::vector<std::string> level_names(const RDR_Symbol* s) {
    std::vector<std::string> out;
    for (; s; s = s->next_sibling()) out.push_back(static_cast<const SYMBOL_ENTRY*>(s->symbol_entry())->Name);
    return out;
}

size_t walk(const RDR_Symbol* s) {
    size_t n = 0;
    for (; s; s = s->get_next_symbol()) ++n;
    return n;
}

}  // namespace

class HllCutSectionTest : public HllUnitTest {
protected:
    // A unit whose symbol section is the end of the file: the bytes given,
    // then 40 bytes more that the file does not hold.  The reader gets the
    // demanglers.
    HLL_Object_Module_Reader* cut_reader(const Bytes& symbols, const List<const CUL_Demangler*>* demanglers) {
        ImageBuilder ib;
        ib.addSection(".text", kText, Bytes(0x100, 0x90));
        NbDebugData nb;
        nb.version = "04";
        // The directory's symbol subsection makes the unit one with symbols;
        // the reader reads the section at the end of the file in its place.
        nb.subsections = {{kSstModule, 1, sstModuleNB04("u.obj", {{1, 0, 0x100}}, 0x4C48, 0, 4)},
                          {kSstSymbols, 1, Bytes{2, 0x40, 0}}};
        ib.addDebugBlock(nb.build());
        ib.trailer = symbols;
        Bytes image = ib.build().bytes;
        uint32_t at = static_cast<uint32_t>(image.size() - symbols.size());
        factory = std::make_unique<Scoped_OMR_Reader_Factory>(
            OMR_Format::HLL, [this, at, n = symbols.size(), demanglers](const OMR_Reader_Arguments& a) {
                sections.push_back(std::make_unique<File_Debug_Section>(a.module, at, n + 40));
                return new HLL_Object_Module_Reader(a.module, const_cast<PE_Compiled_Unit&>(a.unit), a.version,
                                                    sections.back().get(), nullptr, nullptr, nullptr, nullptr,
                                                    demanglers, 0);
            });
        emr = pe(image, "cut" + std::to_string(sections.size()) + ".exe");
        if (!emr || emr->debug_compiled_units().is_empty()) return nullptr;
        unit = emr->debug_compiled_units()[0];
        return dynamic_cast<HLL_Object_Module_Reader*>(unit->object_module_reader());
    }
    HLL_Object_Module_Reader* new_reader() {
        auto* u = const_cast<RDR_Compiled_Unit*>(unit);
        u->remove_object_module_reader();
        return dynamic_cast<HLL_Object_Module_Reader*>(u->object_module_reader());
    }
    // Outlive the readers, which the fixture's tear-down deletes.
    std::vector<std::unique_ptr<File_Debug_Section>> sections;
    std::unique_ptr<Scoped_OMR_Reader_Factory> factory;
};

// The section's one whole record is named while the scan stands in the
// section's buffer; naming asks the language, which reads the start of the
// section.  Neither the tree nor the raw procedure scan may read a buffer
// that this read replaced (AddressSanitizer reports it).
TEST_F(HllCutSectionTest, ScansOfASectionCutByTheEndOfTheFile) {
    hll::Symbols s(4);
    s.procedure(0x01, 0x10, 0x20, "_p");
    Bytes symbols = s.bytes();
    symbols.push_back(0x09);  // a record longer than what the file holds
    ASSERT_LT(symbols.size(), 30u);
    for (bool empty_list : {false, true}) {
        SCOPED_TRACE(empty_list ? "no demangler in the list" : "a demangler");
        HllTestDemangler demangler;
        List<const CUL_Demangler*> demanglers;
        if (!empty_list) demanglers.append(&demangler);
        HLL_Object_Module_Reader* omr = cut_reader(symbols, &demanglers);
        ASSERT_NE(omr, nullptr);
        const RDR_Symbol* top = omr->first_symbol_entry();
        ASSERT_NE(top, nullptr);
        const auto* p = static_cast<const SN_PROCEDURE*>(top->symbol_entry());
        EXPECT_STREQ(p->MangledName, "_p");
        EXPECT_STREQ(p->DemangledName, empty_list ? "" : "N::p");
        EXPECT_EQ(top->next_sibling(), nullptr);

        omr = new_reader();
        ASSERT_NE(omr, nullptr);
        const auto& procedures = omr->function_entries(emr->sections());
        ASSERT_EQ(procedures.num_items(), 1u);
        EXPECT_EQ(procedures[0]->_mangled_name, "_p");
        EXPECT_EQ(procedures[0]->_demangled_name, empty_list ? "" : "N::p");
        EXPECT_EQ(omr->language(), LANGUAGE_UNKNOWN);
        factory.reset();
    }
}

using HllReaderOps = HllUnitTest;

// Symbols that open no scope have no children (they would be copies of
// their siblings, and their copies' children copies again), and a scope
// record that makes no symbol is passed over as a whole: every record is
// read at one level only, so a walk of the tree visits each once.  A scope
// is read once, also when it holds no symbol: a second walk reads and names
// nothing again.
TEST_F(HllReaderOps, EveryRecordIsReadAtOneLevel) {
    hll::Symbols s(4);
    for (int i = 0; i < 4; ++i) {
        s.add(0x32, Fields(4).u16(1).u16(1).u32(1).name12("use" + std::to_string(i)));
        s.add(0x34, Fields(4).u32(2).u32(1).name12("alias" + std::to_string(i)));
        s.procedure(0x0F, 0x10, 4, "entry" + std::to_string(i));
    }
    // A namespace record without its name is no symbol, but its scope is one.
    s.add(0x30, Fields(4).u32(1));
    s.add(0x04, Fields(4).u32(0).u16(0x74).name1("inside"));
    s.add(0x31, Bytes{});
    s.procedure(0x01, 0x20, 4, "after");
    s.add(0x04, Fields(4).u32(0).u16(0x74).name1("local"));
    s.end();
    s.procedure(0x01, 0x30, 4, "empty");
    s.add(0x04, Fields(4).u32(0).u16(0x74).name1("rejected").u8(0));
    s.end();
    HllUnitData d;
    d.symbols = s.bytes();
    HLL_Object_Module_Reader* omr = reader(4, d);
    ASSERT_NE(omr, nullptr);
    const RDR_Symbol* top = omr->first_symbol_entry();
    std::vector<std::string> names = level_names(top);
    ASSERT_EQ(names.size(), 4u * 3 + 2);
    EXPECT_EQ(names[1], "alias0");
    EXPECT_EQ(names[10], "alias3");
    const RDR_Symbol* after = top;
    for (int i = 0; i < 12; ++i) after = after->next_sibling();
    EXPECT_STREQ(static_cast<const SN_PROCEDURE*>(after->symbol_entry())->MangledName, "after");
    EXPECT_EQ(walk(top), 4u * 3 + 3);  // and the local of "after"
    unsigned named = omr->name_buffer_count();
    EXPECT_EQ(walk(top), 4u * 3 + 3);
    EXPECT_EQ(omr->name_buffer_count(), named);
}

// A 0x40 record met while the tree is built sets the language.
TEST_F(HllReaderOps, CompileUnitRecordInTheTree) {
    hll::Symbols s(4);
    s.add(0x04, Fields(4).u32(0).u16(0x74).name1("first"));
    s.add(0x40, Bytes{6, 0, 0});
    HllUnitData d;
    d.symbols = s.bytes();
    HLL_Object_Module_Reader* omr = reader(4, d);
    ASSERT_NE(omr, nullptr);
    EXPECT_EQ(omr->language(), LANGUAGE_UNKNOWN);  // the first record tells nothing
    ASSERT_NE(omr->first_symbol_entry(), nullptr);
    EXPECT_EQ(omr->language(), LANGUAGE_COBOL);
    EXPECT_TRUE(omr->is_compiler_generated_name("_x"));
}

TEST_F(HllReaderOps, NamesOfTheDemangler) {
    HllTestDemangler demangler;
    List<const CUL_Demangler*> demanglers;
    demanglers.append(&demangler);
    HllUnitData d;
    d.symbols = {2, 0x40, 2};
    const List<const CUL_Demangler*>* lists[] = {&demanglers, nullptr};
    for (const List<const CUL_Demangler*>* list : lists) {
        SCOPED_TRACE(list ? "with a demangler" : "without one");
        HLL_Object_Module_Reader* omr = reader(4, d, list);
        ASSERT_NE(omr, nullptr);
        const char* demangled = nullptr;
        omr->demangle_name("_f", demangled);
        EXPECT_STREQ(demangled, list ? "N::f" : "");
        omr->demangle_name("plain", demangled);
        EXPECT_STREQ(demangled, "");
        const char* base = nullptr;
        omr->demangle_name("_g", demangled, base);
        EXPECT_STREQ(demangled, list ? "N::g" : "");
        EXPECT_STREQ(base, list ? "g" : "");

        std::string full = "kept", plain = "kept";
        omr->demangle_name(std::string("_h"), full, plain);
        EXPECT_EQ(full, list ? "N::h" : "kept");
        EXPECT_EQ(plain, list ? "h" : "kept");
        full = plain = "kept";
        omr->demangle_name(std::string("plain"), full, plain);  // does not demangle: untouched
        EXPECT_EQ(full, "kept");
        EXPECT_EQ(plain, "kept");
        EXPECT_FALSE(omr->is_16_bit_part());
    }
    struct Case {
        const char* name;
        const char* kept;
    };
    for (const Case& c : {Case{"_a", "a"}, Case{"__a", "_a"}, Case{"a_", "a_"}, Case{"", ""}, Case{"_", ""}}) {
        std::string name = c.name;
        HLL_Object_Module_Reader::remove_leading_underscore(name);
        EXPECT_EQ(name, c.kept) << c.name;
    }
}

// The image's .text lies at 0x401000 and .data at 0x402000, 0x100 bytes each.
TEST_F(HllReaderOps, AddressesToSectionsAndOffsets) {
    HllUnitData d;
    d.symbols = {2, 0x40, 2};
    HLL_Object_Module_Reader* omr = reader(4, d);
    ASSERT_NE(omr, nullptr);
    struct Case {
        uint32_t address;
        uint32_t id, offset;  // id 0: no section
    };
    for (const Case& c : {Case{0x401000, 1, 0}, Case{0x4010FF, 1, 0xFF}, Case{0x402010, 2, 0x10}, Case{0x401100, 0, 0},
                          Case{0x400FFF, 0, 0}, Case{0x402100, 0, 0}})
        expect_base_offset(*omr, *emr, c.address, c.id, c.offset);
}

// One public record at the level given: the 32-bit record's name length is
// 1-or-4 encoded at level 6 only; the 16-bit record is the same at every level.
TEST_F(HllReaderOps, PublicRecordsAtALevel) {
    const std::string long_name(200, 'n');
    struct Case {
        unsigned level;
        bool wide;
        Bytes bytes;
        std::string name;
    };
    const Case cases[] = {
        {6, true, hll::public32(6, 0x12345678, 2, long_name), long_name},
        {4, true, hll::public32(4, 0x12345678, 2, long_name), long_name},
        {6, false, hll::public16(0x1234, 2, "short"), "short"},
        {1, false, hll::public16(0x1234, 2, "short"), "short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + (c.wide ? " 32" : " 16"));
        HLL_Object_Module_Reader::Reader k(c.bytes.data(), c.bytes.size());
        std::string name;
        uint16_t segment = 0;
        uint32_t offset = 0;
        bool ok = c.wide ? HLL_Object_Module_Reader::read_public_symbol_32(k, c.level, name, segment, offset)
                         : HLL_Object_Module_Reader::read_public_symbol_16(k, c.level, name, segment, offset);
        EXPECT_TRUE(ok);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(segment, 2u);
        EXPECT_EQ(offset, c.wide ? 0x12345678u : 0x1234u);
        EXPECT_TRUE(k.complete());
    }
    // Read at the other level, the long name's length is misread.
    Bytes six = hll::public32(6, 0, 1, long_name);
    HLL_Object_Module_Reader::Reader k(six.data(), six.size());
    std::string name;
    uint16_t segment;
    uint32_t offset;
    EXPECT_FALSE(HLL_Object_Module_Reader::read_public_symbol_32(k, 4, name, segment, offset) && k.complete());
}

// An executable signature "NE" selects 16-bit public records.
TEST_F(HllReaderOps, SixteenBitPublics) {
    HllUnitData d;
    for (const Bytes& r : {hll::public16(0x10, 1, "_f@4"), hll::public16(0x8, 2, "?v"), hll::public16(4, 9, "none")})
        d.publics.insert(d.publics.end(), r.begin(), r.end());
    HllTestDemangler demangler;
    List<const CUL_Demangler*> demanglers;
    demanglers.append(&demangler);
    HLL_Object_Module_Reader* omr = reader(4, d, &demanglers, 0x454E);
    ASSERT_NE(omr, nullptr);
    List<const RDR_Link_Symbol*> out;
    omr->read_public_symbols(out, emr->sections());
    ASSERT_EQ(out.num_items(), 2u);
    EXPECT_EQ(out[0]->_mangled_name, "f");
    EXPECT_EQ(out[0]->_offset, 0x10u);
    EXPECT_EQ(out[0]->_section, emr->get_section(1));
    EXPECT_EQ(out[1]->_mangled_name, "v");
    EXPECT_EQ(out[1]->_section, emr->get_section(2));
    EXPECT_EQ(out[1]->_offset, 8u);

    // The same bytes read as 32-bit records give no publics of these names.
    omr = reader(4, d, &demanglers, 0);
    ASSERT_NE(omr, nullptr);
    List<const RDR_Link_Symbol*> wide;
    omr->read_public_symbols(wide, emr->sections());
    for (unsigned i = 0; i < wide.num_items(); ++i) EXPECT_NE(wide[i]->_mangled_name, "f");
}

// Levels 1 to 3 take the base offset of a block from the unit's one
// subsection in its section: with two there, the section gets no lines.
TEST_F(HllReaderOps, TwoSubsectionsInOneSectionGiveNoLinesUpToLevelThree) {
    const std::vector<hll::Line> lines = {{3, 1, 0}, {4, 1, 8}};
    for (unsigned level : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("level " + std::to_string(level));
        HllUnitData d;
        d.segments = {{1, 0x20, 0x20}, {1, 0x60, 0x20}, {2, 0, 0x10}};
        if (level == 3) {
            d.lines = hll::v03Block(1, lines, {"a.c"});
            Bytes data = hll::v03Block(2, {{7, 1, 4}}, {});
            d.lines.insert(d.lines.end(), data.begin(), data.end());
        } else if (level <= 2) {
            d.lines = hll::v01Table(lines, {"a.c"});
        } else {
            d.lines = hll::v04Lines(0, 1, 0x401020, lines);  // an address: no subsection is asked
            Bytes f = hll::v04Files({"a.c"});
            d.lines.insert(d.lines.end(), f.begin(), f.end());
        }
        HLL_Object_Module_Reader* omr = reader(level, d);
        ASSERT_NE(omr, nullptr);
        const auto& got = omr->source_lines();
        std::vector<uint32_t> numbers;
        for (unsigned i = 0; i < got.num_items(); ++i) numbers.push_back(got[i]->_file_location._line_number);
        if (level == 3)
            EXPECT_EQ(numbers, std::vector<uint32_t>{7});  // the data section has one subsection
        else if (level <= 2)
            EXPECT_TRUE(numbers.empty());
        else
            EXPECT_EQ(numbers, (std::vector<uint32_t>{3, 4}));
    }
}
