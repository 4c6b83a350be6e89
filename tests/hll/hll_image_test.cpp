// HLL units on built images, through the compiled units: procedures, publics
// and the line of every function, at every level.
#include <gtest/gtest.h>

#include "mirlib/rdr_object_module_reader.hpp"
#include "rdr/irdr/omr/hll/hllomr.hpp"
#include "rdr/rdr_fixture.hpp"
#include "testsupport/hll_writer.hpp"

using namespace testsupport;
using testsupport::hll::Fields;
using testsupport::hll::Symbols;

namespace {

constexpr uint32_t kImageBase = 0x00400000, kTextRva = 0x1000;

struct Unit_Data {
    Bytes symbols, types, lines, publics;
};

// Builds the line subsection for a level. Level 3 is one block for section 1. Levels 1 and 2 take
// a table, with three path entries before the names at level 2 and none at level 1. Levels 4 to 6
// take a table based at an absolute address, followed by the file names.
Bytes lines_for(unsigned level, const std::vector<hll::Line>& lines, const std::vector<std::string>& names) {
    if (level == 3) return hll::v03Block(1, lines, names);
    if (level <= 2) return hll::v01Table(lines, names, level == 2 ? 3 : 0);  // path entries before the names
    // The base is 0x400000 + 0x1000 = 0x401000, the start of .text, so an entry offset of 0x10
    // lands at .text offset 0x10.
    Bytes b = hll::v04Lines(0, 1, kImageBase + kTextRva, lines);
    Bytes f = hll::v04Files(names);
    b.insert(b.end(), f.begin(), f.end());
    return b;
}

}  // namespace

// Builds a one-unit image per call; emr and unit are kept so that tests can reach the sections and
// raw lists after reader() returns.
class HllImageTest : public RdrTest {
protected:
    // An image with one code section and one HLL unit "hll.obj" covering
    // [0, 0x200) of it; the unit's reader.
    HLL_Object_Module_Reader* reader(unsigned level, const Unit_Data& d) {
        ImageBuilder ib;
        // 0x200 filler bytes, so that the unit's range [0, 0x200) lies wholly inside section 1.
        ib.addSection(".text", kText, Bytes(0x200, 0x90));
        NbDebugData nb;
        nb.version = "04";
        nb.subsections = {
            {kSstModule, 1, sstModuleNB04("hll.obj", {{1, 0, 0x200}}, 0x4C48, 0, static_cast<uint8_t>(level))}};
        // Empty parts of Unit_Data give no subsection at all, not an empty one.
        if (!d.symbols.empty()) nb.subsections.push_back({kSstSymbols, 1, d.symbols});
        if (!d.types.empty()) nb.subsections.push_back({kSstHllTypes, 1, d.types});
        if (!d.lines.empty()) nb.subsections.push_back({kSstHllLines, 1, d.lines});
        if (!d.publics.empty()) nb.subsections.push_back({kSstPublic, 1, d.publics});
        ib.addDebugBlock(nb.build());
        emr = pe(ib.build().bytes);
        if (!emr) return nullptr;
        // Cleared first so that a unit found in an earlier loop pass is never returned for this
        // image.
        unit = nullptr;
        const auto& units = emr->compiled_units();
        for (unsigned i = 0; i < units.num_items(); ++i)
            if (units[i]->name() == "hll.obj") unit = units[i];
        if (!unit) return nullptr;
        // Gives null when the unit's reader is not an HLL reader.
        return dynamic_cast<HLL_Object_Module_Reader*>(unit->object_module_reader());
    }

    PE_Executable_Module_Reader* emr = nullptr;
    const RDR_Compiled_Unit* unit = nullptr;
};

