// The CodeView record scanners on records written byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rdr/irdr/omr/cv5/cv5scan.hpp"

using namespace cv5;
using Hex = std::vector<Byte>;

namespace {

// Gives the one-past-the-end limit that every scanner here takes as its second bound; the tests
// check that no scan steps past it.
const Byte* endOf(const Hex& h) { return h.data() + h.size(); }

}  // namespace

// Each row gives the bytes, whether the scan succeeds, the value it stores and how far it moves
// the cursor. A first word below 0x8000 is the value itself, so 34 12 gives 0x1234 in 2 bytes. A
// word from 0x8000 up names a leaf whose width follows, so 04 80 and four bytes give 0x12345678 in
// 6. Signed, real, 64-bit and string leaves are stepped over whole but store 0. Every failing row
// expects the value 0 and the cursor at the buffer's end.
TEST(Cv5Scanners, NumericLeavesConsumeTheirWidth) {
    struct Case {
        const char* what;
        Hex bytes;
        bool ok;
        uint32_t value;
        size_t consumed;
    };
    // LF_VARSTRING counts its code, a 2-byte length and 3 characters, 7 bytes in all.
    // LF_UTF8STRING runs to its zero byte, 5 bytes. An unknown code, or a leaf wider than the
    // bytes left, fails.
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
        {"unknown code", {0x11, 0x80, 0, 0}, false, 0, 4},
        {"short LF_ULONG", {0x04, 0x80, 0x78, 0x56}, false, 0, 4},
        {"short code", {0x04}, false, 0, 1},
        {"string without end", {0x1B, 0x80, 'a'}, false, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Byte* p = c.bytes.data();
        // Starting at 99 shows that the scan writes the value on every path, failure included,
        // since each row expects a definite value.
        uint32_t v = 99;
        EXPECT_EQ(get_numeric_leaf_unsigned_int(p, endOf(c.bytes), v), c.ok);
        EXPECT_EQ(v, c.value);
        // Cursor travel is checked apart from the result, because a failing scan still moves the
        // cursor to the end.
        EXPECT_EQ(static_cast<size_t>(p - c.bytes.data()), c.consumed);
    }
}

// The value leaf 01 80 FE FF is an LF_SHORT of -2, which is stored as 0. The scan must still step
// over all four bytes, or the name "Neg" and the pad after it would not line up.
TEST(Cv5Scanners, NegativeEnumeratorKeepsItsNameAndTheNextSubfield) {
    // LF_ENUMERATE attr 3, value LF_SHORT -2, "Neg", pad; LF_ENUMERATE 3, 7, "Seven".
    Hex list = {0x03, 0x04, 0x03, 0x00, 0x01, 0x80, 0xFE, 0xFF, 3, 'N', 'e', 'g', 0xF2, 0xF1,
                0x03, 0x04, 0x03, 0x00, 0x07, 0x00, 5, 'S', 'e', 'v', 'e', 'n'};
    // The list starts with the leaf code and the scanner is built on the bytes after it, so the
    // test reads the code itself and moves past it.
    const Byte* p = list.data();
    ASSERT_EQ(platform::bytes::loadU16(p), LF_ENUMERATE);
    p += 2;
    // The constructor advances p past the attribute, the value and the name, leaving it on the pad
    // byte F2.
    Scan_LF_Enumerate neg(0x3930, p, endOf(list));
    ASSERT_TRUE(neg.fits());
    EXPECT_EQ(lpname_string(neg._lpname, endOf(list)), "Neg");
    EXPECT_EQ(neg._value, 0u);
    EXPECT_TRUE(skip_lf_pad(p, endOf(list)));  // F2 passes over itself and F1
    // The next byte, 03, begins the following leaf code and is not a pad, so nothing is skipped
    // and p stays put.
    EXPECT_FALSE(skip_lf_pad(p, endOf(list)));
    ASSERT_EQ(platform::bytes::loadU16(p), LF_ENUMERATE);
    p += 2;
    Scan_LF_Enumerate seven(0x3930, p, endOf(list));
    ASSERT_TRUE(seven.fits());
    EXPECT_EQ(seven._value, 7u);
    EXPECT_EQ(lpname_string(seven._lpname, endOf(list)), "Seven");
    // After the second name the cursor sits exactly at the end, as the last subfield has no
    // trailing pad.
    EXPECT_EQ(p, endOf(list));
}

