// The CodeView object-module reader on images of the image builder with
// NB09/NB11 data of the NB09 writer: the symbol tree, names from publics,
// global types and data, source files and lines, publics, and types.
#include <gtest/gtest.h>

#include "mirlib/cul_demangler.hpp"
#include "mirlib/omr_entries.hpp"
#include "cv5_image.hpp"

using namespace testsupport;

namespace {

// Types every image here shares: 0x1000 no arguments, 0x1001 a procedure,
// 0x1002 a member function of 0x1004, 0x1003 its field list, 0x1004 class K.
Bytes sharedTypes() {
    // Each add takes the next index from 0x1000, so these five records become 0x1000 to 0x1004 in
    // this order; index fields inside the bytes are little-endian, so 0x00, 0x10 names 0x1000.
    CvTypes t;
    t.add(0x1201, {0, 0, 0, 0});
    // Returns 0x74, takes no parameters and names the empty argument list 0x1000.
    t.add(0x1008, {0x74, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0, 0});
    // The class field 0x1004 and the argument list 0x1000 tie this member function to class K and
    // to the empty list.
    Bytes mf = {0x03, 0, 0, 0, 0x04, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0, 0, 0, 0, 0, 0};
    t.add(0x1009, mf);
    // Method m has type 0x1002, the member function above, whose class field names K.
    t.add(0x1203, CvFieldList().member(3, 0x74, 0, "v").staticMember(3, 0x74, "s").oneMethod(3, 0x1002, "m").bytes());
    // The count 3 matches the three subfields of 0x1003, the field list this class names.
    Bytes k = {3, 0, 0, 0, 0x03, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0};
    putLpName(k, "K");
    t.add(0x1004, k);
    return t.build();
}

// Demangles the one C++ name of the images here.
class FakeDemangler : public CUL_Demangler {
public:
    RDR_Language language() const override { return LANGUAGE_CPP; }
    bool is_dominant_language() const override { return true; }
    bool demangle_name(unsigned, const std::string& mangled, std::string& demangled, std::string& base) const override {
        // Any other name yields false, so the reader goes on with the name as it has it, as the
        // checks on "plain" below show.
        if (mangled != "?s@K@@2HA") return false;
        demangled = "K::s";
        base = "s";
        return true;
    }
};

// Casts to the common entry so that Name can be read for every node type.
const SYMBOL_ENTRY* entryOf(const RDR_Symbol* s) { return static_cast<const SYMBOL_ENTRY*>(s->symbol_entry()); }

std::vector<std::string> levelNames(const RDR_Symbol* s) {
    std::vector<std::string> out;
    // A null name shows as "(null)", so a comparison fails with a readable list instead of a null
    // dereference.
    for (; s; s = s->next_sibling()) out.push_back(entryOf(s)->Name ? entryOf(s)->Name : "(null)");
    return out;
}

class Cv5Reader : public Cv5ImageTest {};

// Unit one covers sections 1, 2 and 3 from offset 0, and unit two covers the next ranges of
// sections 1 and 2. A global or public goes to the unit whose range holds its section and offset.
NbDebugData twoUnits(const std::string& version) {
    CvSymbols one;
    one.proc({"f", 0x10, 1, 0x20, 3, 0x1C, 0x1001});
    one.bpRel(-4, 0x74, "x");
    one.block("b", 0x14, 1, 8);
    one.bpRel(-8, 0x74, "y");
    one.end();
    one.end();
    // Segment 3 and the member-function type 0x1002 make this a member function whose class is K.
    one.proc({"K::m", 0x00, 3, 0x10, 0, 0x10, 0x1002});
    one.end();
    // The thunk, and the procedure whose type 0x7777 is in no table, are passed over together with
    // everything up to their END.
    one.thunk("thunk", 0x30, 1, 5);
    one.end();
    one.proc({"unresolved", 0x38, 1, 4, 0, 4, 0x7777});
    one.end();
    // The public _renamed_g at the same address, 1:0x40, names this procedure in the tree.
    one.proc({"g", 0x40, 1, 0x10, 0, 0x10, 0x1001});
    one.end();
    // The register symbol comes after f's END, so it sits at the root and not among f's locals.
    one.reg(0x74, 17, "r");
    CvSymbols two;
    two.proc({"h", 0x110, 1, 0x10, 0, 0x10, 0x1001, 0, false});
    two.end();
    CvSymbols globals(false);
    globals.udt(0x1004, "K");
    // At 2:0x08, gone lies in one's range 0 to 0x40 of section 2, while gtwo at 2:0x50 lies in
    // two's range 0x40 to 0x80.
    globals.data(true, 0x74, 0x08, 2, "gone");
    globals.data(true, 0x74, 0x50, 2, "gtwo");
    Nb09Globals g;
    g.publics = cvGlobalPublics({{"_f", 1, 0x10},
                                 {"_renamed_g", 1, 0x40},
                                 {"_h", 1, 0x110},
                                 {"__ProfileHook32", 1, 0x120},
                                 {"_gone", 2, 0x08},
                                 {"?s@K@@2HA", 2, 0x0C}},
                                version);
    g.symbols = cvGlobalSection(globals.bytes());
    g.types = sharedTypes();
    return nb09DebugData({{"one.obj", {{1, 0, 0x100}, {2, 0, 0x40}, {3, 0, 0x40}}, one.bytes(), std::nullopt},
                          {"two.obj", {{1, 0x100, 0x100}, {2, 0x40, 0x40}}, two.bytes(), std::nullopt}},
                         g, version);
}

}  // namespace

