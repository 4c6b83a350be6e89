// Decoders and symbol records, the records written as hex from the format's
// tables (not by the writer), so that writer and reader cannot share a misreading.
#include <gtest/gtest.h>

#include "mirlib/rdr_object_module_reader.hpp"
#include "rdr/irdr/omr/hll/hllomr.hpp"
#include "rdr/rdr_fixture.hpp"
#include "testsupport/hll_writer.hpp"

using namespace testsupport;

namespace {

using R = HLL_Object_Module_Reader;

HLL_Cursor cursor(const Bytes& b) { return HLL_Cursor{b.data(), 0, static_cast<uint32_t>(b.size())}; }

}  // namespace

TEST(HllDecoders, EncodedForms) {
    struct Case {
        const char* name;
        uint32_t (*scan)(HLL_Cursor&);
        Bytes bytes;
        uint32_t value;
        uint32_t used;  // bytes taken; size + 1 when it runs past the end
    };
    const Case cases[] = {
        {"1-2 short", R::scan_1_2_encoded, {0x7F, 0xAA}, 0x7F, 1},
        {"1-2 long is big-endian", R::scan_1_2_encoded, {0x81, 0x02}, 0x102, 2},
        {"1-2 cut", R::scan_1_2_encoded, {0x81}, 0, 2},
        {"1-4 short", R::scan_1_4_encoded, {0x05}, 5, 1},
        {"1-4 long", R::scan_1_4_encoded, {0x80, 0x01, 0x02, 0x03}, 0x10203, 4},
        {"1-4 cut", R::scan_1_4_encoded, {0x80, 0x01, 0x02}, 0, 4},
        {"2-4 short is two bytes", R::scan_2_4_encoded, {0x02, 0x01}, 0x201, 2},
        {"2-4 long", R::scan_2_4_encoded, {0x80, 0x00, 0x02, 0x01}, 0x201, 4},
        {"2-4 empty", R::scan_2_4_encoded, {}, 0, 1},
        {"word little-endian", R::scan_word, {0x34, 0x12}, 0x1234, 2},
        {"dword cut", R::scan_dword, {1, 2, 3}, 0, 4},
    };
    for (const Case& c : cases) {
        HLL_Cursor k = cursor(c.bytes);
        EXPECT_EQ(c.scan(k), c.value) << c.name;
        EXPECT_EQ(k.pos, c.used) << c.name;
    }
}

class HllReaderTest : public RdrTest {
protected:
    // The reader of a unit "u.obj" over [0, 0x100) of the code section with these subsections.
    HLL_Object_Module_Reader* reader(unsigned level, const Bytes& symbols, const Bytes& publics = {},
                                     const Bytes& lines = {}, const Bytes& types = {}) {
        ImageBuilder ib;
        ib.addSection(".text", kText, Bytes(0x100, 0x90));
        ib.addSection(".data", kData, Bytes(0x100, 0));
        NbDebugData nb;
        nb.version = "04";
        nb.subsections = {{kSstModule, 1, sstModuleNB04("u.obj", {{1, 0, 0x100}}, 0x4C48, 0,
                                                        static_cast<uint8_t>(level))}};
        if (!symbols.empty()) nb.subsections.push_back({kSstSymbols, 1, symbols});
        if (!publics.empty()) nb.subsections.push_back({kSstPublic, 1, publics});
        if (!lines.empty()) nb.subsections.push_back({kSstHllLines, 1, lines});
        if (!types.empty()) nb.subsections.push_back({kSstHllTypes, 1, types});
        ib.addDebugBlock(nb.build());
        emr = pe(ib.build().bytes);
        if (!emr || emr->compiled_units().is_empty()) return nullptr;
        unit = emr->compiled_units()[0];
        return dynamic_cast<HLL_Object_Module_Reader*>(unit->object_module_reader());
    }
    static const SYMBOL_ENTRY* entry(const RDR_Symbol* s) {
        return s ? static_cast<const SYMBOL_ENTRY*>(s->symbol_entry()) : nullptr;
    }
    PE_Executable_Module_Reader* emr = nullptr;
    const RDR_Compiled_Unit* unit = nullptr;
};

