// CodeView type records translated into normalised nodes: classes with
// their members under new module-wide indices, structures, enums,
// procedures, lists, and the bounds of the type indices.
#include <gtest/gtest.h>

#include <map>

#include "rdr/irdr/omr/cv5/cv5types.hpp"
#include "testsupport/nb09_writer.hpp"

using namespace cv5;
using testsupport::Bytes;

namespace {

// A module's global types with a counter for new indices and a unit table.
struct Module {
    // Records are added to this writer in order, and the writer test shows CvTypes::add returning
    // consecutive indices from 0x1000, so the indices that the tests keep are the real type
    // indices.
    testsupport::CvTypes writer;
    Bytes bytes;
    Global_Types types;
    // First index handed out to synthesised nodes. It lives in the module rather than the unit, so
    // every Unit built on this Module draws from one counter.
    uint32_t next = 0;
    // Must run after the last writer.add and before any Unit is used, because Global_Types reads
    // the built bytes and next depends on their record count.
    void done() {
        bytes = writer.build();
        types = Global_Types(bytes);
        // Worked example: five records use 0x1000..0x1004, count() is 5, and next starts at
        // 0x1006. That is above every real index, which is what the check at 107 relies on, and
        // 0x1000 + count() is the first index past the records (see 210).
        next = 0x1000 + types.count() + 1;
    }
};

// One compilation unit's view of the module types. The table caches every node built so far, keyed
// by both real and new indices.
struct Unit {
    explicit Unit(Module& m) : module(m) {}
    Module& module;
    std::map<uint32_t, Cv_Type> table;
    // Read by the static_name callback to give a static member its mangled name; a unit without an
    // entry gets an empty name.
    std::map<std::string, std::string> publics;  // demangled -> mangled
    bool cpp = false;
    uint16_t leaf = 0;
    // Out-parameters that module.types.record fills during resolves; each call overwrites them.
    ByteReader fields;
    // Bundles the callbacks that build_cv_type uses to draw new indices, test and resolve indices,
    // remangle, find static names and report C++. The callbacks capture this, so the context must
    // not outlive the Unit.
    Cv_Type_Context context() {
        Cv_Type_Context c;
        c.next_type_index = [this] { return module.next++; };
        c.table_holds = [this](uint32_t i) { return table.count(i) != 0; };
        // True when the index is already built in this unit or when the module holds a record for
        // it.
        c.resolves = [this](uint32_t i) { return table.count(i) || module.types.record(i, leaf, fields); };
        // Identity remangling: the mangled and demangled names are both set to the plain name.
        c.remangle = [](const std::string& n, std::string& m, std::string& d) { m = d = n; };
        c.static_name = [this](const std::string& n) { return publics.count(n) ? publics[n] : std::string(); };
        c.saw_cpp = [this] { cpp = true; };
        return c;
    }
    // Builds on first request and merges every node that build_cv_type returns, including the
    // synthesised member nodes, into the table. emplace keeps entries that already exist. Returns
    // nullptr when nothing was built under the index, as for primitives or out-of-range indices.
    const Cv_Type* get(uint32_t index) {
        if (!table.count(index))
            for (auto& [i, t] : build_cv_type(module.types, index, context())) table.emplace(i, t);
        return table.count(index) ? &table[index] : nullptr;
    }
};

Bytes classRecord(uint16_t count, uint32_t field, uint32_t length, const std::string& name) {
    Bytes b;
    testsupport::put16(b, count);
    testsupport::put16(b, 0);
    testsupport::put32(b, field);
    testsupport::put32(b, 0);
    testsupport::put32(b, 0);
    testsupport::putNumeric(b, length);
    testsupport::putLpName(b, name);
    return b;
}

}  // namespace

