// Types: the sampled index over many records, the builders, and the walks
// that follow type indices through records that may form cycles.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "mirlib/cul_demangler.hpp"
#include "mirlib/omr_reader_factory.hpp"
#include "mirlib/rdr_object_module_reader.hpp"
#include "rdr/irdr/omr/hll/hllomr.hpp"
#include "rdr/rdr_fixture.hpp"
#include "testsupport/hll_writer.hpp"
#include "testsupport/numbered_name.hpp"

using namespace testsupport;
using testsupport::hll::Fields;

namespace {

// The items of a list entry of that kind, in order (none for another entry).
template <class Item>
std::vector<const Item*> items(const TYPE_ENTRY* entry, LIST_TYPE kind) {
    std::vector<const Item*> out;
    const auto* list = reinterpret_cast<const TN_LIST*>(entry);
    if (!list || list->TypeHdr.NodeType != TN_NODE_LIST || list->ListType != kind) return out;
    for (auto* i = static_cast<const Item*>(list->Next); i && out.size() < 100; i = i->Next) out.push_back(i);
    return out;
}

}  // namespace

class HllTypesTest : public RdrTest {
protected:
    HLL_Object_Module_Reader* reader(unsigned level, const Bytes& types, const Bytes& symbols = {2, 0x40, 1}) {
        ImageBuilder ib;
        ib.addSection(".text", kText, Bytes(0x100, 0x90));
        NbDebugData nb;
        nb.version = "04";
        nb.subsections = {
            {kSstModule, 1, sstModuleNB04("t.obj", {{1, 0, 0x100}}, 0x4C48, 0, static_cast<uint8_t>(level))},
            {kSstSymbols, 1, symbols},
            {kSstHllTypes, 1, types}};
        ib.addDebugBlock(nb.build());
        PE_Executable_Module_Reader* emr = pe(ib.build().bytes);
        if (!emr || emr->compiled_units().is_empty()) return nullptr;
        return dynamic_cast<HLL_Object_Module_Reader*>(emr->compiled_units()[0]->object_module_reader());
    }
    static const TYPE_ENTRY* entry(HLL_Object_Module_Reader* omr, unsigned long index) {
        const RDR_Debug_Type* t = omr->type_entry(index);
        return t ? static_cast<const TYPE_ENTRY*>(t->type_entry()) : nullptr;
    }
};

TEST_F(HllTypesTest, SampledIndexFindsEveryRecord) {
    struct Case {
        unsigned level;
        unsigned count;
        uint32_t scale;
    };
    for (const Case& k : {Case{4, 300, 2}, Case{6, 1000, 4}, Case{1, 20, 1}}) {
        SCOPED_TRACE(k.count);
        Bytes types;
        for (unsigned i = 0; i < k.count; ++i) {
            Bytes r = hll::typeRecord(k.level, 0x5D,
                                      Fields(k.level).u8(0).fidIndex(i).fidName(testsupport::numberedName("t", i)).b);
            types.insert(types.end(), r.begin(), r.end());
        }
        HLL_Object_Module_Reader* omr = reader(k.level, types);
        ASSERT_NE(omr, nullptr);
        for (unsigned i = 0; i < k.count; ++i) {
            const auto* t = reinterpret_cast<const TN_USERDEF*>(entry(omr, 512 + i));
            ASSERT_NE(t, nullptr) << i;
            EXPECT_EQ(t->TypeIndex.Index, i);
            EXPECT_EQ(t->Name, testsupport::numberedName("t", i));
        }
        EXPECT_EQ(entry(omr, 512 + k.count), nullptr);
        EXPECT_EQ(entry(omr, 511), nullptr);
        EXPECT_EQ(omr->type_scale(), k.scale);
    }
}

