// Types: the sampled index over many records, the builders, and the walks
// that follow type indices through records that may form cycles.
#include <gtest/gtest.h>

#include "mirlib/rdr_object_module_reader.hpp"
#include "rdr/irdr/omr/hll/hllomr.hpp"
#include "rdr/rdr_fixture.hpp"
#include "testsupport/hll_writer.hpp"

using namespace testsupport;
using testsupport::hll::Fields;

class HllTypesTest : public RdrTest {
protected:
    HLL_Object_Module_Reader* reader(unsigned level, const Bytes& types, const Bytes& symbols = {2, 0x40, 1}) {
        ImageBuilder ib;
        ib.addSection(".text", kText, Bytes(0x100, 0x90));
        NbDebugData nb;
        nb.version = "04";
        nb.subsections = {{kSstModule, 1, sstModuleNB04("t.obj", {{1, 0, 0x100}}, 0x4C48, 0,
                                                        static_cast<uint8_t>(level))},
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
            Bytes r = hll::typeRecord(k.level, 0x5D, Fields(k.level).u8(0).fidIndex(i).fidName("t" + std::to_string(i)).b);
            types.insert(types.end(), r.begin(), r.end());
        }
        HLL_Object_Module_Reader* omr = reader(k.level, types);
        ASSERT_NE(omr, nullptr);
        for (unsigned i = 0; i < k.count; ++i) {
            const auto* t = reinterpret_cast<const TN_USERDEF*>(entry(omr, 512 + i));
            ASSERT_NE(t, nullptr) << i;
            EXPECT_EQ(t->TypeIndex.Index, i);
            EXPECT_EQ(t->Name, "t" + std::to_string(i));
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
        0x12, 0x00, 0x40, 0x02, 0x08, 0, 0, 0, 0x02, 0x00, 0x01, 0x02, 0x01, 'C', 0x01, 0x00, 0x02, 0x00, 0x01, 'X',
        // 513: type list (kind 1) of 514 and 515
        0x08, 0x00, 0x7F, 0x01, 0x83, 0x02, 0x02, 0x83, 0x03, 0x02,
        // 514: virtual const member function "m", protection 2, kind 0, type 0x74, vtable 3
        0x0A, 0x00, 0x45, 0x14, 0x02, 0x00, 0x74, 0x00, 0x8B, 0x03, 0x01, 'm',
        // 515: plain class "P" (no object-model bit: nothing after the name)
        0x0C, 0x00, 0x40, 0x01, 0x04, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x01, 'P',
        // 516: base class 512 (virtual, public) at offset 0
        0x07, 0x00, 0x41, 0x01, 0x02, 0x00, 0x02, 0x8B, 0x00,
        // 517: a list of kind 9: rejected
        0x02, 0x00, 0x7F, 0x09,
        // 518: class-def: P nested in C; 519: class-def of itself (a cycle)
        0x07, 0x00, 0x43, 0x00, 0x02, 0x03, 0x02, 0x00, 0x02,
        0x07, 0x00, 0x43, 0x00, 0x02, 0x07, 0x02, 0x07, 0x02,
        // 520: a typedef naming itself; 521: base class through it
        0x07, 0x00, 0x5D, 0x00, 0x83, 0x08, 0x02, 0x82, 0x00,
        0x07, 0x00, 0x41, 0x01, 0x02, 0x08, 0x02, 0x8B, 0x00,
        // 522: plain class with one trailing byte: rejected
        0x0D, 0x00, 0x40, 0x00, 0x04, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x01, 'Q', 0x00,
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

    const auto* list = reinterpret_cast<const TN_LIST*>(entry(omr, 513));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ListType, TN_LIST_TYPES);
    const auto* item = static_cast<const TN_TYPELIST*>(list->Next);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->TypeIndex.Index, 514u);
    ASSERT_NE(item->Next, nullptr);
    EXPECT_EQ(item->Next->TypeIndex.Index, 515u);
    EXPECT_EQ(item->Next->Next, nullptr);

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
