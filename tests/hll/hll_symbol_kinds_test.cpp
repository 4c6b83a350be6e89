// Every kind of HLL symbol record, written by the HLL writer at every level,
// decoded into its normalised entry: one table of records, each with the
// entry it must give.
#include <gtest/gtest.h>

#include <functional>

#include "hll/hll_unit.hpp"

using namespace testsupport;
using testsupport::hll::Fields;

namespace {

// One row of the table: the record is written with type as its code, through fields when fields is
// set and through s.procedure with the procedures() entry of that code when it is not; closing,
// when non-zero, is written right after it. On reading back, the entry must have NodeType node
// before check runs on it.
struct Symbol_Kind {
    const char* what;
    // The record code, also the key into procedures() for rows without fields; the same code may
    // appear in several rows, such as the two register rows.
    uint8_t type;
    // The record's fields at a level; target: the location the fixup kinds refer to.
    std::function<Fields(unsigned level, uint32_t target)> fields;
    uint8_t closing;  // the record that ends its scope (0: it opens none)
    uint32_t node;
    // Gets the decoded entry, the entry of the leading auto (the one that target points at in the
    // stream) and the reader's symbol, so a row can also test the tree around its entry.
    std::function<void(const SYMBOL_ENTRY* e, const SYMBOL_ENTRY* target, const RDR_Symbol* s)> check;
};

// Reinterprets a generic entry as the given node struct; only valid once NodeType has been
// checked, which is why the test asserts NodeType before each check.
template <class Entry>
const Entry& as(const SYMBOL_ENTRY* e) {
    return *reinterpret_cast<const Entry*>(e);
}

// A demangled triple: the raw name, "N::" before its rest, the rest.
void expect_names(const char* name, const char* demangled, const char* mangled, const std::string& raw) {
    // raw must be non-empty, since its first character is dropped: "_p1" must give mangled "_p1",
    // demangled "N::p1" and name "p1".
    EXPECT_STREQ(mangled, raw.c_str());
    EXPECT_EQ(std::string(demangled), "N::" + raw.substr(1));
    EXPECT_EQ(std::string(name), raw.substr(1));
}

// Indices below 512 must have no Table and those from 512 up must have one: 0x74 (116) gives a
// null Table, 0x201 (513) a non-null one.
void expect_type(const TYPE_INDEX& t, uint32_t index) {
    EXPECT_EQ(t.Index, index);
    EXPECT_EQ(t.Table != nullptr, index >= 512);
}

// Every procedure record shares these fields, so only offset and name tell the rows apart; flag,
// classType and nameSpace are checked by the rows whose entries carry them, not by
// expect_procedure.
hll::Procedure procedure(uint32_t offset, const std::string& name) {
    hll::Procedure p;
    p.offset = offset;
    p.typeIndex = 0x201;
    p.length = 0x30;
    p.prolog = 3;
    p.body = 0x28;
    p.flag = 0x41;
    p.nearFar = 1;
    p.classType = 0x202;
    p.nameSpace = 7;
    p.name = name;
    return p;
}

template <class Entry>
void expect_procedure(const Entry& e, uint32_t offset) {
    // SectionID is 1 for every procedure row, while the static and public rows, which write a u16
    // of 2, expect 2.
    EXPECT_EQ(e.SectionID, 1u);
    EXPECT_EQ(e.SectionOffset, offset);
    expect_type(e.TypeIndex, 0x201);
    EXPECT_EQ(e.Length, 0x30u);
    EXPECT_EQ(e.PrologLen, 3u);
    EXPECT_EQ(e.BodyLen, 0x28u);
    EXPECT_EQ(e.NearFar, 1u);
}

// Built once and shared by the write loop and the read loop, which both walk it in order; the n-th
// row must come back as the n-th sibling after the auto, so rows can't be reordered in one loop
// alone.
const std::vector<Symbol_Kind>& kinds() {
    static const std::vector<Symbol_Kind> table = {
        {"block", 0x00, [](unsigned l, uint32_t) { return Fields(l).u32(0x10).u32(8).name1("blk"); }, 0x02,
         SN_NODE_BLOCK,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol*) {
             // The 0x02 closing record written after this row ends the block at once, so the next
             // row reads back as its sibling, not its child.
             const auto& b = as<SN_BLOCK>(e);
             EXPECT_EQ(b.SectionID, 1u);
             EXPECT_EQ(b.SectionOffset, 0x10u);
             EXPECT_EQ(b.Length, 8u);
             EXPECT_STREQ(b.SymbolHdr.Name, "blk");
         }},
        {"procedure", 0x01, nullptr, 0x02, SN_NODE_PROCEDURE,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol*) {
             const auto& p = as<SN_PROCEDURE>(e);
             expect_procedure(p, 0x20);
             EXPECT_EQ(p.Flag, 0x41u);
             expect_names(p.SymbolHdr.Name, p.DemangledName, p.MangledName, "_p1");
         }},
        {"procedure, encoded name", 0x1D, nullptr, 0x02, SN_NODE_PROCEDURE,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol*) {
             const auto& p = as<SN_PROCEDURE>(e);
             expect_procedure(p, 0x24);
             EXPECT_EQ(p.Flag, 0x41u);
             expect_names(p.SymbolHdr.Name, p.DemangledName, p.MangledName, "_p2");
         }},
        {"secondary procedure", 0x0F, nullptr, 0x02, SN_NODE_SECONDARY_PROCEDURE,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol* s) {
             const auto& p = as<SN_PROCEDURE>(e);
             expect_procedure(p, 0x28);
             expect_names(p.SymbolHdr.Name, p.DemangledName, p.MangledName, "_p3");
             // A secondary procedure gets its 0x02 closer like the other procedure rows, yet its
             // symbol must have no children.
             EXPECT_EQ(s->first_child(), nullptr);  // it opens no scope
         }},
        {"member function", 0x1A, nullptr, 0x02, SN_NODE_MEMBER_FUNCTION,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol*) {
             const auto& m = as<SN_MEMBER_FUNCTION>(e);
             expect_procedure(m, 0x2C);
             expect_type(m.ClassTypeIndex, 0x202);
             // The record is written with flag 0x41 like the other procedures, but a member
             // function entry must carry Flag 0.
             EXPECT_EQ(m.Flag, 0u);
             expect_names(m.SymbolHdr.Name, m.DemangledName, m.MangledName, "_mf");
         }},
        {"namespace procedure", 0x35, nullptr, 0x02, SN_NODE_NAMESPACE_PROC,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol*) {
             const auto& p = as<SN_NAMESPACE_PROC>(e);
             EXPECT_EQ(p.SectionID, 1u);
             EXPECT_EQ(p.SectionOffset, 0x30u);
             // Unlike the other rows, the namespace procedure's type index is not read at a width
             // set by the level, as the existing comment says.
             expect_type(p.TypeIndex, 0x201);  // always four bytes
             EXPECT_EQ(p.Length, 0x30u);
             EXPECT_EQ(p.PrologLen, 3u);
             EXPECT_EQ(p.BodyLen, 0x28u);
             EXPECT_EQ(p.Namespace, 7u);
             EXPECT_EQ(p.NearFar, 1u);
             expect_names(p.SymbolHdr.Name, p.DemangledName, p.MangledName, "_np");
         }},
        {"auto", 0x04, [](unsigned l, uint32_t) { return Fields(l).u32(0xFFFFFFF8).type(0x74).name1("a"); }, 0,
         SN_NODE_AUTO,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol*) {
             // The u32 0xFFFFFFF8 must read back as the signed frame offset -8.
             EXPECT_EQ(as<SN_AUTO>(e).FrameOffset, -8);
             expect_type(as<SN_AUTO>(e).TypeIndex, 0x74);
             EXPECT_STREQ(e->Name, "a");
         }},
        {"static", 0x05, [](unsigned l, uint32_t) { return Fields(l).u32(0x18).u16(2).type(0x203).name1("_s1"); }, 0,
         SN_NODE_STATIC,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol*) {
             const auto& s = as<SN_STATIC>(e);
             EXPECT_EQ(s.SectionID, 2u);  // the record's own section
             EXPECT_EQ(s.SectionOffset, 0x18u);
             expect_type(s.TypeIndex, 0x203);
             expect_names(s.SymbolHdr.Name, s.DemangledName, s.MangledName, "_s1");
         }},
        {"static, encoded name", 0x1E,
         [](unsigned l, uint32_t) { return Fields(l).u32(0x1C).u16(2).type(0x74).name12("_s2"); }, 0, SN_NODE_STATIC,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol*) {
             const auto& s = as<SN_STATIC>(e);
             EXPECT_EQ(s.SectionID, 2u);
             EXPECT_EQ(s.SectionOffset, 0x1Cu);
             expect_names(s.SymbolHdr.Name, s.DemangledName, s.MangledName, "_s2");
         }},
        {"thread static", 0x06,
         [](unsigned l, uint32_t) { return Fields(l).u32(0x40).u16(0).type(0x204).name12("_ts"); }, 0,
         SN_NODE_THREAD_STATIC,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol*) {
             const auto& t = as<SN_THREAD_STATIC>(e);
             // A thread static keeps its u32 as a plain Offset, with no section, although its u16
             // is written as 0.
             EXPECT_EQ(t.Offset, 0x40u);
             expect_type(t.TypeIndex, 0x204);
             expect_names(t.SymbolHdr.Name, t.DemangledName, t.MangledName, "_ts");
         }},
        {"label", 0x0B, [](unsigned l, uint32_t) { return Fields(l).u32(0x34).u8(1).name1("lab"); }, 0, SN_NODE_LABEL,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol*) {
             EXPECT_EQ(as<SN_LABEL>(e).SectionID, 1u);
             EXPECT_EQ(as<SN_LABEL>(e).SectionOffset, 0x34u);
             // The trailing u8 of 1 becomes NearFar.
             EXPECT_EQ(as<SN_LABEL>(e).NearFar, 1u);
             EXPECT_STREQ(e->Name, "lab");
         }},
        {"register", 0x0D, [](unsigned l, uint32_t) { return Fields(l).type(0x74).u8(34).name1("r"); }, 0,
         SN_NODE_REGISTER,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol*) {
             // Register byte 34 must map to the name "IP".
             EXPECT_STREQ(as<SN_REGISTER>(e).RegisterName, "IP");
             expect_type(as<SN_REGISTER>(e).TypeIndex, 0x74);
             EXPECT_STREQ(e->Name, "r");
         }},
        {"register of no name", 0x0D, [](unsigned l, uint32_t) { return Fields(l).type(0x74).u8(24).name1("q"); }, 0,
         SN_NODE_REGISTER,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol*) {
             // Register byte 24 gives no name: RegisterName is null, not an empty string, while
             // the symbol's own name is still read.
             EXPECT_EQ(as<SN_REGISTER>(e).RegisterName, nullptr);
         }},
        {"constant", 0x0E, [](unsigned l, uint32_t) { return Fields(l).type(0x205).name1("42").name1("k"); }, 0,
         SN_NODE_CONSTANT,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol*) {
             expect_type(as<SN_CONSTANT>(e).TypeIndex, 0x205);
             // The constant's value is the first length-prefixed string and stays text ("42"); the
             // second string is the symbol's name.
             EXPECT_STREQ(as<SN_CONSTANT>(e).Value, "42");
             EXPECT_STREQ(e->Name, "k");
         }},
        {"typedef", 0x12, [](unsigned l, uint32_t) { return Fields(l).type(0x206).name1("td"); }, 0, SN_NODE_TYPEDEF,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol*) {
             expect_type(as<SN_TYPEDEF>(e).TypeIndex, 0x206);
             EXPECT_STREQ(e->Name, "td");
         }},
        {"public", 0x13, [](unsigned l, uint32_t) { return Fields(l).u32(0x44).u16(2).type(0x74).name1("_pub"); }, 0,
         SN_NODE_PUBLIC,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol*) {
             const auto& p = as<SN_PUBLIC>(e);
             EXPECT_EQ(p.SectionID, 2u);
             EXPECT_EQ(p.SectionOffset, 0x44u);
             expect_names(p.SymbolHdr.Name, p.DemangledName, p.MangledName, "_pub");
         }},
        {"member", 0x14, [](unsigned l, uint32_t t) { return Fields(l).u32(t).name1("m"); }, 0, SN_NODE_MEMBER,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY* target, const RDR_Symbol*) {
             // The u32 written here is the stream position returned by s.add for the auto, and the
             // reader must turn it into a pointer to that auto's entry.
             EXPECT_EQ(as<SN_MEMBER>(e).ParentSymbol, target);
             EXPECT_STREQ(e->Name, "m");
         }},
        {"based", 0x15, [](unsigned l, uint32_t t) { return Fields(l).u32(t).type(0x207).name1("b"); }, 0,
         SN_NODE_BASED,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY* target, const RDR_Symbol*) {
             EXPECT_EQ(as<SN_BASED>(e).BasingExpr, target);
             expect_type(as<SN_BASED>(e).TypeIndex, 0x207);
             // A based record carries no offset field, so Offset is 0; the based member row (0x21)
             // adds a u32 of 12 after the type and still gives SN_NODE_BASED.
             EXPECT_EQ(as<SN_BASED>(e).Offset, 0u);
             EXPECT_STREQ(e->Name, "b");
         }},
        {"based member", 0x21, [](unsigned l, uint32_t t) { return Fields(l).u32(t).type(0x208).u32(12).name1("bm"); },
         0, SN_NODE_BASED,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY* target, const RDR_Symbol*) {
             EXPECT_EQ(as<SN_BASED>(e).BasingExpr, target);
             expect_type(as<SN_BASED>(e).TypeIndex, 0x208);
             EXPECT_EQ(as<SN_BASED>(e).Offset, 12u);
             EXPECT_STREQ(e->Name, "bm");
         }},
        {"tag", 0x16, [](unsigned l, uint32_t) { return Fields(l).type(0x209).name1("tag"); }, 0, SN_NODE_TAG,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol*) {
             expect_type(as<SN_TAG>(e).TypeIndex, 0x209);
             EXPECT_STREQ(e->Name, "tag");
         }},
        {"tag, encoded name", 0x19, [](unsigned l, uint32_t) { return Fields(l).type(0x20A).name12("ctag"); }, 0,
         SN_NODE_TAG,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol*) {
             expect_type(as<SN_TAG>(e).TypeIndex, 0x20A);
             EXPECT_STREQ(e->Name, "ctag");
         }},
        {"array", 0x22, [](unsigned l, uint32_t t) { return Fields(l).type(0x20B).u32(t).u8(0xEE); }, 0, SN_NODE_ARRAY,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY* target, const RDR_Symbol*) {
             expect_type(as<SN_ARRAY>(e).TypeIndex, 0x20B);
             // Only the type and the bounds fixup are checked; the trailing byte 0xEE is not
             // surfaced by this check.
             EXPECT_EQ(as<SN_ARRAY>(e).BoundsSymbol, target);
         }},
        {"namespace", 0x30, [](unsigned l, uint32_t) { return Fields(l).u32(3).u8(1).name12("_ns"); }, 0x31,
         SN_NODE_NAMESPACE,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol*) {
             const auto& n = as<SN_NAMESPACE>(e);
             EXPECT_EQ(n.Index, 3u);
             // The written flag byte 1 reads back as IsUnnamed 0, so the flag is inverted on
             // decoding.
             EXPECT_EQ(n.IsUnnamed, 0u);  // the record says it is named
             EXPECT_EQ(n.SectionID, 1u);
             expect_names(n.SymbolHdr.Name, n.DemangledName, n.MangledName, "_ns");
         }},
        {"unnamed namespace", 0x30, [](unsigned l, uint32_t) { return Fields(l).u32(4).u8(0).name12(""); }, 0x31,
         SN_NODE_NAMESPACE,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol*) {
             EXPECT_EQ(as<SN_NAMESPACE>(e).Index, 4u);
             // Flag byte 0 with an empty name gives IsUnnamed 1; the index 4 is still kept.
             EXPECT_EQ(as<SN_NAMESPACE>(e).IsUnnamed, 1u);
         }},
        {"using declaration", 0x32, [](unsigned l, uint32_t) { return Fields(l).type(3).u16(1).u32(9).name12("_ud"); },
         0, SN_NODE_USING_DECLARATION,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol* s) {
             const auto& u = as<SN_USING_DECLARATION>(e);
             EXPECT_EQ(u.Namespace, 3u);
             expect_names(u.SymbolHdr.Name, u.DemangledName, u.MangledName, "_ud");
             // A using declaration must open no scope, even though it has a name like the
             // scope-opening records.
             EXPECT_EQ(s->first_child(), nullptr);
         }},
        {"using directive", 0x33, [](unsigned l, uint32_t) { return Fields(l).type(4).u16(1).u32(10); }, 0,
         SN_NODE_USING_DIRECTIVE,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol* s) {
             EXPECT_EQ(as<SN_USING_DIRECTIVE>(e).Namespace, 4u);
             EXPECT_EQ(s->first_child(), nullptr);
         }},
        {"namespace alias", 0x34, [](unsigned l, uint32_t) { return Fields(l).u32(5).u32(3).name12("Alias"); }, 0,
         SN_NODE_NAMESPACE_ALIAS,
         [](const SYMBOL_ENTRY* e, const SYMBOL_ENTRY*, const RDR_Symbol* s) {
             const auto& a = as<SN_NAMESPACE_ALIAS>(e);
             EXPECT_EQ(a.Index, 5u);
             EXPECT_EQ(a.Namespace, 3u);
             EXPECT_STREQ(a.Name, "Alias");
             EXPECT_EQ(s->first_child(), nullptr);
         }},
    };
    // Returned by reference to the static, so both loops see the same rows.
    return table;
}

