// The CodeView record reads on records written byte by byte: numeric
// leaves, pads and names, symbol records as the level walk reads them, and
// type leaves and field-list subfields as the type translation reads them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rdr/irdr/omr/cv5/cv5level.hpp"
#include "rdr/irdr/omr/cv5/cv5types.hpp"
#include "testsupport/nb09_writer.hpp"

using namespace cv5;
using Hex = std::vector<Byte>;

namespace {

// The symbol record with these bytes (from its type on) as the level walk
// reads it; false when it does not count.
bool symbolOf(const Hex& record, Level_Symbol& s) {
    Hex subsection;
    testsupport::put16(subsection, static_cast<uint16_t>(record.size()));
    subsection.insert(subsection.end(), record.begin(), record.end());
    Record_Walker w(subsection, 0);
    Symbol_Record r;
    return w.next(r) && read_symbol(r, s);
}

// The nodes of type 0x1000 of global types holding these records (leaf and
// fields exactly, no pad bytes), in order from 0x1000.
Cv_Types nodesOf(const std::vector<std::pair<uint16_t, Hex>>& records, uint32_t index = 0x1000) {
    Hex b;
    testsupport::put32(b, 1);
    testsupport::put32(b, static_cast<uint32_t>(records.size()));
    uint32_t at = 0;
    for (const auto& r : records) {
        testsupport::put32(b, at);
        at += 4 + static_cast<uint32_t>(r.second.size());
    }
    for (const auto& [leaf, fields] : records) {
        testsupport::put16(b, static_cast<uint16_t>(fields.size() + 2));
        testsupport::put16(b, leaf);
        b.insert(b.end(), fields.begin(), fields.end());
    }
    return build_cv_type(Global_Types(b), index, Cv_Type_Context());
}
Cv_Types nodesOf(uint16_t leaf, const Hex& fields) { return nodesOf({{leaf, fields}}); }

// The items of the list a field list of these subfields makes.
std::vector<Cv_List_Item> itemsOf(const Hex& subfields) {
    Cv_Types t = nodesOf(LF_FIELDLIST, subfields);
    return t.empty() ? std::vector<Cv_List_Item>() : t[0].second.items;
}

}  // namespace

TEST(Cv5Records, NumericLeavesConsumeTheirWidth) {
    struct Case {
        const char* what;
        Hex bytes;
        bool ok;
        uint32_t value;
        size_t consumed;
    };
    const Case cases[] = {
        {"direct", {0x34, 0x12}, true, 0x1234, 2},
        {"LF_USHORT", {0x02, 0x80, 0xCD, 0xAB}, true, 0xABCD, 4},
        {"LF_ULONG", {0x04, 0x80, 0x78, 0x56, 0x34, 0x12}, true, 0x12345678, 6},
        {"LF_CHAR", {0x00, 0x80, 0xFF}, true, 0, 3},
        {"LF_SHORT negative", {0x01, 0x80, 0xFE, 0xFF}, true, 0, 4},
        {"LF_LONG", {0x03, 0x80, 1, 2, 3, 4}, true, 0, 6},
        {"LF_REAL64", {0x06, 0x80, 1, 2, 3, 4, 5, 6, 7, 8}, true, 0, 10},
        {"LF_REAL80", {0x07, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 0, 12},
        {"LF_UQUADWORD", {0x0A, 0x80, 1, 2, 3, 4, 5, 6, 7, 8}, true, 0, 10},
        {"LF_VARSTRING", {0x10, 0x80, 0x03, 0x00, 'a', 'b', 'c'}, true, 0, 7},
        {"LF_UTF8STRING", {0x1B, 0x80, 'a', 'b', 0}, true, 0, 5},
        {"unknown code", {0x11, 0x80, 0, 0}, false, 0, 0},
        {"short LF_ULONG", {0x04, 0x80, 0x78, 0x56}, false, 0, 0},
        {"short code", {0x04}, false, 0, 0},
        {"string without end", {0x1B, 0x80, 'a'}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteReader r(c.bytes);
        uint32_t v = 99;
        EXPECT_EQ(read_numeric_leaf(r, v), c.ok);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(r.failed(), !c.ok);
        if (c.ok) {
            EXPECT_EQ(r.position(), c.consumed);
        }
    }
}

TEST(Cv5Records, NegativeEnumeratorKeepsItsNameAndTheNextSubfield) {
    // LF_ENUMERATE attr 3, value LF_SHORT -2, "Neg", pad; LF_ENUMERATE 3, 7, "Seven".
    Hex list = {0x03, 0x04, 0x03, 0x00, 0x01, 0x80, 0xFE, 0xFF, 3,   'N', 'e', 'g', 0xF2,
                0xF1, 0x03, 0x04, 0x03, 0x00, 0x07, 0x00, 5,    'S', 'e', 'v', 'e', 'n'};
    Cv_Types t = nodesOf(LF_FIELDLIST, list);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].second.list_type, INDEX_LIST);
    const std::vector<Cv_List_Item>& items = t[0].second.items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "Neg");
    EXPECT_EQ(items[0].value, 0u);
    EXPECT_EQ(items[1].name, "Seven");
    EXPECT_EQ(items[1].value, 7u);
}

