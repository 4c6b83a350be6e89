// Every CodeView type leaf the reader translates, written by the NB09 writer
// as the global types of an image, read through CV5_Object_Module_Reader
// into its normalised entry: one table of records (index 0x1000 + row).
#include <gtest/gtest.h>

#include <functional>

#include "cv5_image.hpp"
#include "mirlib/omr_entries.hpp"

using namespace testsupport;

namespace {

// One row of the table: the leaf kind, its field bytes as written, the node type the entry must
// have and a check run on that entry. Node -1 means no entry is built at that index, and check is
// then null.
struct Leaf_Kind {
    const char* what;
    uint16_t leaf;
    Bytes fields;
    int node;  // -1: no entry
    std::function<void(const TYPE_ENTRY* e, CV5_Object_Module_Reader& r)> check;
};

// Views a generic entry as a concrete node struct. The cast checks nothing, so the node type must
// already be known to match.
template <class Entry>
const Entry& as(const TYPE_ENTRY* e) {
    return *reinterpret_cast<const Entry*>(e);
}

// Primitive 0x74 (a 4-byte integer) and 0x75 (its unsigned form) in the model's codes.
constexpr uint32_t kInt4 = 0x82, kUInt4 = 0x86;

// The entry must point at a type table exactly when the index is 0x1000 or more, and at none for
// primitive indices below it.
void expect_type(const TYPE_INDEX& t, uint32_t index) {
    EXPECT_EQ(t.Index, index);
    EXPECT_EQ(t.Table != nullptr, index >= 0x1000);
}

// Follows Next from the list head, treating each node as Item. The walk stops at 10 nodes so a
// looping chain still ends, and callers compare the size with the count they expect.
template <class Item>
std::vector<const Item*> items(const TYPE_ENTRY* e) {
    std::vector<const Item*> out;
    for (auto* i = static_cast<const Item*>(as<TN_LIST>(e).Next); i && out.size() < 10; i = i->Next) out.push_back(i);
    return out;
}

// Asks the reader for the type at an index; a null result, as for the method list, means no
// normalised entry exists.
const TYPE_ENTRY* entry(CV5_Object_Module_Reader& r, uint32_t index) {
    const RDR_Debug_Type* t = r.type_entry(index);
    return t ? static_cast<const TYPE_ENTRY*>(t->type_entry()) : nullptr;
}

// These are the indices the rows of kinds() get by position: row 0 is 0x1000, row 6 the argument
// list and row 17 the class. Adding or moving a row shifts them, and the rows refer to each other
// through these names.
enum : uint32_t {
    kModifier = 0x1000,
    kArgs = 0x1006,
    kEnumerators = 0x1009,
    kMembers = 0x100B,
    kStructure = 0x100C,
    kUnion = 0x100E,
    kMethod = 0x100F,
    kClassFields = 0x1010,
    kClass = 0x1011,
};

// The field lists are built first so their bytes can go into rows. The class fields refer back by
// index to the packed structure, the member function and the union.
std::vector<Leaf_Kind> kinds() {
    CvFieldList enumerators;
    // 0x9000 is at or above 0x8000, so it cannot be a direct 2-byte value. The enumerators row
    // checks that it still arrives as 0x9000 with sign 0.
    enumerators.enumerate(3, 0, "zero").enumerate(3, 0x9000, "big");
    CvFieldList members;
    members.member(3, 0x74, 0, "x").member(1, 0x74, 4, "y");
    CvFieldList class_fields;
    // Attributes 3 and 2 here reappear as protections 2 and 1 in the class row's check.
    class_fields.baseClass(3, kStructure, 0).member(2, 0x74, 4, "m").oneMethod(3, kMethod, "f").nestedType(kUnion, "U");
    return {
        {"modifier", kLfModifier, cvModifier(0x74, 1), TN_NODE_USERDEF,
         [](const TYPE_ENTRY* e, CV5_Object_Module_Reader&) {
             // No modifier node is kept: the entry is a nameless user definition of the modified
             // type, with primitive 0x74 mapped to kInt4.
             expect_type(as<TN_USERDEF>(e).TypeIndex, kInt4);
             EXPECT_EQ(as<TN_USERDEF>(e).Name, nullptr);
         }},
        {"near pointer", kLfPointer, cvPointer(kModifier, 10), TN_NODE_POINTER,
         [](const TYPE_ENTRY* e, CV5_Object_Module_Reader&) {
             // Pointer type 10 maps to Flags 1, type 11 to 3 and type 1 to 2. The based type 8
             // maps to 0 and keeps its base name in Name.
             EXPECT_EQ(as<TN_POINTER>(e).Flags, 1u);
             expect_type(as<TN_POINTER>(e).TypeIndex, kModifier);
             EXPECT_EQ(as<TN_POINTER>(e).Name, nullptr);
         }},
        {"pointer of type 11", kLfPointer, cvPointer(0x74, 11), TN_NODE_POINTER,
         [](const TYPE_ENTRY* e, CV5_Object_Module_Reader&) { EXPECT_EQ(as<TN_POINTER>(e).Flags, 3u); }},
        {"pointer of type 1", kLfPointer, cvPointer(0x74, 1), TN_NODE_POINTER,
         [](const TYPE_ENTRY* e, CV5_Object_Module_Reader&) { EXPECT_EQ(as<TN_POINTER>(e).Flags, 2u); }},
        {"based pointer", kLfPointer, cvPointer(0x74, 8, std::string("bp")), TN_NODE_POINTER,
         [](const TYPE_ENTRY* e, CV5_Object_Module_Reader&) {
             EXPECT_EQ(as<TN_POINTER>(e).Flags, 0u);
             EXPECT_STREQ(as<TN_POINTER>(e).Name, "bp");
         }},
        {"array", kLfArray, cvArray(0x74, 0x75, 40, "arr"), TN_NODE_ARRAY,
         [](const TYPE_ENTRY* e, CV5_Object_Module_Reader&) {
             const auto& a = as<TN_ARRAY>(e);
             // The element and index types both map from primitives; the written length 40 and the
             // name pass through unchanged.
             EXPECT_EQ(a.Flags, 0u);
             expect_type(a.TypeIndex, kInt4);
             expect_type(a.BoundIndex, kUInt4);
             EXPECT_EQ(a.SizeOfArray, 40u);
             EXPECT_STREQ(a.Name, "arr");
         }},
        {"argument list", kLfArgList, cvArgList({0x74, kModifier}), TN_NODE_LIST,
         [](const TYPE_ENTRY* e, CV5_Object_Module_Reader&) {
             // An argument list becomes a TN_LIST of kind TN_LIST_PARAMETERS. Each item keeps its
             // own index, so kModifier keeps its table while 0x74 becomes kInt4.
             EXPECT_EQ(as<TN_LIST>(e).ListType, TN_LIST_PARAMETERS);
             auto list = items<TN_PARMLIST>(e);
             ASSERT_EQ(list.size(), 2u);
             EXPECT_EQ(list[0]->Flags, 0u);
             expect_type(list[0]->TypeIndex, kInt4);
             expect_type(list[1]->TypeIndex, kModifier);
         }},
        {"procedure, near C", kLfProcedure, cvProcedure(0x74, 0, 2, kArgs), TN_NODE_PROCEDURE_3,
         [](const TYPE_ENTRY* e, CV5_Object_Module_Reader&) {
             const auto& p = as<TN_PROCEDURE>(e);
             // Calling convention 0 gives Flags 0x7 and convention 7 gives 0xD. The argument count
             // 2 fills both ParmCount and MaxParmCount.
             EXPECT_EQ(p.Flags, 0x7u);
             EXPECT_EQ(p.ParmCount, 2u);
             EXPECT_EQ(p.MaxParmCount, 2u);
             expect_type(p.TypeIndex, kInt4);
             expect_type(p.TypeListIndex, kArgs);
         }},
        {"procedure, calling convention 7", kLfProcedure, cvProcedure(0x74, 7, 2, kArgs), TN_NODE_PROCEDURE_3,
         [](const TYPE_ENTRY* e, CV5_Object_Module_Reader&) { EXPECT_EQ(as<TN_PROCEDURE>(e).Flags, 0xDu); }},
        {"enumerators", kLfFieldList, enumerators.bytes(), TN_NODE_LIST,
         [](const TYPE_ENTRY* e, CV5_Object_Module_Reader&) {
             // A field list of enumerators becomes an index list that holds each enumerator's name
             // and value.
             EXPECT_EQ(as<TN_LIST>(e).ListType, TN_LIST_INDICES);
             auto list = items<TN_INDEXLIST>(e);
             ASSERT_EQ(list.size(), 2u);
             EXPECT_STREQ(list[0]->Name, "zero");
             EXPECT_STREQ(list[1]->Name, "big");
             EXPECT_EQ(list[1]->ElementIndex, 0x9000u);
             EXPECT_EQ(list[1]->ElementNdxSign, 0);
         }},
        {"enumeration", kLfEnum, cvEnum(2, 0, 0x74, kEnumerators, "E"), TN_NODE_ENUM,
         [](const TYPE_ENTRY* e, CV5_Object_Module_Reader&) {
             const auto& n = as<TN_ENUM>(e);
             expect_type(n.TypeIndex, kInt4);
             expect_type(n.NameAtIndex, kEnumerators);
             // The bounds span list positions 0 to 1, one per enumerator, both with sign 1.
             EXPECT_EQ(n.StartIndex, 0u);
             EXPECT_EQ(n.StartNdxSign, 1);
             EXPECT_EQ(n.EndIndex, 1u);
             EXPECT_EQ(n.EndNdxSign, 1);
             EXPECT_STREQ(n.Name, "E");
         }},
        {"members", kLfFieldList, members.bytes(), TN_NODE_LIST,
         [](const TYPE_ENTRY* e, CV5_Object_Module_Reader&) {
             // A field list of data members becomes a list of member types. Their names and
             // offsets go into a separate name list made for the structure that uses it.
             EXPECT_EQ(as<TN_LIST>(e).ListType, TN_LIST_TYPES);
             auto list = items<TN_TYPELIST>(e);
             ASSERT_EQ(list.size(), 2u);
             expect_type(list[1]->TypeIndex, kInt4);
         }},
        {"packed structure", kLfStructure, cvClass(2, 1, kMembers, 8, "S"), TN_NODE_STRUCTURE,
         [](const TYPE_ENTRY* e, CV5_Object_Module_Reader& r) {
             const auto& s = as<TN_STRUCTURE>(e);
             // The second argument of cvClass reaches the entry as Flags: 1 here and 0 in the
             // unnamed row.
             EXPECT_EQ(s.Flags, 1u);
             EXPECT_EQ(s.NumFields, 2u);
             EXPECT_EQ(s.SizeOfStructure, 8u);
             expect_type(s.TypeListIndex, kMembers);
             EXPECT_GT(s.NameListIndex.Index, kClass);  // a new index
             EXPECT_STREQ(s.Name, "S");
             // The name list is built from the members list: each member's name and offset, with
             // offset 0 at sign 0 and offset 4 at sign 1.
             const TYPE_ENTRY* names = entry(r, s.NameListIndex.Index);
             ASSERT_NE(names, nullptr);
             EXPECT_EQ(as<TN_LIST>(names).ListType, TN_LIST_NAMES);
             auto list = items<TN_NAMELIST>(names);
             ASSERT_EQ(list.size(), 2u);
             EXPECT_STREQ(list[0]->Name, "x");
             EXPECT_EQ(list[0]->OffsetSign, 0);
             EXPECT_STREQ(list[1]->Name, "y");
             EXPECT_EQ(list[1]->Offset, 4u);
             EXPECT_EQ(list[1]->OffsetSign, 1);
         }},
        {"unnamed structure", kLfStructure, cvClass(2, 0, kMembers, 8, "Outer::__unnamed"), TN_NODE_STRUCTURE,
         [](const TYPE_ENTRY* e, CV5_Object_Module_Reader&) {
             EXPECT_EQ(as<TN_STRUCTURE>(e).Flags, 0u);
             // The name ends in ::__unnamed, so the structure keeps no name.
             EXPECT_EQ(as<TN_STRUCTURE>(e).Name, nullptr);
         }},
        {"union", kLfUnion, cvUnion(2, 0, kMembers, 4, "U"), TN_NODE_STRUCTURE,
         [](const TYPE_ENTRY* e, CV5_Object_Module_Reader&) {
             // A union gets the same node type as a structure and keeps its own size and name.
             EXPECT_EQ(as<TN_STRUCTURE>(e).SizeOfStructure, 4u);
             EXPECT_STREQ(as<TN_STRUCTURE>(e).Name, "U");
         }},
        {"member function", kLfMFunction, cvMFunction(0x74, kClass, 0, 0, 0, kArgs), TN_NODE_MEMBERFUNCTION,
         [](const TYPE_ENTRY* e, CV5_Object_Module_Reader& r) {
             const auto& m = as<TN_MEMBERFUNCTION>(e);
             // The three attribute arguments, written as 0, come through as 0. TypeIndex holds the
             // argument list, not the 0x74 written first.
             EXPECT_EQ(m.Flags, 0u);
             EXPECT_EQ(m.Protection, 0u);
             EXPECT_EQ(m.FunctionType, 0u);
             expect_type(m.TypeIndex, kArgs);
             EXPECT_EQ(m.ClassIndex, kClass);
             // Reading a member function switches the reader's language to C++, although the
             // reader reports C when opened.
             EXPECT_EQ(r.language(), LANGUAGE_CPP);
         }},
        {"class members", kLfFieldList, class_fields.bytes(), TN_NODE_LIST,
         [](const TYPE_ENTRY* e, CV5_Object_Module_Reader&) {
             EXPECT_EQ(as<TN_LIST>(e).ListType, TN_LIST_TYPES);
             auto list = items<TN_TYPELIST>(e);
             ASSERT_EQ(list.size(), 4u);
             expect_type(list[0]->TypeIndex, kStructure);  // as a list of its own: the types as written
             expect_type(list[3]->TypeIndex, kUnion);
         }},
        {"class", kLfClass, cvClass(4, 0, kClassFields, 12, "K"), TN_NODE_CLASS,
         [](const TYPE_ENTRY* e, CV5_Object_Module_Reader& r) {
             // The class names the class-fields row, but its entry gets a fresh item list. Its
             // items point to new entries for the base class, the member and the nested type,
             // while the method item keeps kMethod.
             const auto& c = as<TN_CLASS>(e);
             EXPECT_EQ(c.Flags, 0u);
             EXPECT_EQ(c.SizeOfClass, 12u);
             EXPECT_EQ(c.NumItems, 4u);
             EXPECT_STREQ(c.Name, "K");
             // For this plain name the demangled name is the same string.
             EXPECT_STREQ(c.DemangledName, "K");
             // The field list was built under its own index: the class's list takes a new one.
             EXPECT_GT(c.ItemListIndex.Index, kClass);
             const TYPE_ENTRY* list = entry(r, c.ItemListIndex.Index);
             ASSERT_NE(list, nullptr);
             auto members = items<TN_TYPELIST>(list);
             ASSERT_EQ(members.size(), 4u);
             const TYPE_ENTRY* base = entry(r, members[0]->TypeIndex.Index);
             ASSERT_NE(base, nullptr);
             EXPECT_EQ(base->NodeType, TN_NODE_BASECLASS);
             // The base, written with access 3, shows protection 2; the member, written with 2,
             // shows 1.
             EXPECT_EQ(as<TN_BASECLASS>(base).Protection, 2u);
             expect_type(as<TN_BASECLASS>(base).TypeIndex, kStructure);
             const TYPE_ENTRY* m = entry(r, members[1]->TypeIndex.Index);
             ASSERT_NE(m, nullptr);
             EXPECT_EQ(m->NodeType, TN_NODE_CLASSMEMBER);
             EXPECT_EQ(as<TN_CLASSMEMBER>(m).Protection, 1u);
             EXPECT_EQ(as<TN_CLASSMEMBER>(m).Offset, 4u);
             EXPECT_STREQ(as<TN_CLASSMEMBER>(m).Name, "m");
             expect_type(members[2]->TypeIndex, kMethod);
             const TYPE_ENTRY* nested = entry(r, members[3]->TypeIndex.Index);
             ASSERT_NE(nested, nullptr);
             EXPECT_EQ(nested->NodeType, TN_NODE_CLASSDEF);
             expect_type(as<TN_CLASSDEF>(nested).TypeIndex, kUnion);
             // The nested type's entry records both the nested union and the class that encloses
             // it.
             expect_type(as<TN_CLASSDEF>(nested).DefClassIndex, kClass);
         }},
        {"bit field", kLfBitField, cvBitField(0x74, 3, 5), TN_NODE_BITSTRING,
         [](const TYPE_ENTRY* e, CV5_Object_Module_Reader&) {
             const auto& b = as<TN_BITSTRING>(e);
             // Base type 0x74, length 3 and position 5 give Flags 8, size 3 with sign 1, and
             // Offset 5.
             EXPECT_EQ(b.Flags, 8u);
             EXPECT_EQ(b.SizeOfBitstring, 3u);
             EXPECT_EQ(b.SizeSign, 1);
             EXPECT_EQ(b.Offset, 5u);
         }},
        {"method list", kLfMethodList, cvMethodList({{3, kMethod}}), -1, nullptr},
    };
}

}  // namespace