// Level-4 records written as hex from the format's table.
TEST_F(HllTypesTest, ClassesMembersAndLists) {
    const Bytes types = {
        // 512: class "C" of the object-model kind: flags 2, size 8, 2 items, list 513, name; versions 1.2, "X"
        0x12,
        0x00,
        0x40,
        0x02,
        0x08,
        0,
        0,
        0,
        0x02,
        0x00,
        0x01,
        0x02,
        0x01,
        'C',
        0x01,
        0x00,
        0x02,
        0x00,
        0x01,
        'X',
        // 513: type list (kind 1) of 514 and 515
        0x08,
        0x00,
        0x7F,
        0x01,
        0x83,
        0x02,
        0x02,
        0x83,
        0x03,
        0x02,
        // 514: virtual const member function "m", protection 2, kind 0, type 0x74, vtable 3
        0x0A,
        0x00,
        0x45,
        0x14,
        0x02,
        0x00,
        0x74,
        0x00,
        0x8B,
        0x03,
        0x01,
        'm',
        // 515: plain class "P" (no object-model bit: nothing after the name)
        0x0C,
        0x00,
        0x40,
        0x01,
        0x04,
        0,
        0,
        0,
        0x00,
        0x00,
        0x00,
        0x00,
        0x01,
        'P',
        // 516: base class 512 (virtual, public) at offset 0
        0x07,
        0x00,
        0x41,
        0x01,
        0x02,
        0x00,
        0x02,
        0x8B,
        0x00,
        // 517: a list of kind 9: rejected
        0x02,
        0x00,
        0x7F,
        0x09,
        // 518: class-def: P nested in C; 519: class-def of itself (a cycle)
        0x07,
        0x00,
        0x43,
        0x00,
        0x02,
        0x03,
        0x02,
        0x00,
        0x02,
        0x07,
        0x00,
        0x43,
        0x00,
        0x02,
        0x07,
        0x02,
        0x07,
        0x02,
        // 520: a typedef naming itself; 521: base class through it
        0x07,
        0x00,
        0x5D,
        0x00,
        0x83,
        0x08,
        0x02,
        0x82,
        0x00,
        0x07,
        0x00,
        0x41,
        0x01,
        0x02,
        0x08,
        0x02,
        0x8B,
        0x00,
        // 522: plain class with one trailing byte: rejected
        0x0D,
        0x00,
        0x40,
        0x00,
        0x04,
        0,
        0,
        0,
        0x00,
        0x00,
        0x00,
        0x00,
        0x01,
        'Q',
        0x00,
    };
    HLL_Object_Module_Reader* omr = reader(4, types);
    ASSERT_NE(omr, nullptr);
    const auto* c = reinterpret_cast<const TN_CLASS*>(entry(omr, 512));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Flags, 6u);
    EXPECT_EQ(c->SizeOfZORClass, 8u);
    EXPECT_EQ(c->XOM_Major, 1u);
    EXPECT_EQ(c->XOM_Minor, 2u);
    EXPECT_STREQ(c->XOMClassName, "X");
    EXPECT_EQ(c->ItemListIndex.Index, 513u);

    const auto typelist = items<TN_TYPELIST>(entry(omr, 513), TN_LIST_TYPES);
    ASSERT_EQ(typelist.size(), 2u);
    EXPECT_EQ(typelist[0]->TypeIndex.Index, 514u);
    EXPECT_EQ(typelist[1]->TypeIndex.Index, 515u);

    const auto* m = reinterpret_cast<const TN_MEMBERFUNCTION*>(entry(omr, 514));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Flags, 0x14u);
    EXPECT_EQ(m->VirtualNum, 3u);
    EXPECT_STREQ(m->MangledName, "m");

    const auto* p = reinterpret_cast<const TN_CLASS*>(entry(omr, 515));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Flags, 1u);
    EXPECT_STREQ(p->XOMClassName, "");

    const auto* base = reinterpret_cast<const TN_BASECLASS*>(entry(omr, 516));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->Flags, 2u);  // a base of an object-model class is not virtual

    EXPECT_EQ(entry(omr, 517), nullptr);
    EXPECT_EQ(entry(omr, 522), nullptr);

    const auto* def = reinterpret_cast<const TN_CLASSDEF*>(entry(omr, 518));
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(def->pQualifiedName, "C::P");
    const auto* cycle = reinterpret_cast<const TN_CLASSDEF*>(entry(omr, 519));
    ASSERT_NE(cycle, nullptr);
    EXPECT_EQ(cycle->pQualifiedName, nullptr);

    const auto* through_cycle = reinterpret_cast<const TN_BASECLASS*>(entry(omr, 521));
    ASSERT_NE(through_cycle, nullptr);
    EXPECT_EQ(through_cycle->Flags, 1u);
}