TEST(Cv5Records, PadsAndAnonymousNames) {
    struct Pad {
        Hex bytes;
        bool skipped;
        size_t consumed;
    };
    for (const Pad& c : std::vector<Pad>{{{0xF3, 0, 0, 9}, true, 3},
                                         {{0xF1, 9}, true, 1},
                                         {{0xF0, 9}, false, 0},
                                         {{0x41, 9}, false, 0},
                                         {{0xFF, 0, 0}, true, 3}}) {  // cut to the end
        ByteReader r(c.bytes);
        EXPECT_EQ(skip_lf_pad(r), c.skipped);
        EXPECT_EQ(r.position(), c.consumed);
        EXPECT_TRUE(r.ok());
    }
    struct Anon {
        std::string name;
        bool anonymous;
    };
    for (const Anon& c : std::vector<Anon>{{"__unnamed", true},
                                           {"Outer::__unnamed", true},
                                           {"A::B::__unnamed", true},
                                           {"__unnamedX", false},
                                           {"__unname", false},
                                           {"Outer::Named", false},
                                           {"__unnamed::X", false},
                                           {"", false}})
        EXPECT_EQ(is_anonymous(c.name), c.anonymous) << c.name;
    // A structure whose name runs past the record's end makes no node at all.
    Hex cut = {1, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 9, '_', '_'};
    EXPECT_TRUE(nodesOf(LF_STRUCTURE, cut).empty());
    cut[18] = 2;
    EXPECT_EQ(nodesOf(LF_STRUCTURE, cut).size(), 1u);
}

TEST(Cv5Records, MethodsWithAndWithoutVtableOffset) {
    // LF_ONEMETHOD: attribute with mprop 4 (introducing virtual) carries the
    // offset before its name; with mprop 1 it does not.  Each method's type
    // is an item of the list, its name one of a structure's name list.
    Hex oneMethods = {0x0B, 0x14, 0x13, 0x00, 0x00, 0x20, 0,    0,    0x08, 0, 0, 0,   2,
                      'v',  'f',  0x0B, 0x14, 0x07, 0x00, 0x01, 0x10, 0,    0, 2, 'f', 'n'};
    std::vector<Cv_List_Item> items = itemsOf(oneMethods);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].type_index, 0x2000u);
    EXPECT_EQ(items[1].type_index, 0x1001u);
    Hex structure = {2, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 1, 'S'};  // field list 0x1000
    testsupport::CvTypes types;
    types.add(LF_FIELDLIST, oneMethods);
    types.add(LF_STRUCTURE, structure);
    Hex b = types.build();
    Cv_Type_Context context;
    uint32_t next = 0x2000;
    context.next_type_index = [&next] { return next++; };
    Cv_Types s = build_cv_type(Global_Types(b), 0x1001, context);
    ASSERT_EQ(s.size(), 2u);
    ASSERT_EQ(s[1].second.items.size(), 2u);
    EXPECT_EQ(s[1].second.items[0].name, "vf");
    EXPECT_EQ(s[1].second.items[1].name, "fn");

    // Method list: a plain method (8 bytes), a pure introducing one (mprop 6,
    // 12 bytes), a plain one and an entry cut short, named by an LF_METHOD
    // of four overloads.
    Hex list = {0x03, 0x00, 0, 0, 0x01, 0x10, 0, 0,                 //
                0x1B, 0x00, 0, 0, 0x02, 0x10, 0, 0, 0x0C, 0, 0, 0,  //
                0x03, 0x00, 0, 0, 0x03, 0x10, 0, 0,                 //
                0x10, 0x00, 0, 0};                                  // cut entry
    Hex method = {0x07, 0x14, 4, 0, 0x01, 0x10, 0, 0, 1, 'm'};      // LF_METHOD, count 4, list 0x1001
    Cv_Types t = nodesOf({{LF_FIELDLIST, method}, {LF_METHODLIST, list}});
    ASSERT_EQ(t.size(), 1u);
    std::vector<uint32_t> types_of;
    for (const Cv_List_Item& it : t[0].second.items) types_of.push_back(it.type_index);
    EXPECT_EQ(types_of, (std::vector<uint32_t>{0x1001, 0x1002, 0x1003}));
    // The overload count bounds the methods taken.
    method[2] = 2;
    t = nodesOf({{LF_FIELDLIST, method}, {LF_METHODLIST, list}});
    EXPECT_EQ(t[0].second.items.size(), 2u);
}