using Cv5TypeKinds = Cv5ImageTest;

// Every row is written in order, so row n lands at 0x1000+n. The global types then go into an NB09
// image with one module, t.obj, which has no module symbols, beside an empty global symbol
// section. Entries are read back in index order.
TEST_F(Cv5TypeKinds, EveryLeafGivesItsEntry) {
    CvTypes types;
    std::vector<Leaf_Kind> table = kinds();
    for (const Leaf_Kind& k : table) types.add(k.leaf, k.fields);
    // next() is the index the following record would get, so it must be one past the last row;
    // otherwise the named indices would point at the wrong rows.
    ASSERT_EQ(types.next(), 0x1000u + table.size());
    Nb09Globals g;
    g.symbols = cvGlobalSection({});
    g.types = types.build();
    CvSymbols none;
    PE_Executable_Module_Reader* emr =
        image(nb09DebugData({{"t.obj", {{1, 0, 0x100}}, none.bytes(), std::nullopt}}, g));
    ASSERT_NE(emr, nullptr);
    CV5_Object_Module_Reader* r = reader(unit(emr, "t.obj"));
    ASSERT_NE(r, nullptr);
    // Checked before the loop because reading the member-function row changes the language to C++.
    EXPECT_EQ(r->language(), LANGUAGE_C);
    uint32_t index = 0x1000;
    for (const Leaf_Kind& k : table) {
        SCOPED_TRACE(k.what);
        const TYPE_ENTRY* e = entry(*r, index++);
        // The method list row expects no entry at its index.
        if (k.node < 0) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->NodeType, static_cast<uint32_t>(k.node));
        k.check(e, *r);
    }
}

