// Every HLL type record code, written by the HLL writer at every level,
// decoded into its normalised entry: one table of records (the first at
// index 512), each with the entry it must give.
#include <gtest/gtest.h>

#include <functional>

#include "hll/hll_unit.hpp"

using namespace testsupport;
using testsupport::hll::Fields;

namespace {

// One type record: it is written with code and the payload from fields, and must read back at its
// index as node, or as no entry at all when node is -1, in which case check is null.
struct Type_Kind {
    const char* what;
    uint8_t code;
    std::function<Fields(unsigned level)> fields;
    int node;  // -1: no entry
    std::function<void(const TYPE_ENTRY* e)> check;
};

// Reinterprets a generic type entry as the given node struct; only valid after NodeType has been
// checked.
template <class Entry>
const Entry& as(const TYPE_ENTRY* e) {
    return *reinterpret_cast<const Entry*>(e);
}

// Indices below 512 have no Table and those from 512 up have one, the same rule as in the symbol
// test.
void expect_type(const TYPE_INDEX& t, uint32_t index) {
    EXPECT_EQ(t.Index, index);
    EXPECT_EQ(t.Table != nullptr, index >= 512);
}

template <class Item>
std::vector<const Item*> items(const TYPE_ENTRY* e) {
    std::vector<const Item*> out;
    // Follows the list's Next chain from its first item, cast to the row's item type; the cap of
    // 10 stops a chain that loops back on itself, and the rows' size asserts then fail.
    for (auto* i = static_cast<const Item*>(as<TN_LIST>(e).Next); i && out.size() < 10; i = i->Next) out.push_back(i);
    return out;
}

// Index 512 + row.
enum : uint32_t { kClass = 512, kObjectModelClass = 513 };

// Row n is written as the n-th record and read at index 512 + n: kClass is the class row at 512
// and kObjectModelClass the object-model class row at 513, so these two rows must stay first.
const std::vector<Type_Kind>& kinds() {
    static const std::vector<Type_Kind> table = {
        {"class", 0x40, [](unsigned l) { return Fields(l).u8(1).u32(8).u16(2).index(0x2FF).fidEncName("_C"); },
         TN_NODE_CLASS,
         [](const TYPE_ENTRY* e) {
             // A plain class must leave the object-model fields empty: SizeOfZORClass 0 and
             // XOMClassName "".
             const auto& c = as<TN_CLASS>(e);
             EXPECT_EQ(c.Flags, 1u);
             EXPECT_EQ(c.SizeOfClass, 8u);
             EXPECT_EQ(c.SizeOfZORClass, 0u);
             EXPECT_EQ(c.NumItems, 2u);
             expect_type(c.ItemListIndex, 0x2FF);
             EXPECT_STREQ(c.Name, "_C");
             EXPECT_STREQ(c.DemangledName, "N::C");
             EXPECT_STREQ(c.XOMClassName, "");
         }},
        {"object-model class", 0x40,
         [](unsigned l) {
             // Extends the plain class payload with two u16 values and a second name; the flag
             // byte 2 reads back as 6, and the size 16 lands in SizeOfZORClass, not SizeOfClass.
             return Fields(l).u8(2).u32(16).u16(0).index(0).fidEncName("_D").u16(1).u16(2).fidEncName("X");
         },
         TN_NODE_CLASS,
         [](const TYPE_ENTRY* e) {
             const auto& c = as<TN_CLASS>(e);
             EXPECT_EQ(c.Flags, 6u);
             EXPECT_EQ(c.SizeOfZORClass, 16u);
             EXPECT_EQ(c.XOM_Major, 1u);
             EXPECT_EQ(c.XOM_Minor, 2u);
             EXPECT_STREQ(c.XOMClassName, "X");
         }},
        {"base class", 0x41, [](unsigned l) { return Fields(l).u8(1).u8(2).index(0x74).span(16); }, TN_NODE_BASECLASS,
         [](const TYPE_ENTRY* e) {
             // OffsetSign is 1 for the non-negative span 16; the next row's base class of the
             // object-model class at 513 turns its written flag 1 into Flags 2.
             const auto& b = as<TN_BASECLASS>(e);
             EXPECT_EQ(b.Flags, 1u);
             EXPECT_EQ(b.Protection, 2u);
             expect_type(b.TypeIndex, 0x74);
             EXPECT_EQ(b.Offset, 16u);
             EXPECT_EQ(b.OffsetSign, 1);
         }},
        {"base class of an object-model class", 0x41,
         [](unsigned l) { return Fields(l).u8(1).u8(0).index(kObjectModelClass).span(0); }, TN_NODE_BASECLASS,
         [](const TYPE_ENTRY* e) { EXPECT_EQ(as<TN_BASECLASS>(e).Flags, 2u); }},
        {"friend", 0x42, [](unsigned l) { return Fields(l).u8(1).index(0x300).fidEncName("_fr"); }, TN_NODE_FRIEND,
         [](const TYPE_ENTRY* e) {
             const auto& f = as<TN_FRIEND>(e);
             EXPECT_EQ(f.Flags, 1u);
             expect_type(f.TypeIndex, 0x300);
             EXPECT_STREQ(f.MangledName, "_fr");
             // The friend's name is split like the symbols: "_fr" gives demangled "N::fr" and
             // plain name "fr".
             EXPECT_STREQ(f.DemangledName, "N::fr");
             EXPECT_STREQ(f.Name, "fr");
         }},
        {"class-def", 0x43, [](unsigned l) { return Fields(l).u8(0).u8(1).index(kObjectModelClass).index(kClass); },
         TN_NODE_CLASSDEF,
         [](const TYPE_ENTRY* e) {
             const auto& d = as<TN_CLASSDEF>(e);
             EXPECT_EQ(d.Protection, 1u);
             expect_type(d.TypeIndex, kObjectModelClass);
             expect_type(d.DefClassIndex, kClass);
             // The qualified name joins the defining class kClass ("N::C") and the object-model
             // class it refers to ("N::D") with "::".
             EXPECT_STREQ(d.pQualifiedName, "N::C::N::D");
         }},
        {"member function", 0x45,
         [](unsigned l) { return Fields(l).u8(0x1C).u8(2).u8(1).index(0x301).span(5).fidEncName("_mf"); },
         TN_NODE_MEMBERFUNCTION,
         [](const TYPE_ENTRY* e) {
             const auto& m = as<TN_MEMBERFUNCTION>(e);
             EXPECT_EQ(m.Flags, 0x1Cu);
             EXPECT_EQ(m.Protection, 2u);
             EXPECT_EQ(m.FunctionType, 1u);
             expect_type(m.TypeIndex, 0x301);
             // VirtualNum comes from the span written after the type index; the next row writes no
             // span and gets 0.
             EXPECT_EQ(m.VirtualNum, 5u);
             EXPECT_STREQ(m.MangledName, "_mf");
             EXPECT_STREQ(m.DemangledName, "N::mf");
             EXPECT_STREQ(m.Name, "mf");
         }},
        {"member function of a name that does not demangle", 0x45,
         [](unsigned l) { return Fields(l).u8(0).u8(0).u8(0).index(0x301).fidEncName("plain"); },
         TN_NODE_MEMBERFUNCTION,
         [](const TYPE_ENTRY* e) {
             const auto& m = as<TN_MEMBERFUNCTION>(e);
             EXPECT_EQ(m.VirtualNum, 0u);
             EXPECT_STREQ(m.DemangledName, "plain");  // kept, as class names are
             // When the name does not demangle, the demangled form keeps the raw text and Name is
             // empty.
             EXPECT_STREQ(m.Name, "");
         }},
        {"class member", 0x46,
         [](unsigned l) { return Fields(l).u8(0x21).u8(0).index(0x74).span(-4).fidEncName("ss").fidEncName("cm"); },
         TN_NODE_CLASSMEMBER,
         [](const TYPE_ENTRY* e) {
             const auto& m = as<TN_CLASSMEMBER>(e);
             EXPECT_EQ(m.Flags, 0x21u);
             EXPECT_EQ(m.Protection, 0u);
             expect_type(m.TypeIndex, 0x74);
             // The span -4 is stored in an unsigned Offset, so it is cast back here; OffsetSign 0
             // marks it negative.
             EXPECT_EQ(static_cast<int32_t>(m.Offset), -4);
             EXPECT_EQ(m.OffsetSign, 0);
             EXPECT_STREQ(m.SSName, "ss");
             EXPECT_STREQ(m.Name, "cm");
         }},
        {"reference", 0x48, [](unsigned l) { return Fields(l).u8(0).index(0x302); }, TN_NODE_REFERENCE,
         [](const TYPE_ENTRY* e) { expect_type(as<TN_REFERENCE>(e).TypeIndex, 0x302); }},
        {"member pointer", 0x49, [](unsigned l) { return Fields(l).u8(0x0F).index(0x74).index(kClass).index(0x75); },
         TN_NODE_MEMBERPOINTER,
         [](const TYPE_ENTRY* e) {
             const auto& p = as<TN_MEMBERPOINTER>(e);
             EXPECT_EQ(p.Flags, 0x0Fu);
             expect_type(p.ChildTypeIndex, 0x74);
             expect_type(p.ClassTypeIndex, kClass);
             expect_type(p.RepTypeIndex, 0x75);
         }},
        {"scalar", 0x51, [](unsigned l) { return Fields(l).u8(5).index(0x74).u8(7).u8(0x7E); }, TN_NODE_SCALAR,
         [](const TYPE_ENTRY* e) {
             const auto& s = as<TN_SCALAR>(e);
             EXPECT_EQ(s.Flags, 5u);
             expect_type(s.TypeIndex, 0x74);
             EXPECT_EQ(s.Precision, 7u);
             // The scale byte 0x7E must read back as ScaleFactor -2.
             EXPECT_EQ(s.ScaleFactor, -2);
         }},
        {"set", 0x52, [](unsigned l) { return Fields(l).u8(0).index(0x303).fidByteName("set"); }, TN_NODE_SET,
         [](const TYPE_ENTRY* e) {
             expect_type(as<TN_SET>(e).TypeIndex, 0x303);
             EXPECT_STREQ(as<TN_SET>(e).Name, "set");
         }},
        {"procedure", 0x53, [](unsigned l) { return Fields(l).u8(5).u16(2).u16(3).fidIndex(0x74).fidIndex(0x304); },
         TN_NODE_PROCEDURE,
         [](const TYPE_ENTRY* e) {
             // The procedure, second form and third form codes share the TN_PROCEDURE layout but
             // must give three different node types.
             const auto& p = as<TN_PROCEDURE>(e);
             EXPECT_EQ(p.Flags, 5u);
             EXPECT_EQ(p.ParmCount, 2u);
             EXPECT_EQ(p.MaxParmCount, 3u);
             expect_type(p.TypeIndex, 0x74);
             expect_type(p.TypeListIndex, 0x304);
         }},
        {"procedure, second form", 0x54,
         [](unsigned l) { return Fields(l).u8(1).u16(0).u16(0).fidIndex(3).fidIndex(0); }, TN_NODE_PROCEDURE_2,
         [](const TYPE_ENTRY* e) { EXPECT_EQ(as<TN_PROCEDURE>(e).Flags, 1u); }},
        {"procedure, third form", 0x75,
         [](unsigned l) { return Fields(l).u8(2).u16(1).u16(1).fidIndex(3).fidIndex(0x305); }, TN_NODE_PROCEDURE_3,
         [](const TYPE_ENTRY* e) {
             EXPECT_EQ(as<TN_PROCEDURE>(e).Flags, 2u);
             expect_type(as<TN_PROCEDURE>(e).TypeListIndex, 0x305);
         }},
        {"area", 0x55, [](unsigned l) { return Fields(l).u8(0).span(100); }, TN_NODE_AREA,
         [](const TYPE_ENTRY* e) {
             // Area type 0 with a span of 100; the following rows show that type 2 without a span
             // gives size 0, and type 1 gives no entry.
             EXPECT_EQ(as<TN_AREA>(e).AreaType, 0u);
             EXPECT_EQ(as<TN_AREA>(e).SizeOfArea, 100u);
             EXPECT_EQ(as<TN_AREA>(e).SizeSign, 1);
         }},
        {"area of no size", 0x55, [](unsigned l) { return Fields(l).u8(2); }, TN_NODE_AREA,
         [](const TYPE_ENTRY* e) {
             EXPECT_EQ(as<TN_AREA>(e).AreaType, 2u);
             EXPECT_EQ(as<TN_AREA>(e).SizeOfArea, 0u);
         }},
        {"area of another kind", 0x55, [](unsigned l) { return Fields(l).u8(1); }, -1, nullptr},
        {"logical", 0x56, [](unsigned l) { return Fields(l).u8(2); }, TN_NODE_LOGICAL,
         [](const TYPE_ENTRY* e) { EXPECT_EQ(as<TN_LOGICAL>(e).LogicalType, 7u); }},
        {"logical of another kind", 0x56, [](unsigned l) { return Fields(l).u8(3); }, -1, nullptr},
        {"stack", 0x57, [](unsigned l) { return Fields(l).u8(0).u32(64).fidByteName("stk"); }, TN_NODE_STACK,
         [](const TYPE_ENTRY* e) {
             // The stack's size is a fixed u32 and its name is the one-byte-length form.
             EXPECT_EQ(as<TN_STACK>(e).SizeOfStack, 64u);
             EXPECT_STREQ(as<TN_STACK>(e).Name, "stk");
         }},
        {"macro", 0x59, [](unsigned l) { return Fields(l).u8(0); }, -1, nullptr},
        {"bit string", 0x5C, [](unsigned l) { return Fields(l).u8(3).u8(2).span(9); }, TN_NODE_BITSTRING,
         [](const TYPE_ENTRY* e) {
             const auto& b = as<TN_BITSTRING>(e);
             EXPECT_EQ(b.Flags, 3u);
             // The second byte becomes Offset and the span becomes the size, with SizeSign 1 for
             // 9.
             EXPECT_EQ(b.Offset, 2u);
             EXPECT_EQ(b.SizeOfBitstring, 9u);
             EXPECT_EQ(b.SizeSign, 1);
         }},
        {"bit string of no size", 0x5C, [](unsigned l) { return Fields(l).u8(0x10); }, TN_NODE_BITSTRING,
         [](const TYPE_ENTRY* e) {
             EXPECT_EQ(as<TN_BITSTRING>(e).Flags, 0x10u);
             // Flag 0x10 with no span gives size 0 instead of failing.
             EXPECT_EQ(as<TN_BITSTRING>(e).SizeOfBitstring, 0u);
         }},
        {"user type", 0x5D, [](unsigned l) { return Fields(l).u8(0).fidIndex(0x74).fidName("ud"); }, TN_NODE_USERDEF,
         [](const TYPE_ENTRY* e) {
             // The user type is its referenced type plus a name.
             expect_type(as<TN_USERDEF>(e).TypeIndex, 0x74);
             EXPECT_STREQ(as<TN_USERDEF>(e).Name, "ud");
         }},
        {"character string", 0x60, [](unsigned l) { return Fields(l).u8(4).span(20); }, TN_NODE_CHARSTRING,
         [](const TYPE_ENTRY* e) {
             EXPECT_EQ(as<TN_CHARSTRING>(e).CharstringType, 4u);
             // Type byte 4 with a span of 20.
             EXPECT_EQ(as<TN_CHARSTRING>(e).SizeOfCharstring, 20u);
         }},
        {"character string of no size", 0x60, [](unsigned l) { return Fields(l).u8(2); }, TN_NODE_CHARSTRING,
         [](const TYPE_ENTRY* e) { EXPECT_EQ(as<TN_CHARSTRING>(e).CharstringType, 2u); }},
        {"picture", 0x61, [](unsigned l) { return Fields(l).u8(0).span(3).u8('9').u8('(').u8('3'); }, TN_NODE_PICTURE,
         [](const TYPE_ENTRY* e) {
             EXPECT_EQ(as<TN_PICTURE>(e).PictureStrLen, 3u);
             // PictureString is compared over exactly PictureStrLen bytes, as the check does not
             // rely on a terminator.
             EXPECT_EQ(std::string(as<TN_PICTURE>(e).PictureString, 3), "9(3");
         }},
        {"graphic", 0x62, [](unsigned l) { return Fields(l).u8(0).span(6); }, TN_NODE_GRAPHIC,
         [](const TYPE_ENTRY* e) {
             EXPECT_EQ(as<TN_GRAPHIC>(e).GraphicType, 0u);
             EXPECT_EQ(as<TN_GRAPHIC>(e).SizeOfGraphic, 6u);
         }},
        {"graphic whose size fails", 0x62, [](unsigned l) { return Fields(l).u8(1).u8(0x99); }, TN_NODE_GRAPHIC,
         [](const TYPE_ENTRY* e) {
             EXPECT_EQ(as<TN_GRAPHIC>(e).GraphicType, 1u);
             // The byte 0x99 is not a valid span, so the size reads as 0xFFFFFFFF with SizeSign 1,
             // and the entry is still made.
             EXPECT_EQ(as<TN_GRAPHIC>(e).SizeOfGraphic, 0xFFFFFFFFu);
             EXPECT_EQ(as<TN_GRAPHIC>(e).SizeSign, 1);
         }},
        {"entry", 0x65, [](unsigned l) { return Fields(l).u8(3); }, TN_NODE_ENTRY,
         [](const TYPE_ENTRY* e) { EXPECT_EQ(as<TN_CODELABEL>(e).Flags, 3u); }},
        {"file", 0x67, [](unsigned l) { return Fields(l).u8(0); }, TN_NODE_FILE, [](const TYPE_ENTRY*) {}},
        {"subrange", 0x6F, [](unsigned l) { return Fields(l).u8(0).index(0x74).span(-1).span(10).fidByteName("sr"); },
         TN_NODE_SUBRANGE,
         [](const TYPE_ENTRY* e) {
             const auto& s = as<TN_SUBRANGE>(e);
             expect_type(s.TypeIndex, 0x74);
             // The span -1 reads back as 0xFFFFFFFF with StartValSign 0, while 10 gives EndValSign
             // 1.
             EXPECT_EQ(s.StartValue, 0xFFFFFFFFu);
             EXPECT_EQ(s.StartValSign, 0);
             EXPECT_EQ(s.EndValue, 10u);
             EXPECT_EQ(s.EndValSign, 1);
             EXPECT_STREQ(s.Name, "sr");
         }},
        {"code label", 0x72, [](unsigned l) { return Fields(l).u8(1); }, TN_NODE_CODELABEL,
         [](const TYPE_ENTRY* e) { EXPECT_EQ(as<TN_CODELABEL>(e).Flags, 1u); }},
        {"array", 0x78,
         [](unsigned l) { return Fields(l).u8(0x0F).u32(40).fidIndex(0x306).fidIndex(0x74).fidName("arr"); },
         TN_NODE_ARRAY,
         [](const TYPE_ENTRY* e) {
             // Worked example for the flag rule: 0x0F (binary 01111) becomes 0x17 (binary 10111).
             const auto& a = as<TN_ARRAY>(e);
             EXPECT_EQ(a.Flags, 0x17u);  // bit 3 goes to bit 4
             EXPECT_EQ(a.SizeOfArray, 40u);
             expect_type(a.BoundIndex, 0x306);
             expect_type(a.TypeIndex, 0x74);
             EXPECT_STREQ(a.Name, "arr");
         }},
        {"structure", 0x79,
         [](unsigned l) { return Fields(l).u8(1).u32(12).u16(3).fidIndex(0x307).fidIndex(0x308).fidName("st"); },
         TN_NODE_STRUCTURE,
         [](const TYPE_ENTRY* e) {
             // The structure's field count comes from the u16; its type and name lists are given
             // as separate indices.
             const auto& s = as<TN_STRUCTURE>(e);
             EXPECT_EQ(s.Flags, 1u);
             EXPECT_EQ(s.SizeOfStructure, 12u);
             EXPECT_EQ(s.NumFields, 3u);
             expect_type(s.TypeListIndex, 0x307);
             expect_type(s.NameListIndex, 0x308);
             EXPECT_STREQ(s.Name, "st");
         }},
        {"pointer", 0x7A, [](unsigned l) { return Fields(l).u8(3).fidIndex(0x74).fidName("ptr"); }, TN_NODE_POINTER,
         [](const TYPE_ENTRY* e) {
             // The flag byte passes through unchanged as 3.
             EXPECT_EQ(as<TN_POINTER>(e).Flags, 3u);
             expect_type(as<TN_POINTER>(e).TypeIndex, 0x74);
             EXPECT_STREQ(as<TN_POINTER>(e).Name, "ptr");
         }},
        {"enumeration", 0x7B,
         [](unsigned l) { return Fields(l).u8(0).fidIndex(0x74).fidIndex(0x309).span(0).span(-2).fidName("en"); },
         TN_NODE_ENUM,
         [](const TYPE_ENTRY* e) {
             // Both bounds are spans with their own signs: 0 gives StartNdxSign 1 and -2 gives
             // EndNdxSign 0.
             const auto& n = as<TN_ENUM>(e);
             expect_type(n.TypeIndex, 0x74);
             expect_type(n.NameAtIndex, 0x309);
             EXPECT_EQ(n.StartIndex, 0u);
             EXPECT_EQ(n.StartNdxSign, 1);
             EXPECT_EQ(static_cast<int32_t>(n.EndIndex), -2);
             EXPECT_EQ(n.EndNdxSign, 0);
             EXPECT_STREQ(n.Name, "en");
         }},
        {"using declaration", 0x7C, [](unsigned l) { return Fields(l).u8(0).u8(1).index(kClass).fidEncName("use"); },
         TN_NODE_USING_DECLARATION,
         [](const TYPE_ENTRY* e) {
             // The protection is the second byte; the first byte, 0, is not checked.
             EXPECT_EQ(as<TN_USING_DECLARATION>(e).Protection, 1u);
             expect_type(as<TN_USING_DECLARATION>(e).BaseClass, kClass);
             EXPECT_STREQ(as<TN_USING_DECLARATION>(e).Name, "use");
         }},
        {"type list", 0x7F, [](unsigned l) { return Fields(l).u8(1).fidIndex(kClass).fidIndex(0x74); }, TN_NODE_LIST,
         [](const TYPE_ENTRY* e) {
             // The first byte picks the list kind: 1 gives types, 2 names, 3 indices, 4
             // parameters, and 5 gives no entry.
             EXPECT_EQ(as<TN_LIST>(e).ListType, TN_LIST_TYPES);
             auto list = items<TN_TYPELIST>(e);
             ASSERT_EQ(list.size(), 2u);
             expect_type(list[0]->TypeIndex, kClass);
             expect_type(list[1]->TypeIndex, 0x74);
         }},
        {"name list", 0x7F, [](unsigned l) { return Fields(l).u8(2).fidName("a").span(5).fidName("b").span(-1); },
         TN_NODE_LIST,
         [](const TYPE_ENTRY* e) {
             EXPECT_EQ(as<TN_LIST>(e).ListType, TN_LIST_NAMES);
             // Each name is followed by its offset span; the span -1 sets OffsetSign 0 for "b".
             auto list = items<TN_NAMELIST>(e);
             ASSERT_EQ(list.size(), 2u);
             EXPECT_STREQ(list[0]->Name, "a");
             EXPECT_EQ(list[0]->Offset, 5u);
             EXPECT_STREQ(list[1]->Name, "b");
             EXPECT_EQ(list[1]->OffsetSign, 0);
         }},
        {"index list", 0x7F, [](unsigned l) { return Fields(l).u8(3).fidName("i").span(256); }, TN_NODE_LIST,
         [](const TYPE_ENTRY* e) {
             EXPECT_EQ(as<TN_LIST>(e).ListType, TN_LIST_INDICES);
             auto list = items<TN_INDEXLIST>(e);
             ASSERT_EQ(list.size(), 1u);
             EXPECT_STREQ(list[0]->Name, "i");
             // The element index comes from the span 256, which is larger than one byte.
             EXPECT_EQ(list[0]->ElementIndex, 256u);
         }},
        {"parameter list", 0x7F, [](unsigned l) { return Fields(l).u8(4).u8(3).fidIndex(0x74).u8(0).fidIndex(kClass); },
         TN_NODE_LIST,
         [](const TYPE_ENTRY* e) {
             // Each parameter is a flag byte followed by its type index.
             EXPECT_EQ(as<TN_LIST>(e).ListType, TN_LIST_PARAMETERS);
             auto list = items<TN_PARMLIST>(e);
             ASSERT_EQ(list.size(), 2u);
             EXPECT_EQ(list[0]->Flags, 3u);
             expect_type(list[0]->TypeIndex, 0x74);
             EXPECT_EQ(list[1]->Flags, 0u);
             expect_type(list[1]->TypeIndex, kClass);
         }},
        {"list of another kind", 0x7F, [](unsigned l) { return Fields(l).u8(5); }, -1, nullptr},
        {"unknown code", 0x70, [](unsigned l) { return Fields(l).u8(0); }, -1, nullptr},
    };
    return table;
}

}  // namespace