// The procedure rows' records.
std::map<uint8_t, hll::Procedure> procedures() {
    // Keyed by record code; a row without fields whose code is missing here would make procs.at
    // throw.
    return {{0x01, procedure(0x20, "_p1")},
            {0x1D, procedure(0x24, "_p2")},
            {0x0F, procedure(0x28, "_p3")},
            {0x1A, procedure(0x2C, "_mf")},
            {0x35, procedure(0x30, "_np")}};
}

}  // namespace

using HllSymbolKinds = HllUnitTest;

// One record of each kind at the top level of the unit (a scope closed at
// once), after the auto that the member, based and array records refer to;
// then a section change, an offset translation and a label after each.
TEST_F(HllSymbolKinds, EveryRecordKindGivesItsEntry) {
    // The reader gets this demangler list; the "N::" forms checked by expect_names come back
    // through it.
    HllTestDemangler demangler;
    List<const CUL_Demangler*> demanglers;
    demanglers.append(&demangler);
    // The same records are written and read at each of the six levels, each with its own stream
    // and reader.
    for (unsigned level = 1; level <= 6; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        hll::Symbols s(level);
        // A leading 0x40 record that gives no sibling entry: first_symbol_entry must be the auto
        // added next.
        s.add(0x40, Bytes{2});
        // The auto at frame offset 4 named "t"; its return value is the position the member, based
        // and array rows write as their fixup.
        uint32_t target = s.add(0x04, Fields(level).u32(4).type(0x74).name1("t"));
        auto procs = procedures();
        for (const Symbol_Kind& k : kinds()) {
            if (k.fields)
                s.add(k.type, k.fields(level, target));
            else
                s.procedure(k.type, procs.at(k.type));
            // Closing each scope-opening record at once keeps every row at the top level, so the
            // read loop can walk siblings only.
            if (k.closing) s.add(k.closing, Bytes{});
        }
        // Section change to 2: the following label's offset 0x50 must read back with SectionID 2
        // rather than 1.
        s.add(0x11, Fields(level).u16(2));
        s.add(0x0B, Fields(level).u32(0x50).u8(0).name1("in2"));
        // After this 0xFF record, label addresses are taken as absolute: 0x00402060 must come back
        // as section 2, offset 0x60.
        s.add(0xFF, Bytes{});
        s.add(0x0B, Fields(level).u32(0x00402060).u8(0).name1("at"));
        HllUnitData d;
        d.symbols = s.bytes();
        HLL_Object_Module_Reader* omr = reader(level, d, &demanglers);
        ASSERT_NE(omr, nullptr);
        EXPECT_EQ(omr->language(), LANGUAGE_CPP);

        // The first top-level entry is the auto, kept as t to compare with the fixup pointers.
        const RDR_Symbol* symbol = omr->first_symbol_entry();
        ASSERT_NE(symbol, nullptr);
        const SYMBOL_ENTRY* t = entry(symbol);
        EXPECT_EQ(t->NodeType, SN_NODE_AUTO);
        for (const Symbol_Kind& k : kinds()) {
            SCOPED_TRACE(k.what);
            // Advances by sibling only; a missing closing record would turn later rows into
            // children and end this walk early.
            symbol = symbol->next_sibling();
            ASSERT_NE(symbol, nullptr);
            // Asserting the node type first keeps the cast inside check from reading the wrong
            // struct.
            ASSERT_EQ(entry(symbol)->NodeType, k.node);
            k.check(entry(symbol), t, symbol);
        }
        const RDR_Symbol* in2 = symbol->next_sibling();
        ASSERT_NE(in2, nullptr);
        EXPECT_EQ(as<SN_LABEL>(entry(in2)).SectionID, 2u);
        EXPECT_EQ(as<SN_LABEL>(entry(in2)).SectionOffset, 0x50u);
        const RDR_Symbol* at = in2->next_sibling();
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(as<SN_LABEL>(entry(at)).SectionID, 2u);  // 0x402060 lies in the data section
        EXPECT_EQ(as<SN_LABEL>(entry(at)).SectionOffset, 0x60u);
        // The second label is the last symbol; the 0x40, 0x11 and 0xFF records give no entries of
        // their own.
        EXPECT_EQ(at->next_sibling(), nullptr);
    }
}