TEST_F(Cv5Reader, SymbolTreeNamesAndGlobals) {
    PE_Executable_Module_Reader* emr = image(twoUnits("09"));
    ASSERT_NE(emr, nullptr);
    CV5_Object_Module_Reader* one = reader(unit(emr, "one.obj"));
    CV5_Object_Module_Reader* two = reader(unit(emr, "two.obj"));
    ASSERT_TRUE(one && two);
    // This check runs before the level holding K::m is read; after that, the unit reports C++, as
    // checked further down.
    EXPECT_EQ(one->language(), LANGUAGE_C);

    // Root: own symbols (thunk and unresolved procedure passed over as scopes),
    // then the module's user-defined types and this unit's global data.
    RDR_Symbol* root = one->first_symbol_entry();
    // The unit's own symbols come first, then the user-defined type K and gone. g shows as
    // renamed_g, the name from the public.
    EXPECT_EQ(levelNames(root), (std::vector<std::string>{"f", "K::m", "renamed_g", "r", "K", "gone"}));
    EXPECT_EQ(levelNames(two->first_symbol_entry()), (std::vector<std::string>{"h", "K", "gtwo"}));

    const auto* f = static_cast<const SN_PROCEDURE*>(root->symbol_entry());
    EXPECT_EQ(f->SymbolHdr.NodeType, SN_NODE_PROCEDURE);
    EXPECT_EQ(f->SectionID, 1u);
    EXPECT_EQ(f->Length, 0x20u);
    EXPECT_EQ(f->PrologLen, 3u);
    // 0x19 is the debug end 0x1C minus the debug start 3.
    EXPECT_EQ(f->BodyLen, 0x19u);
    EXPECT_STREQ(f->MangledName, "f");  // the public's names, one underscore stripped
    EXPECT_EQ(f->TypeIndex.Index, 0x1001u);
    EXPECT_EQ(f->TypeIndex.Table, one->debug_type_table());
    // Its body block holds the locals, read when first asked for.
    RDR_Symbol* body = root->first_child();
    ASSERT_NE(body, nullptr);
    const auto* bb = static_cast<const SN_BLOCK*>(body->symbol_entry());
    EXPECT_EQ(bb->SymbolHdr.NodeType, SN_NODE_BLOCK);
    // The body starts after the prolog: 0x10 + 3 = 0x13.
    EXPECT_EQ(bb->SectionOffset, 0x13u);
    EXPECT_EQ(bb->Length, 0x19u);
    RDR_Symbol* locals = body->first_child();
    EXPECT_EQ(levelNames(locals), (std::vector<std::string>{"x", "b"}));
    ASSERT_NE(locals, nullptr);
    // The parent of b is the body block, not the procedure.
    EXPECT_EQ(locals->next_sibling()->parent(), body);
    EXPECT_EQ(static_cast<const SN_AUTO*>(locals->symbol_entry())->FrameOffset, -4);
    // y comes from b's own child level, read in turn.
    EXPECT_EQ(levelNames(locals->next_sibling()->first_child()), (std::vector<std::string>{"y"}));

    // A member function in the second code section.
    const auto* m = static_cast<const SN_MEMBER_FUNCTION*>(root->next_sibling()->symbol_entry());
    EXPECT_EQ(m->SymbolHdr.NodeType, SN_NODE_MEMBER_FUNCTION);
    // The section comes from the record's segment, 3, not from the unit's first section.
    EXPECT_EQ(m->SectionID, 3u);
    // The class comes from the class field of the member-function type 0x1002.
    EXPECT_EQ(m->ClassTypeIndex.Index, 0x1004u);
    EXPECT_EQ(one->language(), LANGUAGE_CPP);
    const auto* r =
        static_cast<const SN_REGISTER*>(root->next_sibling()->next_sibling()->next_sibling()->symbol_entry());
    EXPECT_STREQ(r->RegisterName, "ECX");
    // The sixth root entry comes after f, K::m, renamed_g, r and K.
    const RDR_Symbol* gone = root->next_sibling()->next_sibling()->next_sibling()->next_sibling()->next_sibling();
    const auto* gs = static_cast<const SN_STATIC*>(gone->symbol_entry());
    EXPECT_EQ(gs->SectionID, 2u);
    EXPECT_STREQ(gs->DemangledName, "gone");

    // Function entries: the top-level procedures with their sections.
    const List<const RDR_Link_Symbol*>& entries = one->function_entries(emr->sections());
    ASSERT_EQ(entries.num_items(), 3u);
    EXPECT_EQ(entries[1]->_section->_id, 3u);
    EXPECT_EQ(entries[2]->_base_name, "renamed_g");
    EXPECT_EQ(entries[2]->_offset, 0x40u);
}