// Level-4 records written as hex from the format's table.
TEST_F(HllTypesTest, ListKindsPlainMemberFunctionAndNamelessClass) {
    const Bytes types = {
        // 512: name list (kind 2): "a" = 5, "b" = -1
        0x0C,
        0x00,
        0x7F,
        0x02,
        0x82,
        0x01,
        'a',
        0x8B,
        0x05,
        0x82,
        0x01,
        'b',
        0x88,
        0xFF,
        // 513: index list (kind 3): "i" at 256
        0x08,
        0x00,
        0x7F,
        0x03,
        0x82,
        0x01,
        'i',
        0x85,
        0x00,
        0x01,
        // 514: parameter list (kind 4): flags 3 type 0x74, flags 0 type 513
        0x0A,
        0x00,
        0x7F,
        0x04,
        0x03,
        0x83,
        0x74,
        0x00,
        0x00,
        0x83,
        0x01,
        0x02,
        // 515: plain member function "p" (no vtable number), protection 1, kind 1
        0x08,
        0x00,
        0x45,
        0x00,
        0x01,
        0x01,
        0x74,
        0x00,
        0x01,
        'p',
        // 516: class without a name
        0x0B,
        0x00,
        0x40,
        0x00,
        0x04,
        0,
        0,
        0,
        0x00,
        0x00,
        0x00,
        0x00,
        0x00,
        // 517: class-def of 518 in the nameless 516; 518: class "N"
        0x07,
        0x00,
        0x43,
        0x00,
        0x00,
        0x06,
        0x02,
        0x04,
        0x02,
        0x0C,
        0x00,
        0x40,
        0x00,
        0x04,
        0,
        0,
        0,
        0x00,
        0x00,
        0x00,
        0x00,
        0x01,
        'N',
        // 519: a virtual member function without its vtable number: rejected
        0x08,
        0x00,
        0x45,
        0x10,
        0x01,
        0x01,
        0x74,
        0x00,
        0x01,
        'v',
    };
    HLL_Object_Module_Reader* omr = reader(4, types);
    ASSERT_NE(omr, nullptr);
    const auto named = items<TN_NAMELIST>(entry(omr, 512), TN_LIST_NAMES);
    ASSERT_EQ(named.size(), 2u);
    EXPECT_STREQ(named[0]->Name, "a");
    EXPECT_EQ(named[0]->Offset, 5u);
    EXPECT_STREQ(named[1]->Name, "b");
    EXPECT_EQ(static_cast<int32_t>(named[1]->Offset), -1);
    EXPECT_EQ(named[1]->OffsetSign, 0);

    const auto indexed = items<TN_INDEXLIST>(entry(omr, 513), TN_LIST_INDICES);
    ASSERT_EQ(indexed.size(), 1u);
    EXPECT_STREQ(indexed[0]->Name, "i");
    EXPECT_EQ(indexed[0]->ElementIndex, 256u);

    const auto parameters = items<TN_PARMLIST>(entry(omr, 514), TN_LIST_PARAMETERS);
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[0]->Flags, 3u);
    EXPECT_EQ(parameters[0]->TypeIndex.Index, 0x74u);
    EXPECT_EQ(parameters[1]->Flags, 0u);
    EXPECT_EQ(parameters[1]->TypeIndex.Index, 513u);

    const auto* plain = reinterpret_cast<const TN_MEMBERFUNCTION*>(entry(omr, 515));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->Protection, 1u);
    EXPECT_EQ(plain->FunctionType, 1u);
    EXPECT_EQ(plain->VirtualNum, 0u);
    EXPECT_STREQ(plain->MangledName, "p");
    EXPECT_EQ(entry(omr, 519), nullptr);

    // The defining class has no name: no qualified name, now or when asked again.
    const auto* def = reinterpret_cast<const TN_CLASSDEF*>(entry(omr, 517));
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->pQualifiedName, nullptr);
    TYPE_INDEX index{};
    omr->build_type_index(517, index);
    EXPECT_EQ(omr->get_name_for_class(index), nullptr);
    EXPECT_EQ(def->pQualifiedName, nullptr);
}

