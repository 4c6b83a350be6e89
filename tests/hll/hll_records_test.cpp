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

R::Reader cursor(const Bytes& b) { return R::Reader(b.data(), b.size()); }
// Bytes taken; the size + 1 for a cursor that has failed (a read ran past the end).
size_t used(const R::Reader& k) { return k.failed() ? k.size() + 1 : k.position(); }

}  // namespace

TEST(HllDecoders, EncodedForms) {
    struct Case {
        const char* name;
        uint32_t (*scan)(R::Reader&);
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
        R::Reader k = cursor(c.bytes);
        EXPECT_EQ(c.scan(k), c.value) << c.name;
        EXPECT_EQ(used(k), c.used) << c.name;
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
        nb.subsections = {
            {kSstModule, 1, sstModuleNB04("u.obj", {{1, 0, 0x100}}, 0x4C48, 0, static_cast<uint8_t>(level))}};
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
        {6, ENC_1BYTE, {0x02, 0xC4, 0x80}, 0, "\xC4\x80", 3},       // not 8-bit: kept as it was
    };
    HLL_Object_Module_Reader* omrs[7] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " " + std::to_string(c.encoding));
        if (!omrs[c.level]) omrs[c.level] = reader(c.level, Bytes{2, 0x40, 1}, hll::public32(c.level, 0, 1, "p"));
        ASSERT_NE(omrs[c.level], nullptr);
        R::Reader k = cursor(c.bytes);
        std::string text;
        EXPECT_EQ(omrs[c.level]->get_name(k, c.encoding, text), c.status);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(used(k), c.used);
    }
}