// The six field entries expand to seven list items, because the method entry names a method list
// with two methods.
TEST(Cv5Types, ClassMembersBecomeNodesUnderNewIndices) {
    Module m;
    Bytes mf = {0x74, 0, 0, 0, 0x04, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t method = m.writer.add(LF_MFUNCTION, mf);  // 0x1000, class 0x1004
    Bytes ml = {3, 0, 0, 0, 0, 0x10, 0, 0, 0x13, 0, 0, 0, 0, 0x10, 0, 0, 8, 0, 0, 0};
    uint32_t mlist = m.writer.add(LF_METHODLIST, ml);  // 0x1001: plain + introducing virtual
    uint32_t nested = m.writer.add(LF_STRUCTURE, classRecord(0, 0, 4, "Outer::Inner"));  // 0x1002
    testsupport::CvFieldList fl;
    fl.baseClass(0x0003, 0x1002, 0)  // public base
        .member(0x0001, 0x0074, 8, "priv")
        .staticMember(0x0002, 0x0074, "count")
        .method(2, mlist, "run")
        .nestedType(nested, "Inner")
        .oneMethod(0x0003, method, "one");
    uint32_t field = m.writer.add(LF_FIELDLIST, fl.bytes());                      // 0x1003
    uint32_t cls = m.writer.add(LF_CLASS, classRecord(6, field, 0x10, "Outer"));  // 0x1004
    m.done();

    Unit a(m);
    // Without this entry the static member's ss_name would be empty, as it is for unit b at 129.
    a.publics["Outer::count"] = "?count@Outer@@2HA";
    const Cv_Type* c = a.get(cls);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->node, TN_CLASS_NODE);
    EXPECT_EQ(c->size, 0x10u);
    EXPECT_EQ(c->count, 6u);
    EXPECT_EQ(c->name, "Outer");
    EXPECT_TRUE(a.cpp);
    const Cv_Type* list = a.get(c->list_index);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(c->list_index, field);
    EXPECT_EQ(list->list_type, TYPE_LIST);
    // base, member, static member, two methods, nested type, one-method
    ASSERT_EQ(list->items.size(), 7u);
    std::vector<uint32_t> nodes;
    // A null node records 0, so an item whose index does not resolve shows up as a mismatch
    // instead of a crash.
    for (const auto& it : list->items) nodes.push_back(a.get(it.type_index) ? a.get(it.type_index)->node : 0);
    EXPECT_EQ(nodes, (std::vector<uint32_t>{TN_BASECLASS_NODE, TN_CLASSMEMBER_NODE, TN_CLASSMEMBER_NODE,
                                            TN_MEMBERFUNCTION_NODE, TN_MEMBERFUNCTION_NODE, TN_CLASSDEF_NODE,
                                            TN_MEMBERFUNCTION_NODE}));
    EXPECT_GT(list->items[0].type_index, 0x1004u);  // new indices beyond the real ones
    const Cv_Type* base = a.get(list->items[0].type_index);
    EXPECT_EQ(base->protection, 2u);
    EXPECT_EQ(base->type_index, 0x1002u);
    const Cv_Type* priv = a.get(list->items[1].type_index);
    EXPECT_EQ(priv->protection, 0u);
    EXPECT_EQ(priv->offset, 8u);
    EXPECT_EQ(priv->offset_sign, 1u);
    EXPECT_EQ(priv->name, "priv");
    const Cv_Type* stat = a.get(list->items[2].type_index);
    // The static member is marked by flags 1.
    EXPECT_EQ(stat->flags, 1u);
    EXPECT_EQ(stat->protection, 1u);
    EXPECT_EQ(stat->ss_name, "?count@Outer@@2HA");
    const Cv_Type* def = a.get(list->items[5].type_index);
    // The nested-type node keeps both the nested type and the enclosing class, so the definition
    // can be placed inside cls.
    EXPECT_EQ(def->type_index, nested);
    EXPECT_EQ(def->class_index, cls);

    // A second unit of the module builds the same class under other new indices.
    Unit b(m);
    const Cv_Type* c2 = b.get(cls);
    ASSERT_NE(c2, nullptr);
    EXPECT_NE(b.get(c2->list_index)->items[0].type_index, list->items[0].type_index);
    EXPECT_EQ(b.get(b.get(c2->list_index)->items[2].type_index)->ss_name, "");  // no public there
}