TEST_F(HllReaderTest, NamesByEncodingAndLevel) {
    struct Case {
        unsigned level;
        int encoding;
        Bytes bytes;
        int status;
        std::string text;
        uint32_t used;
    };
    const Case cases[] = {
        {4, ENC_FID, {0x82, 2, 'a', 'b'}, 0, "ab", 4},
        {4, ENC_FID, {0x81, 2, 'a', 'b'}, 1, "", 1},
        {2, ENC_FID_ENC, {0x82, 1, 'x'}, 0, "x", 3},  // the prefixed form up to level 2
        {3, ENC_FID_ENC, {0x01, 'x'}, 0, "x", 2},
        {4, ENC_ENC, {0x80, 0x02, 'a', 'b'}, 0, "ab", 4},
        {4, ENC_1BYTE, {0x00}, 0, "", 1},
        {4, ENC_1BYTE, {}, 1, "", 1},
        {4, ENC_1BYTE, {0x03, 'a'}, 1, "", 3},
        {6, ENC_1BYTE, {0x80, 0, 0, 2, 0xC3, 0xA9}, 0, "\xE9", 6},  // level 6: 1-4 length, UTF-8
        {6, ENC_1BYTE, {0x02, 0xC4, 0x80}, 0, "\xC4\x80", 3},      // not 8-bit: kept as it was
    };
    HLL_Object_Module_Reader* omrs[7] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.encoding));
        if (!omrs[c.level]) omrs[c.level] = reader(c.level, Bytes{2, 0x40, 1}, hll::public32(c.level, 0, 1, "p"));
        ASSERT_NE(omrs[c.level], nullptr);
        HLL_Cursor k = cursor(c.bytes);
        std::string text;
        EXPECT_EQ(omrs[c.level]->get_name(k, c.encoding, text), c.status);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(k.pos, c.used);
    }
}

// Level-4 records: 1-2 encoded length, 2-byte type indices.
TEST_F(HllReaderTest, RecordsOfTheSymbolTable) {
    const Bytes symbols = {
        // 0: procedure "p" at 0x10, 0x20 bytes (type 0x01)
        0x16, 0x01, 0x10, 0, 0, 0, 0x00, 0x02, 0x20, 0, 0, 0, 0x02, 0x00, 0x1E, 0, 0, 0, 0x00, 0x00, 0x00,
        0x01, 'p',
        // 23: auto "a" at frame -4, type 0x74
        0x09, 0x04, 0xFC, 0xFF, 0xFF, 0xFF, 0x74, 0x00, 0x01, 'a',
        // 33: register "r" in ESI
        0x06, 0x0D, 0x74, 0x00, 22, 0x01, 'r',
        // 40: auto with a trailing byte: rejected
        0x0A, 0x04, 0, 0, 0, 0, 0x74, 0x00, 0x01, 'z', 0x00,
        // 51: member "m" whose parent is the auto at 23
        0x07, 0x14, 23, 0, 0, 0, 0x01, 'm',
        // 59: array whose bounds are the register at 33, no length check
        0x08, 0x22, 0x74, 0x00, 33, 0, 0, 0, 0xEE,
        // 68: member with no symbol at its location
        0x07, 0x14, 99, 0, 0, 0, 0x01, 'n',
        // end of p
        0x01, 0x02,
        // the static "s" of section 2 (type 0x05) at the top level
        0x0B, 0x05, 0x08, 0, 0, 0, 0x02, 0x00, 0x74, 0x00, 0x01, 's',
    };
    HLL_Object_Module_Reader* omr = reader(4, symbols);
    ASSERT_NE(omr, nullptr);
    const RDR_Symbol* p = omr->first_symbol_entry();
    ASSERT_NE(p, nullptr);
    const auto* proc = reinterpret_cast<const SN_PROCEDURE*>(entry(p));
    EXPECT_EQ(proc->SymbolHdr.NodeType, SN_NODE_PROCEDURE);
    EXPECT_EQ(proc->SectionID, 1u);
    EXPECT_EQ(proc->SectionOffset, 0x10u);
    EXPECT_EQ(proc->TypeIndex.Index, 0x200u);
    EXPECT_NE(proc->TypeIndex.Table, nullptr);
    EXPECT_EQ(proc->Length, 0x20u);
    EXPECT_EQ(proc->PrologLen, 2u);
    EXPECT_EQ(proc->BodyLen, 0x1Eu);
    EXPECT_STREQ(proc->MangledName, "p");

    const RDR_Symbol* s = p->next_sibling();
    ASSERT_NE(s, nullptr);
    const auto* st = reinterpret_cast<const SN_STATIC*>(entry(s));
    EXPECT_EQ(st->SymbolHdr.NodeType, SN_NODE_STATIC);
    EXPECT_EQ(st->SectionID, 2u);
    EXPECT_EQ(st->TypeIndex.Table, nullptr);  // a primitive type
    EXPECT_EQ(s->next_sibling(), nullptr);

    std::vector<const SYMBOL_ENTRY*> children;
    for (const RDR_Symbol* c = p->first_child(); c; c = c->next_sibling()) children.push_back(entry(c));
    ASSERT_EQ(children.size(), 5u);
    EXPECT_EQ(children[0]->NodeType, SN_NODE_AUTO);
    EXPECT_EQ(reinterpret_cast<const SN_AUTO*>(children[0])->FrameOffset, -4);
    EXPECT_STREQ(reinterpret_cast<const SN_REGISTER*>(children[1])->RegisterName, "ESI");
    EXPECT_EQ(reinterpret_cast<const SN_MEMBER*>(children[2])->ParentSymbol, children[0]);
    EXPECT_EQ(reinterpret_cast<const SN_ARRAY*>(children[3])->BoundsSymbol, children[1]);
    EXPECT_EQ(reinterpret_cast<const SN_MEMBER*>(children[4])->ParentSymbol, nullptr);
}