// Level-4 records: 1-2 encoded length, 2-byte type indices.
TEST_F(HllReaderTest, RecordsOfTheSymbolTable) {
    const Bytes symbols = {
        // 0: procedure "p" at 0x10, 0x20 bytes (type 0x01)
        0x16,
        0x01,
        0x10,
        0,
        0,
        0,
        0x00,
        0x02,
        0x20,
        0,
        0,
        0,
        0x02,
        0x00,
        0x1E,
        0,
        0,
        0,
        0x00,
        0x00,
        0x00,
        0x01,
        'p',
        // 23: auto "a" at frame -4, type 0x74
        0x09,
        0x04,
        0xFC,
        0xFF,
        0xFF,
        0xFF,
        0x74,
        0x00,
        0x01,
        'a',
        // 33: register "r" in ESI
        0x06,
        0x0D,
        0x74,
        0x00,
        22,
        0x01,
        'r',
        // 40: auto with a trailing byte: rejected
        0x0A,
        0x04,
        0,
        0,
        0,
        0,
        0x74,
        0x00,
        0x01,
        'z',
        0x00,
        // 51: member "m" whose parent is the auto at 23
        0x07,
        0x14,
        23,
        0,
        0,
        0,
        0x01,
        'm',
        // 59: array whose bounds are the register at 33, no length check
        0x08,
        0x22,
        0x74,
        0x00,
        33,
        0,
        0,
        0,
        0xEE,
        // 68: member with no symbol at its location
        0x07,
        0x14,
        99,
        0,
        0,
        0,
        0x01,
        'n',
        // end of p
        0x01,
        0x02,
        // the static "s" of section 2 (type 0x05) at the top level
        0x0B,
        0x05,
        0x08,
        0,
        0,
        0,
        0x02,
        0x00,
        0x74,
        0x00,
        0x01,
        's',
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
// reference into a level not yet read is resolved, and so is one of a level
// read on the way.
TEST_F(HllReaderTest, LocationZeroScopeAndFixupsAcrossLevels) {
    hll::Symbols s(4);
    uint32_t ns = s.add(0x30, hll::Fields(4).u32(1).u8(0).name12("N"));  // location 0
    uint32_t inner = s.add(0x00, hll::Fields(4).u32(0x30).u32(4).name1("b"));
    uint32_t target = s.add(0x04, hll::Fields(4).u32(8).u16(0x74).name1("x"));
    s.add(0x14, hll::Fields(4).u32(inner).name1("up"));  // met while the member below is resolved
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
    const RDR_Symbol* up = block->first_child()->next_sibling();
    ASSERT_NE(up, nullptr);
    ASSERT_EQ(entry(up)->NodeType, SN_NODE_MEMBER);
    EXPECT_EQ(reinterpret_cast<const SN_MEMBER*>(entry(up))->ParentSymbol, entry(block));
    (void)ns;
}

// Publics: names cleaned, segments are section ids, bad segments dropped,
// the whole set appended on every call.
TEST_F(HllReaderTest, Publics) {
    Bytes pub = {0x10, 0, 0, 0, 0x01, 0x00, 0, 0, 5, '_', 'f', '@', '1', '2'};  // written from the table
    for (const Bytes& more :
         {hll::public32(4, 8, 2, "?d"), hll::public32(4, 1, 0, "zero"), hll::public32(4, 1, 9, "nine")})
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
                              hll::v04Lines(5, 1, 0x00401010, {{70000, 2, 2}}), hll::v04Files({"a.c", "b.h"})})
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

TEST_F(HllReaderTest, IndexFormsSpansAndRecordLengthsByLevel) {
    enum Decoder { kRecordLength, kSymbolType, kIndex, kIndexFid, kSpan };
    struct Case {
        unsigned level;
        Decoder decoder;
        Bytes bytes;
        uint32_t value;
        uint32_t used;  // size + 1 when it runs past the end
        bool ok;        // index and span forms
        bool table;     // an index of a type record (512 and above)
    };
    const Case cases[] = {
        {3, kRecordLength, {0x81, 0x02}, 0x81, 1, true, false},
        {4, kRecordLength, {0x81, 0x02}, 0x102, 2, true, false},
        {5, kRecordLength, {0x81, 0x02}, 0x102, 2, true, false},
        {6, kRecordLength, {0x80, 0x00, 0x01, 0x02}, 0x102, 4, true, false},
        {1, kRecordLength, {0x05}, 5, 1, true, false},
        {2, kRecordLength, {0x80, 0x00, 0x01}, 0, 4, true, false},
        {4, kSymbolType, {0x01, 0x02}, 0x201, 2, true, false},
        {5, kSymbolType, {0x01, 0x02, 0x00, 0x00}, 0x201, 4, true, false},
        {6, kSymbolType, {0x02, 0x01}, 0x201, 2, true, false},
        {6, kSymbolType, {0x80, 0x01, 0x00, 0x00}, 0x10000, 4, true, false},
        {3, kIndex, {0x83, 0x01, 0x02}, 0x201, 3, true, true},
        {3, kIndex, {0x84, 0x01, 0x02}, 0, 1, false, false},
        {4, kIndex, {0x74, 0x00}, 0x74, 2, true, false},
        {5, kIndex, {0x01, 0x02, 0x00, 0x00}, 0x201, 4, true, true},
        {6, kIndex, {0x02, 0x01}, 0x201, 2, true, true},
        {2, kIndex, {0x80, 0x00, 0x02, 0x01}, 0x201, 4, true, true},
        {4, kIndex, {}, 0, 1, false, false},
        {4, kIndex, {0x01}, 0, 2, false, false},
        {4, kIndexFid, {0x83, 0x01, 0x02}, 0x201, 3, true, true},
        {5, kIndexFid, {0x83, 0x01, 0x02, 0x00, 0x00}, 0x201, 5, true, true},
        {5, kIndexFid, {0x83, 0x01, 0x02}, 0, 4, false, false},
        {6, kIndexFid, {0x02, 0x01}, 0x201, 2, true, true},
        {1, kIndexFid, {0x82, 0x01, 0x02}, 0, 1, false, false},
        {4, kSpan, {0x85, 0x34, 0x12}, 0x1234, 3, true, false},
        {4, kSpan, {0x86, 0x78, 0x56, 0x34, 0x12}, 0x12345678, 5, true, false},
        {4, kSpan, {0x8B, 0xFF}, 0xFF, 2, true, false},
        {4, kSpan, {0x88, 0x05}, 5, 2, true, false},
        {4, kSpan, {0x87, 0x05}, 0, 1, false, false},
        {4, kSpan, {0x85, 0x01}, 0, 3, false, false},
    };
    HLL_Object_Module_Reader* omrs[7] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + " decoder " + std::to_string(c.decoder) + " value " +
                     std::to_string(c.value));
        if (!omrs[c.level]) omrs[c.level] = reader(c.level, Bytes{2, 0x40, 1}, hll::public32(c.level, 0, 1, "p"));
        ASSERT_NE(omrs[c.level], nullptr);
        const R& r = *omrs[c.level];
        R::Reader k = cursor(c.bytes);
        TYPE_INDEX index{};
        uint32_t value = 0;
        SIGN_TYPE sign = 0;
        bool ok = true;
        switch (c.decoder) {
            case kRecordLength: value = r.get_sym_rec_len(k); break;
            case kSymbolType: value = r.scan_type_index(k); break;
            case kIndex:
                ok = r.get_HLF_index(k, index);
                value = index.Index;
                break;
            case kIndexFid:
                ok = r.get_HLF_index_fid(k, index);
                value = index.Index;
                break;
            case kSpan: ok = R::get_HLF_span(k, value, sign); break;
        }
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(used(k), c.used);
        EXPECT_EQ(ok, c.ok);
        if (c.decoder == kIndex || c.decoder == kIndexFid) {
            EXPECT_EQ(index.Table != nullptr, c.table);
        }
        if (c.decoder == kSpan) {
            EXPECT_EQ(sign, 1) << "non-negative or failed";
        }
    }
    // Signed spans: sign-extended, sign 0 when negative.
    struct Signed {
        Bytes bytes;
        int32_t value;
        SIGN_TYPE sign;
    };
    for (const Signed& s : {Signed{{0x88, 0xFF}, -1, 0}, Signed{{0x89, 0xFE, 0xFF}, -2, 0},
                            Signed{{0x8A, 0x00, 0x00, 0x00, 0x80}, INT32_MIN, 0}, Signed{{0x89, 0x10, 0x00}, 16, 1}}) {
        R::Reader k = cursor(s.bytes);
        uint32_t value = 0;
        SIGN_TYPE sign = 9;
        EXPECT_TRUE(R::get_HLF_span(k, value, sign));
        EXPECT_EQ(static_cast<int32_t>(value), s.value);
        EXPECT_EQ(sign, s.sign);
    }
}