TEST_F(Cv5Reader, TypesOfClassesAndNewIndicesPerUnit) {
    PE_Executable_Module_Reader* emr = image(twoUnits("09"));
    CV5_Object_Module_Reader* one = reader(unit(emr, "one.obj"));
    CV5_Object_Module_Reader* two = reader(unit(emr, "two.obj"));
    ASSERT_TRUE(one && two);
    const RDR_Debug_Type* k1 = one->type_entry(0x1004);
    // Each unit has its own reader for the shared class 0x1004.
    const RDR_Debug_Type* k2 = two->type_entry(0x1004);
    ASSERT_TRUE(k1 && k2);
    const auto* c1 = static_cast<const TN_CLASS*>(k1->type_entry());
    EXPECT_EQ(c1->TypeHdr.NodeType, TN_NODE_CLASS);
    EXPECT_STREQ(c1->Name, "K");
    // The item list holds member v first, then static member s.
    const auto* items = static_cast<const TN_LIST*>(one->type_entry(c1->ItemListIndex.Index)->type_entry());
    EXPECT_EQ(items->ListType, TN_LIST_TYPES);
    const auto* member = static_cast<const TN_TYPELIST*>(items->Next);
    ASSERT_NE(member, nullptr);
    const auto* stat = member->Next;
    ASSERT_NE(stat, nullptr);
    // The static member's list entry reaches a class-member node through its type index.
    const auto* s = static_cast<const TN_CLASSMEMBER*>(one->type_entry(stat->TypeIndex.Index)->type_entry());
    EXPECT_EQ(s->Flags, 1u);
    EXPECT_STREQ(s->Name, "s");
    // The unit's publics have no "K::s" here (no demangler): the name stays empty.
    EXPECT_STREQ(s->SSName, "");
    // This is the same item list, read through unit two.
    const auto* items2 = static_cast<const TN_LIST*>(
        two->type_entry(static_cast<const TN_CLASS*>(k2->type_entry())->ItemListIndex.Index)->type_entry());
    // Each unit numbers the nodes it makes on its own, so the same member gets a different index
    // in each.
    EXPECT_NE(static_cast<const TN_TYPELIST*>(items2->Next)->TypeIndex.Index, member->TypeIndex.Index);
    // Made-up indices lie above 0x1005, clear of the shared types.
    EXPECT_GT(member->TypeIndex.Index, 0x1004u + 1);
    // A primitive index has no node of its own.
    EXPECT_EQ(one->type_entry(0x74), nullptr);
    EXPECT_EQ(one->type_entry(0x11004), nullptr);  // no wrap onto a real index
    // A primitive index turns into the reader's own code, with no table behind it.
    TYPE_INDEX prim = one->build_type_index(0x0474);
    EXPECT_EQ(prim.Index, 0xA2u);
    EXPECT_EQ(prim.Table, nullptr);
}