// A scope whose record is the first of the section ends at its 0x02, a
// reference into a level not yet read is resolved.
TEST_F(HllReaderTest, LocationZeroScopeFixupsAcrossLevelsAndTranslation) {
    hll::Symbols s(4);
    uint32_t ns = s.add(0x30, hll::Fields(4).u32(1).u8(0).name12("N"));  // location 0
    uint32_t inner = s.add(0x00, hll::Fields(4).u32(0x30).u32(4).name1("b"));
    uint32_t target = s.add(0x04, hll::Fields(4).u32(8).u16(0x74).name1("x"));
    s.end();
    s.add(0x31, Bytes{});
    uint32_t member = s.add(0x14, hll::Fields(4).u32(0).name1("m"));
    s.patch32(member, 0, target);
    HLL_Object_Module_Reader* omr = reader(4, s.bytes());
    ASSERT_NE(omr, nullptr);
    const RDR_Symbol* top = omr->first_symbol_entry();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(entry(top)->NodeType, SN_NODE_NAMESPACE);
    const RDR_Symbol* m = top->next_sibling();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(entry(m)->NodeType, SN_NODE_MEMBER);
    EXPECT_EQ(m->next_sibling(), nullptr);
    // The member's parent lies two levels down; reading it read those levels.
    const RDR_Symbol* block = top->first_child();
    ASSERT_NE(block, nullptr);
    ASSERT_NE(block->first_child(), nullptr);
    EXPECT_EQ(reinterpret_cast<const SN_MEMBER*>(entry(m))->ParentSymbol, entry(block->first_child()));
    (void)ns;
    (void)inner;
}

// Publics: names cleaned, segments are section ids, bad segments dropped,
// the whole set appended on every call.
TEST_F(HllReaderTest, Publics) {
    Bytes pub = {0x10, 0, 0, 0, 0x01, 0x00, 0, 0, 5, '_', 'f', '@', '1', '2'};  // written from the table
    for (const Bytes& more : {hll::public32(4, 8, 2, "?d"), hll::public32(4, 1, 0, "zero"),
                              hll::public32(4, 1, 9, "nine")})
        pub.insert(pub.end(), more.begin(), more.end());
    HLL_Object_Module_Reader* omr = reader(4, {}, pub);
    ASSERT_NE(omr, nullptr);
    List<const RDR_Link_Symbol*> out;
    omr->read_public_symbols(out, emr->sections());
    ASSERT_EQ(out.num_items(), 2u);
    EXPECT_EQ(out[0]->_mangled_name, "f");
    EXPECT_EQ(out[0]->_base_name, "f");
    EXPECT_EQ(out[0]->_offset, 0x10u);
    EXPECT_EQ(out[0]->_section, emr->get_section(1));
    EXPECT_EQ(out[1]->_mangled_name, "d");
    EXPECT_EQ(out[1]->_section, emr->get_section(2));
    omr->read_public_symbols(out, emr->sections());
    EXPECT_EQ(out.num_items(), 4u);
}

// Lines: level-4 tables with skipped types, a base in no section, entries
// that give no line, file names after the lines; root inclusion first.
TEST_F(HllReaderTest, LinesOfLevelFour) {
    Bytes lines;
    for (const Bytes& part : {hll::v04Skipped(1, 2), hll::v04Skipped(4, 1),
                              hll::v04Lines(0, 1, 0x00401000, {{5, 1, 0}, {0, 1, 4}, {6, 0, 6}, {7, 3, 8}}),
                              hll::v04Lines(0, 1, 0x00100000, {{9, 1, 0}}),  // no section there
                              hll::v04Lines(5, 1, 0x00401010, {{70000, 2, 2}}),
                              hll::v04Files({"a.c", "b.h"})})
        lines.insert(lines.end(), part.begin(), part.end());
    HLL_Object_Module_Reader* omr = reader(4, {}, {}, lines);
    ASSERT_NE(omr, nullptr);
    const RDR_File_Inclusion* root = omr->root_file_inclusion();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->_source_file->_file_name, "A.C");
    const auto& files = omr->source_files();
    ASSERT_EQ(files.num_items(), 2u);
    EXPECT_EQ(files[0], root->_source_file);
    EXPECT_EQ(files[1]->_file_name, "B.H");
    const auto& got = omr->source_lines();
    ASSERT_EQ(got.num_items(), 2u);
    EXPECT_EQ(got[0]->_file_location._line_number, 5u);
    EXPECT_EQ(got[1]->_file_location._line_number, 70000u);
    EXPECT_EQ(got[1]->_relative_location._section_offset, 0x12u);
    EXPECT_EQ(got[1]->_file_location._file_inclusion->_parent_file_inclusion, root);
}