namespace {

// "name@section id:offset" of each link symbol (section 0: none).
std::vector<std::string> placed(const List<const RDR_Link_Symbol*>& symbols) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < symbols.num_items(); ++i) {
        char offset[16];
        std::snprintf(offset, sizeof offset, "%x", symbols[i]->_offset);
        out.push_back(symbols[i]->_mangled_name + "@" +
                      std::to_string(symbols[i]->_section ? symbols[i]->_section->_id : 0) + ":" + offset);
    }
    return out;
}

}  // namespace

// After a 0xFF record, record offsets are addresses: the section holding
// each one gives its id and the offset in it, on the tree and the raw scan.
TEST_F(HllReaderTest, OffsetTranslationOnTheTreeAndTheRawScan) {
    const uint32_t text = 0x00401000, data = 0x00402000;
    hll::Symbols s(4);
    s.procedure(0x01, 0x10, 8, "before");
    s.end();
    s.add(0xFF, Bytes{});
    s.procedure(0x01, text + 0x20, 0x20, "after");
    s.procedure(0x1D, text + 0x30, 4, "inner");
    s.end();
    s.end();
    s.add(0x0B, hll::Fields(4).u32(text + 0x40).u8(0).name1("label"));
    s.add(0x05, hll::Fields(4).u32(data + 8).u16(1).u16(0x74).name1("v"));  // the address decides, not the id
    s.procedure(0x01, 0x00100000, 4, "nowhere");
    s.end();
    HLL_Object_Module_Reader* omr = reader(4, s.bytes());
    ASSERT_NE(omr, nullptr);
    ASSERT_EQ(emr->sections()[0]->_virtual_location, text);
    ASSERT_EQ(emr->sections()[1]->_virtual_location, data);

    // The raw scan, before any tree: every procedure, nested ones too.
    EXPECT_EQ(placed(omr->function_entries(emr->sections())),
              (std::vector<std::string>{"before@1:10", "after@1:20", "inner@1:30", "nowhere@0:0"}));
    EXPECT_EQ(omr->offset_translation(), 1);

    // A new reader of the unit builds the tree first: the top level.
    auto* u = const_cast<RDR_Compiled_Unit*>(unit);
    u->remove_object_module_reader();  // the next request makes a new reader
    omr = dynamic_cast<HLL_Object_Module_Reader*>(u->object_module_reader());
    ASSERT_NE(omr, nullptr);
    EXPECT_EQ(omr->offset_translation(), 0);
    const RDR_Symbol* top = omr->first_symbol_entry();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(omr->offset_translation(), 1);
    EXPECT_EQ(placed(omr->function_entries(emr->sections())),
              (std::vector<std::string>{"before@1:10", "after@1:20", "nowhere@0:0"}));
    std::vector<const SYMBOL_ENTRY*> level;
    for (const RDR_Symbol* t = top; t; t = t->next_sibling()) level.push_back(entry(t));
    ASSERT_EQ(level.size(), 5u);
    const auto* label = reinterpret_cast<const SN_LABEL*>(level[2]);
    ASSERT_EQ(label->SymbolHdr.NodeType, SN_NODE_LABEL);
    EXPECT_EQ(label->SectionID, 1u);
    EXPECT_EQ(label->SectionOffset, 0x40u);
    const auto* v = reinterpret_cast<const SN_STATIC*>(level[3]);
    ASSERT_EQ(v->SymbolHdr.NodeType, SN_NODE_STATIC);
    EXPECT_EQ(v->SectionID, 2u);
    EXPECT_EQ(v->SectionOffset, 8u);
    const auto* inner = reinterpret_cast<const SN_PROCEDURE*>(entry(top->next_sibling()->first_child()));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->SectionID, 1u);
    EXPECT_EQ(inner->SectionOffset, 0x30u);
}