TEST_F(Cv5Reader, PublicsOfBothLayoutsFilteredByTheUnit) {
    // Both public layouts must give the same assignment of publics to units.
    for (const char* version : {"09", "11"}) {
        SCOPED_TRACE(version);
        PE_Executable_Module_Reader* emr = image(twoUnits(version), std::string("pub") + version + ".exe");
        ASSERT_NE(emr, nullptr);
        auto names = [](const RDR_Compiled_Unit* u) {
            std::vector<std::string> out;
            const auto& l = u->link_symbols();
            for (unsigned i = 0; i < l.num_items(); ++i)
                out.push_back(l[i]->_base_name + "@" + std::to_string(l[i]->_section->_id) + ":" +
                              std::to_string(l[i]->_offset));
            return out;
        };
        EXPECT_EQ(names(unit(emr, "one.obj")),
                  (std::vector<std::string>{"f@1:16", "renamed_g@1:64", "gone@2:8", "?s@K@@2HA@2:12"}));
        // h at 0x110 and the hook at 0x120 both lie in two's range 0x100 to 0x200 of section 1.
        EXPECT_EQ(names(unit(emr, "two.obj")), (std::vector<std::string>{"h@1:272", "_ProfileHook32@1:288"}));
    }
    // A section list that skips a header: the public takes the section with its id.
    PE_Executable_Module_Reader* emr = image(twoUnits("09"), "skipped.exe");
    const RDR_Compiled_Unit* one = unit(emr, "one.obj");
    // This reader is built directly for unit one, without a demangler.
    CV5_Object_Module_Reader direct(emr->module(), *one, 0x3930, nullptr, nullptr, nullptr, nullptr, nullptr);
    List<const RDR_Section*> skipped;
    skipped.append(emr->sections()[1]);  // only .data, id 2
    List<const RDR_Link_Symbol*> out;
    // Publics outside the given sections are left out; only gone and ?s@K@@2HA lie in section 2.
    direct.read_public_symbols(out, skipped);
    ASSERT_EQ(out.num_items(), 2u);
    EXPECT_EQ(out[0]->_base_name, "gone");
    // The section is found by its id 2, although it sits at position 0 of the list.
    EXPECT_EQ(out[0]->_section->_id, 2u);

    // With a demangler: a name it reads keeps its three forms; one it returns
    // unchanged loses its leading underscore.
    FakeDemangler fake;
    List<const CUL_Demangler*> demanglers;
    demanglers.append(&fake);
    // This is the same unit, now read with FakeDemangler.
    CV5_Object_Module_Reader cpp(emr->module(), *one, 0x3930, nullptr, nullptr, nullptr, nullptr, &demanglers);
    List<const RDR_Link_Symbol*> named;
    cpp.read_public_symbols(named, emr->sections());
    // These are the same four publics that unit one got as link symbols above.
    ASSERT_EQ(named.num_items(), 4u);
    // The demangler refuses "_f", so only the leading underscore is stripped.
    EXPECT_EQ(named[0]->_mangled_name, "f");
    EXPECT_EQ(named[3]->_mangled_name, "?s@K@@2HA");
    EXPECT_EQ(named[3]->_demangled_name, "K::s");
    EXPECT_EQ(named[3]->_base_name, "s");
    std::string m, d, b;
    // The std::string overload gives all three forms unchanged for a name the demangler refuses.
    cpp.remangle_name("plain", m, d, b);
    EXPECT_EQ(m + d + b, "plainplainplain");
}

TEST_F(Cv5Reader, UnitPublicsOfVersion00) {
    NbDebugData nb00;
    nb00.version = "00";
    // The data holds only a module and its own publics, with no global symbols, types or lines.
    nb00.subsections = {
        {kSstModule, 1, sstModuleNB00("old.obj", {{1, 0, 0x100}})},
        {kSstPublic, 1,
         cvUnitPublics(
             {{"_main@4", 1, 0x10}, {"?helper", 3, 0x4}, {"_none", 0, 0}, {"_far", 9, 0}, {"plain", 2, 0x8}})}};
    // The sections get ids 1 to 3 in this order, so no section has id 9.
    ImageBuilder ib;
    ib.addSection(".text", kText, Bytes(0x200, 0x90));
    ib.addSection(".data", kData, Bytes(0x100, 0));
    ib.addSection(".text2", kText, Bytes(0x40, 0x90));
    ib.addDebugBlock(nb00.build());
    PE_Executable_Module_Reader* emr = pe(ib.build().bytes, "nb00.exe");
    ASSERT_NE(emr, nullptr);
    const RDR_Compiled_Unit* u = unit(emr, "old.obj");
    ASSERT_NE(reader(u), nullptr);
    std::vector<std::string> names;
    const auto& l = u->link_symbols();
    for (unsigned i = 0; i < l.num_items(); ++i)
        names.push_back(l[i]->_base_name + "@" + std::to_string(l[i]->_section->_id) + ":" +
                        std::to_string(l[i]->_offset));
    // Cleaned names; segment 0 and a segment without a section are dropped.
    EXPECT_EQ(names, (std::vector<std::string>{"main@1:16", "helper@3:4", "plain@2:8"}));
    // With no symbol or line subsections, the unit has nothing to read.
    EXPECT_EQ(reader(u)->first_symbol_entry(), nullptr);
    EXPECT_EQ(reader(u)->source_lines().num_items(), 0u);
}