// Every level, 1 to 6: the generator's road through the unit.
TEST_F(HllImageTest, FunctionsPublicsAndLinesAtEveryLevel) {
    for (unsigned level : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE("level " + std::to_string(level));
        Symbols s(level);
        // The test expects LANGUAGE_CPP from this record, even with trailing bytes after the id.
        s.add(0x40, Bytes{2, 1, 2, 3});  // C++, then more bytes than the id
        s.procedure(0x01, 0x10, 0x30, "f");
        // A block at 0x18, 8 bytes long, with an empty name, inside f; inner is nested in it.
        s.add(0x00, Fields(level).u32(0x18).u32(8).name1(""));
        s.procedure(0x01, 0x20, 4, "inner");
        // The three ends close inner, then the block, then f, in that order.
        s.end();
        s.end();
        s.end();
        // g uses record 0x1D at levels 4 and above and 0x01 below; the raw scan lists both forms.
        s.procedure(level >= 4 ? 0x1D : 0x01, 0x40, 0x10, "g");
        s.end();
        Unit_Data d;
        d.symbols = s.bytes();
        d.lines = lines_for(level, {{10, 1, 0x10}, {12, 1, 0x20}, {30, 2, 0x40}}, {"src\\a.c", "inc\\b.h"});
        // "_f@4" is expected back as "f": one leading underscore goes, and so does everything from
        // '@'.
        d.publics = hll::public32(level, 0x10, 1, "_f@4");
        Bytes more = hll::public32(level, 0x40, 1, "g");
        d.publics.insert(d.publics.end(), more.begin(), more.end());

        HLL_Object_Module_Reader* omr = reader(level, d);
        ASSERT_NE(omr, nullptr);
        EXPECT_EQ(omr->language(), LANGUAGE_CPP);
        const RDR_Section* text = emr->sections()[0];

        // The raw scan lists the nested procedure too.
        const auto& functions = unit->function_entries();
        // Three entries, because the raw scan includes inner although the tree nests it two levels
        // down.
        ASSERT_EQ(functions.num_items(), 3u);
        EXPECT_EQ(functions[0]->_mangled_name, "f");
        EXPECT_EQ(functions[0]->_section, text);
        EXPECT_EQ(functions[0]->_offset, 0x10u);
        EXPECT_EQ(functions[0]->_size, 0x30u);
        EXPECT_EQ(functions[1]->_mangled_name, "inner");
        EXPECT_EQ(functions[2]->_mangled_name, "g");
        EXPECT_EQ(functions[2]->_offset, 0x40u);

        const auto& publics = unit->link_symbols();
        ASSERT_EQ(publics.num_items(), 2u);
        EXPECT_EQ(publics[0]->_mangled_name, "f");
        EXPECT_EQ(publics[0]->_section, text);
        EXPECT_EQ(publics[1]->_offset, 0x40u);

        struct Want {
            uint32_t offset;
            const char* file;
            uint32_t line;
        };
        // Names go through the file system's rules (upper case here).
        for (const Want& w : {Want{0x10, "A.C", 10}, Want{0x24, "A.C", 12}, Want{0x40, "B.H", 30}}) {
            List<const RDR_Source_File_Location*> out;
            omr->map_relative_loc_to_source_loc(out, RDR_Source_Relative_Location{text, w.offset});
            ASSERT_EQ(out.num_items(), 1u) << w.offset;
            EXPECT_EQ(out[0]->_line_number, w.line);
            EXPECT_EQ(out[0]->_file_inclusion->_source_file->_file_name, w.file);
        }

        // The tree: two procedures at the top, the block only under f.
        const RDR_Symbol* top = omr->first_symbol_entry();
        ASSERT_NE(top, nullptr);
        ASSERT_NE(top->next_sibling(), nullptr);
        // Exactly two top-level symbols, f and g; the block and inner are not siblings of them.
        EXPECT_EQ(top->next_sibling()->next_sibling(), nullptr);
        const RDR_Symbol* block = top->first_child();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(static_cast<const SYMBOL_ENTRY*>(block->symbol_entry())->NodeType, SN_NODE_BLOCK);
        const RDR_Symbol* inner = block->first_child();
        ASSERT_NE(inner, nullptr);
        // The nested procedure keeps an empty Name while its MangledName holds "inner".
        EXPECT_STREQ(static_cast<const SYMBOL_ENTRY*>(inner->symbol_entry())->Name, "");
        EXPECT_STREQ(static_cast<const SN_PROCEDURE*>(inner->symbol_entry())->MangledName, "inner");
        EXPECT_EQ(static_cast<const SN_PROCEDURE*>(inner->symbol_entry())->SectionID, 1u);
    }
}