// A unit of level 5 whose only records are procedures: the raw scan reads
// them with the tree builder's layouts and lists each, as the tree does.
TEST_F(HllReaderTest, LevelFiveProceduresAlone) {
    // 0x01 "p1" at 0x10, 0x20 bytes, type 512, written from the table: four-byte
    // type index, two more bytes before near/far.
    Bytes symbols = {0x1B, 0x01, 0x10, 0, 0, 0,    0x00, 0x02, 0,    0,    0x20, 0,   0,   0,    0x02,
                     0x00, 0x1E, 0,    0, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 'p', '1', 0x01, 0x02};
    hll::Symbols s(5);
    s.procedure(0x0F, 0x30, 8, "p2");  // opens no scope at the top level
    s.procedure(0x35, 0x40, 0x10, "ns");
    s.end();
    s.procedure(0x1A, 0x50, 0x10, "mf");
    s.end();
    symbols.insert(symbols.end(), s.bytes().begin(), s.bytes().end());
    HLL_Object_Module_Reader* omr = reader(5, symbols);
    ASSERT_NE(omr, nullptr);
    const std::vector<std::string> all = {"p1@1:10", "p2@1:30", "ns@1:40", "mf@1:50"};
    const auto& raw = omr->function_entries(emr->sections());
    EXPECT_EQ(placed(raw), all);
    ASSERT_EQ(raw.num_items(), 4u);
    EXPECT_EQ(raw[0]->_size, 0x20u);
    EXPECT_EQ(raw[2]->_size, 0x10u);

    auto* u = const_cast<RDR_Compiled_Unit*>(unit);
    u->remove_object_module_reader();  // the next request makes a new reader
    omr = dynamic_cast<HLL_Object_Module_Reader*>(u->object_module_reader());
    ASSERT_NE(omr, nullptr);
    std::vector<uint32_t> nodes;
    for (const RDR_Symbol* t = omr->first_symbol_entry(); t; t = t->next_sibling()) nodes.push_back(entry(t)->NodeType);
    EXPECT_EQ(nodes, (std::vector<uint32_t>{SN_NODE_PROCEDURE, SN_NODE_SECONDARY_PROCEDURE, SN_NODE_NAMESPACE_PROC,
                                            SN_NODE_MEMBER_FUNCTION}));
    const auto* p1 = reinterpret_cast<const SN_PROCEDURE*>(entry(omr->first_symbol_entry()));
    EXPECT_EQ(p1->TypeIndex.Index, 0x200u);
    EXPECT_EQ(p1->BodyLen, 0x1Eu);
    EXPECT_EQ(placed(omr->function_entries(emr->sections())), all);
}