// A pad byte F0+n skips n bytes, itself included, so F3 skips 3 and F1 skips 1. F0 and ordinary
// bytes are not pads and leave the cursor alone. FF asks for 15 bytes when only 3 remain; the skip
// still reports success and stops at the end.
TEST(Cv5Scanners, PadsAndAnonymousNames) {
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
        const Byte* p = c.bytes.data();
        EXPECT_EQ(skip_lf_pad(p, endOf(c.bytes)), c.skipped);
        EXPECT_EQ(static_cast<size_t>(p - c.bytes.data()), c.consumed);
    }
    // A name counts as anonymous only when it is exactly __unnamed or its last part after :: is
    // __unnamed. A longer or shorter last part, a __unnamed scope with a further part after it, or
    // an empty name do not count.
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
                                           {"", false}}) {
        // Names are written length-prefixed: one count byte, then the characters with no
        // terminator.
        Hex h = {static_cast<Byte>(c.name.size())};
        h.insert(h.end(), c.name.begin(), c.name.end());
        EXPECT_EQ(is_anonymous(h.data(), endOf(h)), c.anonymous) << c.name;
    }
    Hex cut = {9, '_', '_'};  // name running past the end
    // A count larger than the bytes left makes the name unreadable, and that is reported as not
    // anonymous.
    EXPECT_FALSE(is_anonymous(cut.data(), endOf(cut)));
}

// Attribute bits 0-1 hold the access and bits 2-4 the mprop, so 0x13 is access 3, mprop 4. A
// 4-byte type index follows (00 20 00 00 is 0x2000). For this mprop the 4-byte vtable offset 8
// comes next, and the name after it.
TEST(Cv5Scanners, MethodsWithAndWithoutVtableOffset) {
    // LF_ONEMETHOD: attribute with mprop 4 (introducing virtual) carries the offset.
    Hex intro = {0x13, 0x00, 0x00, 0x20, 0, 0, 0x08, 0, 0, 0, 2, 'v', 'f'};
    const Byte* p = intro.data();
    Scan_LF_OneMethod v(0x3131, p, endOf(intro));
    ASSERT_TRUE(v.fits());
    EXPECT_TRUE(v.vbaseoffset_is_present());
    EXPECT_EQ(v._type, 0x2000u);
    EXPECT_EQ(v._vbaseoff, 8u);
    EXPECT_EQ(lpname_string(v._lpname, endOf(intro)), "vf");
    EXPECT_EQ(p, endOf(intro));

    Hex plain = {0x07, 0x00, 0x01, 0x10, 0, 0, 2, 'f', 'n'};  // mprop 1
    p = plain.data();
    Scan_LF_OneMethod f(0x3131, p, endOf(plain));
    ASSERT_TRUE(f.fits());
    EXPECT_FALSE(f.vbaseoffset_is_present());
    // With no offset word in the record, _vbaseoff stays 0 and the name follows the type directly.
    EXPECT_EQ(f._vbaseoff, 0u);
    EXPECT_EQ(lpname_string(f._lpname, endOf(plain)), "fn");

    // Method list: a plain method (8 bytes), a pure introducing one (mprop 6, 12 bytes).
    Hex list = {0x03, 0x00, 0, 0, 0x01, 0x10, 0, 0,                       //
                0x1B, 0x00, 0, 0, 0x02, 0x10, 0, 0, 0x0C, 0, 0, 0,        //
                0x10, 0x00, 0, 0};                                         // cut entry
    // Each entry is a 2-byte attribute, 2 bytes the scanner steps over and a 4-byte type; mprop 4
    // and 6 add a 4-byte offset. 0x1B is access 3 with mprop 6, so the second entry takes 12
    // bytes. The third attribute, 0x10, is mprop 4 and asks for 12 bytes where only 4 remain.
    Scan_LF_MethodList ml(0x3131, list.data(), endOf(list));
    Member_Attribute a;
    // vt starts at 99, so the first entry shows that the scanner sets it to 0 when no offset is
    // present.
    uint32_t type = 0, vt = 99;
    ASSERT_TRUE(ml.get_next(a, type, vt));
    EXPECT_EQ(a.access(), 3u);
    EXPECT_EQ(type, 0x1001u);
    EXPECT_EQ(vt, 0u);
    ASSERT_TRUE(ml.get_next(a, type, vt));
    EXPECT_EQ(a.mprop(), 6u);
    EXPECT_EQ(type, 0x1002u);
    EXPECT_EQ(vt, 12u);
    // The cut entry fails rather than yielding a partial method, and a further call after the
    // failure keeps failing.
    EXPECT_FALSE(ml.get_next(a, type, vt));
    EXPECT_FALSE(ml.get_next(a, type, vt));
}