// A class whose field-list index names a record of another leaf: the
// diagnostic on standard output, and a class without members.
TEST_F(Cv5TypeKinds, ClassWhoseListIsNoFieldList) {
    // The class's field-list index names an argument list. The capture wraps only the entry()
    // call, so the diagnostic is tied to reading the class, and the class still comes out with its
    // name.
    CvTypes types;
    uint32_t args = types.add(kLfArgList, cvArgList({0x74}));
    uint32_t cls = types.add(kLfClass, cvClass(1, 0, args, 4, "Odd"));
    Nb09Globals g;
    g.symbols = cvGlobalSection({});
    g.types = types.build();
    CvSymbols none;
    PE_Executable_Module_Reader* emr =
        image(nb09DebugData({{"t.obj", {{1, 0, 0x100}}, none.bytes(), std::nullopt}}, g));
    CV5_Object_Module_Reader* r = reader(unit(emr, "t.obj"));
    ASSERT_NE(r, nullptr);
    testing::internal::CaptureStdout();
    const TYPE_ENTRY* e = entry(*r, cls);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "PROBLEM: this is not a LIST_TYPES\n");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(as<TN_CLASS>(e).Name, "Odd");
    const TYPE_ENTRY* list = entry(*r, as<TN_CLASS>(e).ItemListIndex.Index);  // the argument list: no members
    // The item list may be absent; if one exists, it must not be a TN_LIST_TYPES list.
    if (list) {
        EXPECT_NE(as<TN_LIST>(list).ListType, TN_LIST_TYPES);
    }
}