namespace {

// Demangles the names it is given.
class TableDemangler : public CUL_Demangler {
public:
    explicit TableDemangler(std::map<std::string, std::string> names) : _names(std::move(names)) {}
    RDR_Language language() const override { return LANGUAGE_CPP; }
    bool is_dominant_language() const override { return true; }
    bool demangle_name(unsigned, const std::string& mangled, std::string& demangled, std::string& base) const override {
        auto it = _names.find(mangled);
        if (it == _names.end()) return false;
        demangled = it->second;
        base = it->second.substr(it->second.rfind(':') + 1);
        return true;
    }

private:
    std::map<std::string, std::string> _names;
};

}  // namespace

// A member-function symbol whose type is a plain procedure takes the type of
// its class's member function of that procedure type and name.
TEST_F(HllTypesTest, MemberFunctionSymbolsTakeTheirMemberFunctionType) {
    Bytes types;
    for (const Bytes& r : {
             // 512: class "C" with the items of 513; 513: its member functions
             hll::typeRecord(4, 0x40, Fields(4).u8(0).u32(4).u16(3).index(513).fidEncName("C").b),
             hll::typeRecord(4, 0x7F, Fields(4).u8(1).fidIndex(514).fidIndex(515).fidIndex(516).b),
             // 514: "n" const volatile of 518; 515: "m" of 519; 516: "m" const of 518
             hll::typeRecord(4, 0x45, Fields(4).u8(0x0C).u8(0).u8(0).index(518).fidEncName("n").b),
             hll::typeRecord(4, 0x45, Fields(4).u8(0x00).u8(0).u8(0).index(519).fidEncName("m").b),
             hll::typeRecord(4, 0x45, Fields(4).u8(0x04).u8(0).u8(0).index(518).fidEncName("m").b),
             // 517: a class-def naming C; 518, 519: procedure types
             hll::typeRecord(4, 0x43, Fields(4).u8(0).u8(0).index(512).index(512).b),
             hll::typeRecord(4, 0x53, Fields(4).u8(0).u16(0).u16(0).fidIndex(0x74).fidIndex(0).b),
             hll::typeRecord(4, 0x53, Fields(4).u8(0).u16(1).u16(1).fidIndex(0x74).fidIndex(0).b),
         })
        types.insert(types.end(), r.begin(), r.end());
    struct Case {
        const char* mangled;
        const char* demangled;
        uint32_t type, class_type, want;
    };
    const Case cases[] = {
        {"m1", "C::m const", 518, 512, 516},
        {"m2", "C::m const", 518, 517, 516},           // the class through its class-def
        {"m3", "C::m", 519, 512, 515},                 // the procedure type chooses
        {"m4", "D::n const volatile", 518, 512, 514},  // the qualifiers, not the class, are compared
        {"m5", "C::m", 518, 512, 518},                 // "m" of 518 is const
        {"m6", "C::x", 518, 512, 518},
        {"m7", "::m const", 518, 512, 518},   // no longer than "::" and the name
        {"m8", "C::m const", 518, 518, 518},  // the class type is not a class
        {"m9", "C::m const", 516, 512, 516},  // already a member-function type
        {"m10", "C::m const", 0x74, 512, 0x74},
    };
    std::map<std::string, std::string> demangled;
    hll::Symbols s(4);
    for (const Case& c : cases) {
        demangled[c.mangled] = c.demangled;
        s.procedure(0x1A, 0x10, 4, c.mangled, c.type, c.class_type);
        s.end();
    }
    TableDemangler demangler(demangled);
    List<const CUL_Demangler*> demanglers;
    demanglers.append(&demangler);
    OMR_Reader_Factory hll_factory = object_module_reader_factory(OMR_Format::HLL);
    ASSERT_TRUE(hll_factory);
    Scoped_OMR_Reader_Factory with_demangler(OMR_Format::HLL, [&](const OMR_Reader_Arguments& a) {
        OMR_Reader_Arguments b = a;
        b.demanglers = &demanglers;
        return hll_factory(b);
    });
    HLL_Object_Module_Reader* omr = reader(4, types, s.bytes());
    ASSERT_NE(omr, nullptr);
    const RDR_Symbol* symbol = omr->first_symbol_entry();
    for (const Case& c : cases) {
        ASSERT_NE(symbol, nullptr) << c.mangled;
        const auto* m = static_cast<const SN_MEMBER_FUNCTION*>(symbol->symbol_entry());
        ASSERT_EQ(m->SymbolHdr.NodeType, SN_NODE_MEMBER_FUNCTION);
        EXPECT_STREQ(m->DemangledName, c.demangled);
        EXPECT_EQ(m->TypeIndex.Index, c.want) << c.mangled;
        EXPECT_EQ(m->ClassTypeIndex.Index, c.class_type);
        symbol = symbol->next_sibling();
    }
    EXPECT_EQ(symbol, nullptr);
}