TEST(Cv5Types, StructuresEnumsProceduresAndLists) {
    Module m;
    uint32_t fields =
        m.writer.add(LF_FIELDLIST, testsupport::CvFieldList().member(3, 0x74, 0, "x").member(3, 0x74, 4, "y").bytes());
    Bytes packed = classRecord(2, fields, 8, "Outer::__unnamed");
    // Sets the low byte of the property word, which surfaces as flags 1 at 171.
    packed[2] = 1;  // property: packed
    uint32_t anon = m.writer.add(LF_STRUCTURE, packed);
    // The union body has no pair of zero 32-bit words after the field list index, unlike
    // classRecord.
    Bytes un;
    testsupport::put16(un, 2);
    testsupport::put16(un, 0);
    testsupport::put32(un, fields);
    testsupport::putNumeric(un, 4);
    testsupport::putLpName(un, "U");
    uint32_t onion = m.writer.add(LF_UNION, un);
    Bytes enumerators = testsupport::CvFieldList().enumerate(3, 0, "zero").bytes();
    Bytes neg = {0x03, 0x04, 0x03, 0x00, 0x01, 0x80, 0xFE, 0xFF, 3, 'n', 'e', 'g'};  // LF_SHORT -2
    enumerators.insert(enumerators.end(), neg.begin(), neg.end());
    // A positive enumerator after the negative one. The checks at 190-192 show that the numeric
    // leaf is skipped whole, so the name stays aligned.
    enumerators.insert(enumerators.end(), {0x03, 0x04, 0x03, 0x00, 0x05, 0x00, 4, 'f', 'i', 'v', 'e'});
    uint32_t elist = m.writer.add(LF_FIELDLIST, enumerators);
    // The enum body is followed by its enumerator list index and its name.
    Bytes en = {3, 0, 0, 0, 0x74, 0, 0, 0};
    testsupport::put32(en, elist);
    testsupport::putLpName(en, "E");
    uint32_t enm = m.writer.add(LF_ENUM, en);
    uint32_t args = m.writer.add(LF_ARGLIST, {2, 0, 0, 0, 0x74, 0, 0, 0, 0x03, 0x10, 0, 0});
    Bytes proc = {0x03, 0, 0, 0, 7, 0, 2, 0};  // call 7: odd, not 0 or 1
    testsupport::put32(proc, args);
    uint32_t p7 = m.writer.add(LF_PROCEDURE, proc);
    proc[4] = 0;
    uint32_t p0 = m.writer.add(LF_PROCEDURE, proc);
    uint32_t ptr = m.writer.add(LF_POINTER, {0x74, 0, 0, 0, 0x0A, 0, 0, 0});
    uint32_t ptr8 = m.writer.add(LF_POINTER, {0x74, 0, 0, 0, 0x08, 0, 0, 0, 2, 'b', 'p'});
    uint32_t bits = m.writer.add(LF_BITFIELD, {0x74, 0, 0, 0, 3, 5});
    m.done();
    Unit u(m);

    const Cv_Type* s = u.get(anon);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->node, TN_STRUCTURE_NODE);
    EXPECT_FALSE(s->has_name);
    EXPECT_EQ(s->flags, 1u);
    EXPECT_EQ(s->list_index, fields);
    const Cv_Type* names = u.get(s->name_list_index);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(names->list_type, NAME_LIST);
    ASSERT_EQ(names->items.size(), 2u);
    EXPECT_EQ(names->items[1].name, "y");
    EXPECT_EQ(names->items[1].value, 4u);
    EXPECT_EQ(names->items[0].sign, 0u);
    EXPECT_EQ(names->items[1].sign, 1u);
    EXPECT_EQ(u.get(onion)->name, "U");
    EXPECT_FALSE(u.cpp);

    const Cv_Type* e = u.get(enm);
    EXPECT_EQ(e->node, TN_ENUM_NODE);
    // With three enumerators, end is 2, one less than items.size().
    EXPECT_EQ(e->end, 2u);
    const Cv_Type* el = u.get(elist);
    EXPECT_EQ(el->list_type, INDEX_LIST);
    ASSERT_EQ(el->items.size(), 3u);  // the negative one keeps the names after it in place
    EXPECT_EQ(el->items[1].name, "neg");
    EXPECT_EQ(el->items[2].name, "five");
    EXPECT_EQ(el->items[2].value, 5u);

    EXPECT_EQ(u.get(p7)->flags, 0x1u | 0x4u | 0x8u);
    EXPECT_EQ(u.get(p0)->flags, 0x1u | 0x2u | 0x4u);
    EXPECT_EQ(u.get(p0)->count, 2u);
    EXPECT_EQ(u.get(p0)->node, TN_PROCEDURE_CV_NODE);
    const Cv_Type* a = u.get(args);
    EXPECT_EQ(a->list_type, PARM_LIST);
    ASSERT_EQ(a->items.size(), 2u);
    EXPECT_EQ(a->items[1].type_index, 0x1003u);
    EXPECT_EQ(u.get(ptr)->flags, 1u);
    EXPECT_FALSE(u.get(ptr)->has_name);
    EXPECT_EQ(u.get(ptr8)->name, "bp");
    EXPECT_EQ(u.get(bits)->size, 3u);
    EXPECT_EQ(u.get(bits)->offset, 5u);

    // Bounds: primitive indices, past the records, and 32-bit indices that would wrap.
    EXPECT_EQ(u.get(0x0074), nullptr);
    EXPECT_EQ(u.get(0x1000 + m.types.count()), nullptr);
    // The low 16 bits of this index equal a real one, so a lookup that truncates to 16 bits would
    // wrongly find anon.
    EXPECT_EQ(u.get(0x10000 + anon), nullptr);
}