// Kind word 0x100B is S_GPROC32, which Scan_S_LProc32 also reads, recording the kind in _recType.
// Six 4-byte words, the 4-byte type 0x1007, a 4-byte offset, a 2-byte segment and a 1-byte flags
// field come before the name count: 37 bytes of fixed part with the kind.
TEST(Cv5Scanners, SymbolFieldsAtTheirOffsets) {
    // S_GPROC32 after its length: type, pParent, pEnd, pNext, length, debug start/end,
    // type, offset, segment, flags, name.
    Hex proc = {0x0B, 0x10, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0,
                6, 0, 0, 0, 7, 0x10, 0, 0, 8, 0, 0, 0, 2, 0, 0x40, 1, 'p'};
    Scan_S_LProc32 p(0x3930, proc.data(), endOf(proc));
    ASSERT_TRUE(p.fits());
    EXPECT_EQ(p._recType, CV5_S_GPROC32);
    EXPECT_EQ(std::vector<uint32_t>({p._pParent, p._pEnd, p._pNext, p._proc_length, p._debug_start, p._debug_end,
                                     p._proctype, p._offset}),
              std::vector<uint32_t>({1, 2, 3, 4, 5, 6, 0x1007, 8}));
    EXPECT_EQ(p._segment, 2u);
    EXPECT_EQ(p._flags, 0x40u);
    EXPECT_EQ(lpname_string(p._lpname, endOf(proc)), "p");

    // After the kind come four 4-byte words and a 2-byte segment, with one zero byte after them.
    Hex block = {0x07, 0x02, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0};
    Scan_S_Block32 b(0x3930, block.data(), endOf(block));
    ASSERT_TRUE(b.fits());
    EXPECT_EQ(std::vector<uint32_t>({b._pParent, b._pEnd, b._length, b._offset, b._segment}),
              std::vector<uint32_t>({1, 2, 3, 4, 5}));

    // The value is a numeric leaf, here LF_ULONG 0x00010000, so a constant too big for the direct
    // 2-byte form is read whole.
    Hex constant = {0x02, 0x10, 0x74, 0, 0, 0, 0x04, 0x80, 0x00, 0x00, 0x01, 0x00, 1, 'k'};
    Scan_S_Constant k(0x3930, constant.data(), endOf(constant));
    ASSERT_TRUE(k.fits());
    EXPECT_EQ(k._value, 0x10000u);
    EXPECT_EQ(lpname_string(k._lpname, endOf(constant)), "k");
}