// A level-3 unit without types of its own takes them from the unit "$$HL03".
TEST_F(HllTypesTest, TypesBorrowedFromTheCompanionUnit) {
    hll::Symbols s(3);
    s.procedure(0x01, 0x10, 8, "f", 512);
    s.end();
    ImageBuilder ib;
    ib.addSection(".text", kText, Bytes(0x100, 0x90));
    NbDebugData nb;
    nb.version = "04";
    nb.subsections = {
        {kSstModule, 1, sstModuleNB04("a.obj", {{1, 0, 0x80}}, 0x4C48, 0, 3)},
        {kSstSymbols, 1, s.bytes()},
        {kSstModule, 2, sstModuleNB04("$$HL03", {{1, 0x80, 0x80}}, 0x4C48, 0, 3)},
        {kSstHllTypes, 2, hll::typeRecord(3, 0x40, Fields(3).u8(0).u32(4).u16(0).index(0).fidEncName("K").b)}};
    ib.addDebugBlock(nb.build());
    PE_Executable_Module_Reader* emr = pe(ib.build().bytes);
    ASSERT_NE(emr, nullptr);
    HLL_Object_Module_Reader *own = nullptr, *companion = nullptr;
    const auto& units = emr->compiled_units();
    for (unsigned i = 0; i < units.num_items(); ++i) {
        auto* r = dynamic_cast<HLL_Object_Module_Reader*>(units[i]->object_module_reader());
        if (units[i]->name() == "a.obj") own = r;
        if (units[i]->name() == "$$HL03") companion = r;
    }
    ASSERT_NE(own, nullptr);
    ASSERT_NE(companion, nullptr);
    ASSERT_NE(companion->debug_type_table(), nullptr);
    EXPECT_EQ(own->debug_type_table(), companion->debug_type_table());

    const RDR_Debug_Type* k = own->type_entry(512);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k, companion->type_entry(512));
    EXPECT_STREQ(static_cast<const TN_CLASS*>(k->type_entry())->Name, "K");
    EXPECT_EQ(own->type_entry(513), nullptr);

    // The procedure's type index refers to the borrowed table.
    const RDR_Symbol* f = own->first_symbol_entry();
    ASSERT_NE(f, nullptr);
    const auto* p = static_cast<const SN_PROCEDURE*>(f->symbol_entry());
    EXPECT_EQ(p->TypeIndex.Table, companion->debug_type_table());
    EXPECT_EQ(own->get_type_entry(p->TypeIndex), k->type_entry());
}