// Records before any section id are passed over but still nest; 0x11 sets
// the section; a 0x0F record opens no scope at the top level; 0x32 and 0x33
// take trailing bytes; a record running past the section ends the level.
TEST_F(HllReaderTest, SectionIdsSkipModeAndTheLastRecord) {
    hll::Symbols s(4);
    s.add(0x11, Bytes{});  // too short: no section id
    s.procedure(0x01, 0x10, 4, "hidden");
    s.add(0x04, hll::Fields(4).u32(0).u16(0x74).name1("a"));
    s.add(0x11, hll::Fields(4).u16(1));  // inside hidden's scope: skip mode goes on
    s.end();
    s.procedure(0x0F, 0x20, 4, "secondary");
    s.add(0x04, hll::Fields(4).u32(4).u16(0x74).name1("x"));
    s.end();  // passed over at the top level
    s.add(0x11, hll::Fields(4).u16(2));
    s.add(0x0B, hll::Fields(4).u32(8).u8(0).name1("l"));
    s.add(0x32, hll::Fields(4).u16(3).u16(1).u32(7).name12("d").u8(0xEE));
    s.add(0x33, hll::Fields(4).u16(3).u16(1).u32(7).u8(0xEE));
    Bytes bytes = s.bytes();
    for (uint8_t b : {0x09, 0x04, 0x00, 0x00}) bytes.push_back(b);  // a record longer than what is left
    HLL_Object_Module_Reader* omr = reader(4, bytes);
    ASSERT_NE(omr, nullptr);
    EXPECT_EQ(placed(omr->function_entries(emr->sections())), (std::vector<std::string>{"secondary@1:20"}));

    std::vector<const SYMBOL_ENTRY*> level;
    const RDR_Symbol* top = omr->first_symbol_entry();
    for (const RDR_Symbol* t = top; t; t = t->next_sibling()) level.push_back(entry(t));
    ASSERT_EQ(level.size(), 5u);
    EXPECT_EQ(level[0]->NodeType, SN_NODE_SECONDARY_PROCEDURE);
    EXPECT_EQ(reinterpret_cast<const SN_PROCEDURE*>(level[0])->SectionID, 1u);
    EXPECT_EQ(level[1]->NodeType, SN_NODE_AUTO);
    EXPECT_EQ(level[2]->NodeType, SN_NODE_LABEL);
    EXPECT_EQ(reinterpret_cast<const SN_LABEL*>(level[2])->SectionID, 2u);
    EXPECT_EQ(level[3]->NodeType, SN_NODE_USING_DECLARATION);
    EXPECT_EQ(reinterpret_cast<const SN_USING_DECLARATION*>(level[3])->Namespace, 3u);
    EXPECT_STREQ(reinterpret_cast<const SN_USING_DECLARATION*>(level[3])->MangledName, "d");
    EXPECT_EQ(level[4]->NodeType, SN_NODE_USING_DIRECTIVE);
    // The records after the secondary procedure are its siblings, so it has
    // no children (they would be copies of its siblings).
    EXPECT_EQ(top->first_child(), nullptr);
}