using HllTypeKinds = HllUnitTest;

TEST_F(HllTypeKinds, EveryRecordCodeGivesItsEntry) {
    // Demangling is needed for the class, friend, class-def and member function rows.
    HllTestDemangler demangler;
    List<const CUL_Demangler*> demanglers;
    demanglers.append(&demangler);
    for (unsigned level = 1; level <= 6; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        HllUnitData d;
        // The same fixed three-byte symbol stream at every level; only the type records change.
        d.symbols = {2, 0x40, 2};
        for (const Type_Kind& k : kinds()) {
            // Each payload is wrapped by typeRecord for its level and code, and the records are
            // appended in table order, which sets their indices.
            Bytes r = hll::typeRecord(level, k.code, k.fields(level).b);
            d.types.insert(d.types.end(), r.begin(), r.end());
        }
        HLL_Object_Module_Reader* omr = reader(level, d, &demanglers);
        ASSERT_NE(omr, nullptr);
        uint32_t index = 512;
        for (const Type_Kind& k : kinds()) {
            SCOPED_TRACE(k.what);
            // The index advances for every row, including those that must give no entry, so a
            // skipped record must not shift the indices of the rows after it.
            const TYPE_ENTRY* e = type(omr, index++);
            if (k.node < 0) {
                // Unsupported codes and kinds leave their index empty rather than failing the
                // read.
                EXPECT_EQ(e, nullptr);
                continue;
            }
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->NodeType, static_cast<uint32_t>(k.node));
            k.check(e);
        }
        // No entry may exist one past the last row.
        EXPECT_EQ(type(omr, index), nullptr);
    }
}