TEST(Cv5Records, SymbolFieldsAtTheirOffsets) {
    // S_GPROC32: type, pParent, pEnd, pNext, length, debug start/end, type,
    // offset, segment, flags, name.
    Hex proc = {0x0B, 0x10, 1, 0, 0, 0, 2, 0,    0, 0, 3, 0, 0, 0, 4, 0, 0,    0, 5,  0,
                0,    0,    6, 0, 0, 0, 7, 0x10, 0, 0, 8, 0, 0, 0, 2, 0, 0x40, 1, 'p'};
    Level_Symbol p;
    ASSERT_TRUE(symbolOf(proc, p));
    EXPECT_EQ(p.record_type, CV5_S_GPROC32);
    EXPECT_EQ(p.kind, Level_Symbol::Procedure);
    EXPECT_EQ(std::vector<uint32_t>({p.continue_at, p.length, p.debug_start, p.debug_end, p.type, p.offset}),
              std::vector<uint32_t>({2, 4, 5, 6, 0x1007, 8}));
    EXPECT_EQ(p.section_id, 2u);
    EXPECT_EQ(p.flags, 0x40u);
    EXPECT_EQ(p.name, "p");

    Hex block = {0x07, 0x02, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0};
    Level_Symbol b;
    ASSERT_TRUE(symbolOf(block, b));
    EXPECT_EQ(std::vector<uint32_t>({b.continue_at, b.length, b.offset, b.section_id}),
              std::vector<uint32_t>({2, 3, 4, 5}));

    Hex constant = {0x02, 0x10, 0x74, 0, 0, 0, 0x04, 0x80, 0x00, 0x00, 0x01, 0x00, 1, 'k'};
    Level_Symbol k;
    ASSERT_TRUE(symbolOf(constant, k));
    EXPECT_EQ(k.value, 0x10000u);
    EXPECT_EQ(k.name, "k");
}

TEST(Cv5Records, ShortRecordsYieldNothing) {
    // Each record cut one byte before its name ends (or inside its fixed fields).
    Hex proc(37, 0);
    proc[0] = 0x0B;
    proc[1] = 0x10;
    proc.push_back(3);
    proc.push_back('a');
    struct Symbol {
        const char* what;
        uint16_t type;
        size_t cut;
    };
    const Symbol symbols[] = {
        {"proc", CV5_S_GPROC32, proc.size()},
        {"proc fields", CV5_S_GPROC32, 30},
        {"block", CV5_S_BLOCK32, 19},
        {"data", CV5_S_LDATA32, 12},
        {"udt", CV5_S_UDT, 5},
        {"bprel", CV5_S_BPREL32, 9},
        {"ssearch", CV5_S_SSEARCH, 7},
        {"constant", CV5_S_CONSTANT, 7},
        {"register", CV5_S_REGISTER, 7},
    };
    for (const Symbol& c : symbols) {
        SCOPED_TRACE(c.what);
        Hex h(proc.begin(), proc.begin() + static_cast<std::ptrdiff_t>(c.cut));
        h[0] = static_cast<Byte>(c.type);
        h[1] = static_cast<Byte>(c.type >> 8);
        Level_Symbol s;
        EXPECT_FALSE(symbolOf(h, s));
    }

    // Leaves cut short make no node.
    Hex body(40, 0);
    body[16] = 0x04;  // class length: LF_ULONG that runs past the cut
    body[17] = 0x80;
    struct Leaf {
        const char* what;
        uint16_t leaf;
        size_t cut;
    };
    const Leaf leaves[] = {
        {"modifier", LF_MODIFIER, 5},    {"pointer", LF_POINTER, 7},      {"array", LF_ARRAY, 9},
        {"class", LF_CLASS, 20},         {"union", LF_UNION, 9},          {"enum", LF_ENUM, 12},
        {"procedure", LF_PROCEDURE, 11}, {"mfunction", LF_MFUNCTION, 23}, {"bitfield", LF_BITFIELD, 5},
    };
    for (const Leaf& l : leaves) {
        SCOPED_TRACE(l.what);
        Hex h(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(l.cut));
        if (l.leaf == LF_ARRAY) {  // length leaf cut
            h[8] = 0x04;
            h.push_back(0x80);
        }
        EXPECT_TRUE(nodesOf(l.leaf, h).empty());
    }
    // Subfields cut short end the field list before them.
    const Leaf subfields[] = {
        {"bclass", LF_BCLASS, 7},       {"member", LF_MEMBER, 8},       {"stmember", LF_STMEMBER, 6},
        {"method", LF_METHOD, 6},       {"nesttype", LF_NESTTYPE, 6},   {"vfunctab", LF_VFUNCTAB, 5},
        {"onemethod", LF_ONEMETHOD, 6}, {"enumerate", LF_ENUMERATE, 4},
    };
    for (const Leaf& l : subfields) {
        SCOPED_TRACE(l.what);
        Hex h = {0x09, 0x14, 0, 0, 0x74, 0, 0, 0};  // LF_VFUNCTAB: one item
        testsupport::put16(h, l.leaf);
        h.insert(h.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(l.cut));
        EXPECT_EQ(itemsOf(h).size(), 1u);
    }
    // An argument list whose count runs past the end.
    Hex args = {2, 0, 0, 0, 0x74, 0, 0, 0};
    EXPECT_TRUE(nodesOf(LF_ARGLIST, args).empty());
    args.insert(args.end(), {0x75, 0, 0, 0});
    Cv_Types ok = nodesOf(LF_ARGLIST, args);
    ASSERT_EQ(ok.size(), 1u);
    ASSERT_EQ(ok[0].second.items.size(), 2u);
    EXPECT_EQ(ok[0].second.items[1].type_index, 0x75u);
}