TEST(Cv5Scanners, ShortRecordsYieldNothing) {
    // Each record cut one byte before its name ends (or inside its fixed fields).
    Hex proc(37, 0);
    // The 37 zero bytes, stamped with kind 0x100B, are the procedure's fixed part; the name count
    // 3 with only 'a' after it runs past the end. The same buffer then serves every other symbol
    // scanner, since only where its limit falls matters.
    proc[0] = 0x0B;
    proc[1] = 0x10;
    proc.push_back(3);
    proc.push_back('a');
    EXPECT_FALSE(Scan_S_LProc32(0x3930, proc.data(), endOf(proc)).fits());
    EXPECT_FALSE(Scan_S_LProc32(0x3930, proc.data(), proc.data() + 30).fits());
    EXPECT_FALSE(Scan_S_Block32(0x3930, proc.data(), proc.data() + 19).fits());
    EXPECT_FALSE(Scan_S_LData32(0x3930, proc.data(), proc.data() + 12).fits());
    EXPECT_FALSE(Scan_S_Udt(0x3930, proc.data(), proc.data() + 5).fits());
    EXPECT_FALSE(Scan_S_BPRel32(0x3930, proc.data(), proc.data() + 9).fits());
    EXPECT_FALSE(Scan_S_SSearch(0x3930, proc.data(), proc.data() + 7).fits());
    EXPECT_FALSE(Scan_S_Constant(0x3930, proc.data(), proc.data() + 7).fits());
    EXPECT_FALSE(Scan_S_Register(0x3930, proc.data(), proc.data() + 7).fits());

    // Leaves: cut short, each fails and leaves the cursor at the end.
    Hex body(40, 0);
    body[16] = 0x04;  // class length: LF_ULONG that runs past the cut
    body[17] = 0x80;
    // Each scanner is wrapped in a captureless lambda, which converts to this plain function
    // pointer. The cursor is passed by reference so the loop can see where a failed scan leaves
    // it.
    struct Leaf {
        const char* what;
        size_t cut;
        bool (*scan)(const Byte*&, const Byte*);
    };
    // Each cut is the length of the buffer handed to that scanner. The body is all zeros, so a
    // direct value reads as 0; only the class row (through bytes 16-17) and the array row (patched
    // below) meet an over-long numeric leaf.
    const Leaf leaves[] = {
        {"modifier", 5, [](const Byte*& c, const Byte* e) { return Scan_LF_Modifier(0, c, e).fits(); }},
        {"pointer", 7, [](const Byte*& c, const Byte* e) { return Scan_LF_Pointer(0, c, e).fits(); }},
        {"array", 9, [](const Byte*& c, const Byte* e) { return Scan_LF_Array(0, c, e).fits(); }},
        {"class", 20, [](const Byte*& c, const Byte* e) { return Scan_LF_Class(0, c, e).fits(); }},
        {"union", 9, [](const Byte*& c, const Byte* e) { return Scan_LF_Union(0, c, e).fits(); }},
        {"enum", 12, [](const Byte*& c, const Byte* e) { return Scan_LF_Enumeration(0, c, e).fits(); }},
        {"procedure", 11, [](const Byte*& c, const Byte* e) { return Scan_LF_Procedure(0, c, e).fits(); }},
        {"mfunction", 23, [](const Byte*& c, const Byte* e) { return Scan_LF_MFunction(0, c, e).fits(); }},
        {"bitfield", 5, [](const Byte*& c, const Byte* e) { return Scan_LF_BitField(0, c, e).fits(); }},
        {"bclass", 7, [](const Byte*& c, const Byte* e) { return Scan_LF_BClass(0, c, e).fits(); }},
        {"member", 8, [](const Byte*& c, const Byte* e) { return Scan_LF_Member(0, c, e).fits(); }},
        {"stmember", 6, [](const Byte*& c, const Byte* e) { return Scan_LF_StaticMember(0, c, e).fits(); }},
        {"method", 6, [](const Byte*& c, const Byte* e) { return Scan_LF_Method(0, c, e).fits(); }},
        {"nesttype", 6, [](const Byte*& c, const Byte* e) { return Scan_LF_NestedType(0, c, e).fits(); }},
        {"vfunctab", 5, [](const Byte*& c, const Byte* e) { return Scan_LF_VFuncTab(0, c, e).fits(); }},
        {"onemethod", 6, [](const Byte*& c, const Byte* e) { return Scan_LF_OneMethod(0, c, e).fits(); }},
        {"enumerate", 4, [](const Byte*& c, const Byte* e) { return Scan_LF_Enumerate(0, c, e).fits(); }},
    };
    for (const Leaf& l : leaves) {
        SCOPED_TRACE(l.what);
        Hex h(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(l.cut));
        // The array's zero bytes would read as a direct length of 0, so bytes 8-9 become the
        // LF_ULONG code 0x8004 with no value bytes after it.
        if (std::string(l.what) == "array") {  // length leaf cut
            h[8] = 0x04;
            h.push_back(0x80);
        }
        const Byte* c = h.data();
        EXPECT_FALSE(l.scan(c, endOf(h)));
        if (std::string(l.what) != "pointer" && std::string(l.what) != "mfunction") {
            EXPECT_EQ(c, endOf(h));  // those two leave the cursor where it was
        }
    }
    // An argument list whose count runs past the end.
    Hex args = {2, 0, 0, 0, 0x74, 0, 0, 0};
    const Byte* c = args.data();
    // The count word 2 asks for two 4-byte indices, but only one follows.
    EXPECT_FALSE(Scan_LF_ArgList(0, c, endOf(args)).fits());
    args.insert(args.end(), {0x75, 0, 0, 0});
    c = args.data();
    Scan_LF_ArgList ok(0, c, endOf(args));
    ASSERT_TRUE(ok.fits());
    // get_index counts from 0, so 1 is the second index; 2 lies past the count and yields 0.
    EXPECT_EQ(ok.get_index(1), 0x75u);
    EXPECT_EQ(ok.get_index(2), 0u);
}