// A line block holds at most 65,535 rows: the writer writes a longer one as
// several blocks, and the reader gives every row back, in order.
TEST_F(Cv5Reader, ALineBlockOfAnySizeReadsBackWhole) {
    // 70,000 is more than 65,535, so the writer needs two blocks: one of 65,535 rows and one of
    // 4,465.
    constexpr uint32_t kRows = 70000;
    CvLineBlock big{1, {}};
    // Line numbers cycle through 1 to 65,535 and never hit 0, which would be dropped; offsets stay
    // below the section length 0x200.
    for (uint32_t i = 0; i < kRows; ++i) big.lines.emplace_back(i % 0x200, static_cast<uint16_t>(1 + i % 0xFFFF));
    Bytes lines = cvSourceModule({{"big.c", {big}}});
    Nb09Globals g;
    g.symbols = cvGlobalSection({});
    g.types = sharedTypes();
    CvSymbols none;
    CV5_Object_Module_Reader* r = reader(
        unit(image(nb09DebugData({{"big.obj", {{1, 0, 0x200}}, none.bytes(), lines}}, g), "big.exe"), "big.obj"));
    ASSERT_NE(r, nullptr);
    const auto& sl = r->source_lines();
    ASSERT_EQ(sl.num_items(), kRows);
    for (uint32_t i = 0; i < kRows; ++i) {
        // Every row comes back in the order written, across the border between blocks.
        ASSERT_EQ(sl[i]->_file_location._line_number, 1 + i % 0xFFFF) << i;
        ASSERT_EQ(sl[i]->_relative_location._section_offset, i % 0x200) << i;
    }
    // Both blocks belong to the one file.
    EXPECT_EQ(r->source_files().num_items(), 1u);
}

TEST_F(Cv5Reader, SourceFilesAndLines) {
    CvSymbols none;
    // a.c has rows in segments 1 and 4, and b.h has rows in segments 1 and 3; the unit has only
    // sections 1 and 3.
    Bytes lines = cvSourceModule({{"src\\a.c", {{1, {{0x10, 3}, {0x14, 0}, {0x18, 5}}}, {4, {{0x0, 9}}}}},
                                  {"inc\\b.h", {{1, {{0x30, 12}}}, {3, {{0x4, 7}}}}}});
    // The lines must come out the same whether or not global symbols and types are present.
    for (bool globals : {true, false}) {
        SCOPED_TRACE(globals ? "with global info" : "without global subsections");
        Nb09Globals g;
        if (globals) {
            g.symbols = cvGlobalSection({});
            g.types = sharedTypes();
        }
        NbDebugData data = nb09DebugData({{"lines.obj", {{1, 0, 0x100}, {3, 0, 0x40}}, none.bytes(), lines}}, g);
        PE_Executable_Module_Reader* emr = image(data, globals ? "l1.exe" : "l2.exe");
        CV5_Object_Module_Reader* r = reader(unit(emr, "lines.obj"));
        ASSERT_NE(r, nullptr);
        const auto& files = r->source_files();
        ASSERT_EQ(files.num_items(), 2u);
        EXPECT_EQ(files[0]->_file_name, "A.C");  // file names by the file system's rules
        EXPECT_EQ(files[1]->_file_name, "B.H");
        const auto& inc = r->file_inclusions();
        ASSERT_EQ(inc.num_items(), 2u);
        EXPECT_EQ(inc[1]->_parent_file_inclusion, inc[0]);
        EXPECT_EQ(inc[1]->_inclusion_line_number, 1u);
        const auto& sl = r->source_lines();
        std::vector<std::string> got;
        for (unsigned i = 0; i < sl.num_items(); ++i)
            got.push_back(sl[i]->_file_location._file_inclusion->_source_file->_file_name + ":" +
                          std::to_string(sl[i]->_file_location._line_number) + "@" +
                          std::to_string(sl[i]->_relative_location._section->_id) + ":" +
                          std::to_string(sl[i]->_relative_location._section_offset));
        // Line 0 and the block of a segment the unit does not have give no lines.
        EXPECT_EQ(got, (std::vector<std::string>{"A.C:3@1:16", "A.C:5@1:24", "B.H:12@1:48", "B.H:7@3:4"}));
        List<const RDR_Source_File_Location*> at;
        r->map_relative_loc_to_source_loc(at, {emr->sections()[0], 0x16});
        ASSERT_EQ(at.num_items(), 1u);
        EXPECT_EQ(at[0]->_line_number, 3u);
        EXPECT_EQ(r->first_symbol_entry() != nullptr, false);  // no symbols in either case
    }
}