// Level 3: a block for a section the unit does not cover has its entries and
// its file table passed over; the blocks after it are read where they are.
TEST_F(HllReaderTest, LevelThreeBlockOfAnotherSection) {
    Bytes lines = hll::v03Block(7, {{3, 1, 0}, {4, 1, 4}}, {"a.c", "b.h"});
    // A block of listing lines (12-byte entries) and no file table, from the table.
    Bytes listing = {0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0};
    listing.resize(listing.size() + 12, 0xEE);
    lines.insert(lines.end(), listing.begin(), listing.end());
    Bytes last = hll::v03Block(1, {{5, 1, 0x10}, {6, 2, 0x14}}, {});
    lines.insert(lines.end(), last.begin(), last.end());
    HLL_Object_Module_Reader* omr = reader(3, {}, {}, lines);
    ASSERT_NE(omr, nullptr);
    const auto& files = omr->source_files();
    ASSERT_EQ(files.num_items(), 2u);
    const auto& got = omr->source_lines();
    ASSERT_EQ(got.num_items(), 2u);
    EXPECT_EQ(got[0]->_file_location._line_number, 5u);
    EXPECT_EQ(got[0]->_relative_location._section_offset, 0x10u);
    EXPECT_EQ(got[0]->_relative_location._section, emr->get_section(1));
    EXPECT_EQ(got[1]->_file_location._line_number, 6u);
    EXPECT_EQ(got[1]->_file_location._file_inclusion->_source_file, files[1]);
}

// Names lose one leading '_' or '?' and everything from the first '@'; the
// segment is a section id, also in a section list that leaves one out.
TEST_F(HllReaderTest, PublicNamesAndSectionsById) {
    struct Case {
        const char* written;
        const char* kept;
    };
    const Case cases[] = {{"_f@12", "f"}, {"?d", "d"},        {"__x", "_x"}, {"a@b@c", "a"},
                          {"?@x", ""},    {"plain", "plain"}, {"_?y", "?y"}};
    Bytes pub;
    for (const Case& c : cases) {
        Bytes r = hll::public32(4, 4, 1, c.written);
        pub.insert(pub.end(), r.begin(), r.end());
    }
    Bytes in_data = hll::public32(4, 8, 2, "_v");
    pub.insert(pub.end(), in_data.begin(), in_data.end());
    HLL_Object_Module_Reader* omr = reader(4, {}, pub);
    ASSERT_NE(omr, nullptr);
    List<const RDR_Link_Symbol*> out;
    omr->read_public_symbols(out, emr->sections());
    ASSERT_EQ(out.num_items(), std::size(cases) + 1);
    for (unsigned i = 0; i < std::size(cases); ++i) EXPECT_EQ(out[i]->_mangled_name, cases[i].kept) << cases[i].written;

    auto* u = const_cast<RDR_Compiled_Unit*>(unit);
    u->remove_object_module_reader();  // the next request makes a new reader
    omr = dynamic_cast<HLL_Object_Module_Reader*>(u->object_module_reader());
    ASSERT_NE(omr, nullptr);
    List<const RDR_Section*> data_only;
    data_only.append(emr->get_section(2));
    List<const RDR_Link_Symbol*> some;
    omr->read_public_symbols(some, data_only);
    ASSERT_EQ(some.num_items(), 1u);
    EXPECT_EQ(some[0]->_mangled_name, "v");
    EXPECT_EQ(some[0]->_section, emr->get_section(2));
    EXPECT_EQ(some[0]->_offset, 8u);
}
