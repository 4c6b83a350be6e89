// Compiled units: function-entry and link-symbol searches, the public
// chain, and (through fake object-module readers) the reader a PE unit
// makes, its companion, its function entries and its link symbols.
#include "rdr_fixture.hpp"
#include "testsupport/omr_fakes.hpp"

using namespace testsupport;

class CompiledUnitTest : public RdrTest {
protected:
    // The reader of an image with these debug sections.
    PE_Executable_Module_Reader* withDebug(const NbDebugData& nb) {
        ImageBuilder ib = codeAndData();
        ib.addDebugBlock(nb.build());
        return pe(ib.build().bytes);
    }
};

namespace {

RDR_Link_Symbol symbol(const std::string& name, const RDR_Section* section, uint32_t offset, uint32_t size) {
    RDR_Link_Symbol s;
    s._base_name = name;
    s._demangled_name = name + "()";
    s._mangled_name = "_" + name;
    s._section = section;
    s._offset = offset;
    s._size = size;
    return s;
}

template <class T>
std::vector<std::string> names(const List<T>& list) {
    std::vector<std::string> v;
    for (unsigned i = 0; i < list.num_items(); ++i) v.push_back(list[i]->_base_name);
    return v;
}

std::string name_of(const RDR_Link_Symbol* s) { return s ? s->_base_name : "-"; }

// Every reader asks its companion for its reader while it is made, as a
// reader that borrows the companion's types does.
bool askCompanion(FakeObjectModuleReader&, const OMR_Reader_Arguments& a) {
    if (a.companion) a.companion->object_module_reader();
    return true;
}

// An HLL unit (NB04 module record of style "HL") with the given debug sections.
void hllUnit(NbDebugData& nb, uint16_t mindex, const std::string& name, uint8_t version, bool symbols, bool types,
             bool lines = false) {
    nb.subsections.push_back(
        {kSstModule, mindex, sstModuleNB04(name, {{1, 0x10u * mindex, 0x10}}, 0x4C48, 0, version)});
    if (symbols) nb.subsections.push_back({kSstSymbols, mindex, Bytes(8, 1)});
    if (types) nb.subsections.push_back({kSstHllTypes, mindex, Bytes(8, 2)});
    if (lines) nb.subsections.push_back({kSstHllLines, mindex, Bytes(8, 3)});
}

}  // namespace

TEST_F(CompiledUnitTest, FunctionEntryAndLinkSymbolSearches) {
    PE_Executable_Module_Reader* emr = pe(codeAndData().build().bytes);
    ASSERT_NE(emr, nullptr);
    const RDR_Section* text = emr->sections()[0];
    const RDR_Section* data = emr->sections()[1];
    const RDR_Section* code2 = emr->sections()[2];
    SymbolUnit unit(*emr, {symbol("f", text, 0x100, 0x20), symbol("g", text, 0x200, 0), symbol("h", code2, 0x10, 0x10),
                           symbol("v", data, 0x10, 4), symbol("e1", text, 0x300, 0x10), symbol("e2", text, 0x300, 0x08),
                           symbol("f", code2, 0x80, 0)});

    struct Case {
        unsigned section;
        uint32_t offset;
        const char* entry;
        const char* previous;
        const char* link;  // find_link_symbol: exact offset only
    };
    const Case cases[] = {
        {1, 0x100, "f", "f", "f"},                               // exact offset
        {1, 0x11F, "f", "f", "-"},                               // inside a range
        {1, 0x120, "-", "f", "-"},                               // just past it
        {1, 0x200, "g", "g", "g"},                               // size 0 covers its offset
        {1, 0x201, "-", "g", "-"},   {3, 0x15, "h", "h", "-"},   // another section
        {3, 0x80, "f", "f", "f"},    {1, 0x0FF, "-", "-", "-"},  // below every entry
        {1, 0x304, "e1", "e2", "-"},  // equal offsets: the first holds it, the later one precedes
        {2, 0x10, "-", "-", "v"},     // data is no function entry
        {4, 0x10, "-", "-", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.section) + ":" + std::to_string(c.offset));
        EXPECT_EQ(name_of(unit.find_function_entry(c.section, c.offset)), c.entry);
        EXPECT_EQ(name_of(unit.find_function_entry(emr->get_section(c.section), c.offset)), c.entry);
        EXPECT_EQ(name_of(unit.find_previous_function_entry(c.section, c.offset)), c.previous);
        EXPECT_EQ(name_of(unit.find_link_symbol(c.section, c.offset)), c.link);
    }
    RDR_Section copy = *text;  // the same id, another object: only the id form finds it
    EXPECT_EQ(unit.find_function_entry(&copy, 0x100), nullptr);

    List<const RDR_Link_Symbol*> by_mask, by_name;
    unit.link_symbols(by_mask, Data_Section);
    EXPECT_EQ(names(by_mask), std::vector<std::string>{"v"});
    by_mask.clear();
    unit.link_symbols(by_mask, Code_Section | Data_Section);
    EXPECT_EQ(by_mask.num_items(), 7u);
    unit.find_link_symbols(by_name, "f");
    ASSERT_EQ(by_name.num_items(), 2u);
    EXPECT_EQ(by_name[1]->_section, code2);
    by_name.clear();
    unit.find_link_symbols(by_name, "F");
    EXPECT_TRUE(by_name.is_empty());
}

TEST_F(CompiledUnitTest, PublicChain) {
    PE_Executable_Module_Reader* emr = pe(codeAndData().build().bytes);
    ASSERT_NE(emr, nullptr);
    SymbolUnit none(*emr, {});
    EXPECT_EQ(none.first_public_symbol_entry(), nullptr);
    SymbolUnit unit(*emr, {symbol("f", emr->sections()[0], 0x100, 0x20), symbol("v", emr->sections()[1], 0x10, 4),
                           symbol("x", nullptr, 0x30, 0)});
    RDR_Symbol* first = unit.first_public_symbol_entry();
    EXPECT_EQ(unit.first_public_symbol_entry(), first);
    std::vector<std::string> got;
    const RDR_Symbol* previous = nullptr;
    for (const RDR_Symbol* s = first; s; s = s->next_sibling()) {
        EXPECT_EQ(s->prev_sibling(), previous);
        EXPECT_EQ(s->get_next_symbol(), s->next_sibling());
        EXPECT_EQ(s->first_child(), nullptr);
        EXPECT_EQ(s->parent(), nullptr);
        const auto* e = static_cast<const SN_PUBLIC*>(s->symbol_entry());
        EXPECT_EQ(e->TypeIndex.Table, nullptr);
        EXPECT_EQ(e->TypeIndex.Index, 0u);
        got.push_back(std::to_string(e->SymbolHdr.NodeType) + " " + e->SymbolHdr.Name + " " + e->DemangledName + " " +
                      e->MangledName + " " + std::to_string(e->SectionID) + ":" + std::to_string(e->SectionOffset));
        previous = s;
    }
    EXPECT_EQ(got, (std::vector<std::string>{"4 f f() _f 1:256", "4 v v() _v 2:16", "4 x x() _x 0:48"}));
}

TEST_F(CompiledUnitTest, ModuleRecordSegmentsAreSectionIds) {
    // A header flagged "remove at link time" before the code makes no section:
    // the code section keeps id 2, the next one id 3.
    ImageBuilder ib;
    ib.addSection(".drectve", kSectionRemove, Bytes(0x10, 0));
    ib.addSection(".text", kText, Bytes(0x1000, 0x90));
    ib.addSection("CODE2", kText, Bytes(0x100, 0x90));
    NbDebugData nb;
    nb.subsections = {{kSstModule9, 1, sstModuleNB09("m.obj", {{2, 0x100, 0x100}, {3, 0, 0x100}, {9, 0, 4}})}};
    ib.addDebugDirectory({{2, nb.build()}});
    PE_Executable_Module_Reader* emr = pe(ib.build().bytes, "APP.EXE");
    ASSERT_NE(emr, nullptr);
    const List<const RDR_Compiled_Unit*>& units = emr->compiled_units();
    ASSERT_EQ(units.num_items(), 2u);
    const List<const RDR_Subsection*>& subs = units[0]->subsections();
    ASSERT_EQ(subs.num_items(), 2u);
    EXPECT_EQ(subs[0]->_section->_name, ".text");
    EXPECT_EQ(subs[1]->_section->_name, "CODE2");
    EXPECT_EQ(units[1]->name(), "APP.EXE:2");
    ASSERT_EQ(units[1]->subsections().num_items(), 2u);
    EXPECT_EQ(units[1]->subsections()[1]->_offset, 0x200u);
}

TEST_F(CompiledUnitTest, WithoutAReaderFactoryUnitsHaveNoReader) {
    NbDebugData nb;
    nb.version = "04";
    hllUnit(nb, 1, "a.obj", 3, true, true);
    Scoped_OMR_Reader_Factory none_hll(OMR_Format::HLL, {}), none_cv(OMR_Format::CV5, {});
    PE_Executable_Module_Reader* emr = withDebug(nb);
    ASSERT_NE(emr, nullptr);
    const RDR_Compiled_Unit* unit = emr->compiled_units()[0];
    EXPECT_EQ(unit->object_module_reader(), nullptr);
    EXPECT_TRUE(unit->link_symbols().is_empty());
    EXPECT_EQ(unit->demangler(), nullptr);
}

TEST_F(CompiledUnitTest, CompanionChoice) {
    NbDebugData nb;
    nb.version = "04";
    hllUnit(nb, 1, "a.obj", 3, true, false);          // takes its types from $$HL03
    hllUnit(nb, 2, "$$HL03", 3, true, false);         // the companion would be itself
    hllUnit(nb, 3, "b.obj", 5, true, false);          // no $$HL05
    hllUnit(nb, 4, "c.obj", 3, true, true);           // has types of its own
    hllUnit(nb, 5, "$$HL04", 3, false, false, true);  // these two name each other
    hllUnit(nb, 6, "$$HL03", 4, false, false, true);
    hllUnit(nb, 7, "d.obj", 3, false, false);  // no debug information: no reader at all
    FakeReaderFactory fakes(askCompanion);
    PE_Executable_Module_Reader* emr = withDebug(nb);
    ASSERT_NE(emr, nullptr);
    const List<const RDR_Compiled_Unit*>& u = emr->debug_compiled_units();
    ASSERT_EQ(u.num_items(), 7u);

    auto companion_of = [&](unsigned i) -> const RDR_Compiled_Unit* {
        fakes.requests.clear();
        EXPECT_NE(u[i]->object_module_reader(), nullptr) << i;
        EXPECT_FALSE(fakes.requests.empty()) << i;
        return fakes.requests.empty() ? nullptr : fakes.requests[0].companion;
    };
    EXPECT_EQ(companion_of(0), u[1]);
    EXPECT_EQ(fakes.requests.size(), 2u);  // the companion's reader was made too
    EXPECT_EQ(companion_of(2), nullptr);
    EXPECT_EQ(companion_of(3), nullptr);
    // The first unit named $$HL03 is the companion of $$HL04; it is also the
    // first unit of that name, so the second $$HL03 gets none.
    EXPECT_EQ(companion_of(4), u[1]);
    EXPECT_EQ(companion_of(5), u[4]);
    EXPECT_EQ(dynamic_cast<const PE_Compiled_Unit*>(u[0])->companion_name(), "$$HL03");

    // A unit without any debug section asks no factory.
    fakes.requests.clear();
    EXPECT_EQ(u[6]->object_module_reader(), nullptr);
    EXPECT_TRUE(fakes.requests.empty());
}

TEST_F(CompiledUnitTest, CompanionsNamingEachOtherDoNotLoop) {
    NbDebugData nb;
    nb.version = "04";
    hllUnit(nb, 1, "$$HL04", 3, true, false);
    hllUnit(nb, 2, "$$HL03", 4, true, false);
    FakeReaderFactory fakes(askCompanion);
    PE_Executable_Module_Reader* emr = withDebug(nb);
    ASSERT_NE(emr, nullptr);
    const List<const RDR_Compiled_Unit*>& u = emr->debug_compiled_units();
    RDR_Object_Module_Reader* first = u[0]->object_module_reader();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(fakes.requests.size(), 2u);
    EXPECT_EQ(fakes.requests[0].companion, u[1]);
    EXPECT_EQ(fakes.requests[1].companion, u[0]);  // whose reader was being made: it answered null
    EXPECT_EQ(u[0]->object_module_reader(), first);
    EXPECT_NE(u[1]->object_module_reader(), nullptr);
    EXPECT_EQ(fakes.requests.size(), 2u);
}

TEST_F(CompiledUnitTest, FunctionEntriesAndLinkSymbolsThroughTheReader) {
    NbDebugData nb;
    nb.version = "09";
    nb.subsections = {{kSstModule9, 1, sstModuleNB09("a.obj", {{1, 0, 0x800}})},
                      {kSstAlignSym, 1, Bytes(8, 1)},
                      {kSstSrcModule, 1, Bytes(8, 2)}};
    ImageBuilder ib = codeAndData();
    ib.addDebugDirectory({{2, nb.build()}});
    bool with_procedures = true;
    FakeReaderFactory fakes([&](FakeObjectModuleReader& r, const OMR_Reader_Arguments& a) {
        EXPECT_EQ(a.version, 0x3930);
        EXPECT_NE(a.symbols, nullptr);
        EXPECT_NE(a.lines, nullptr);
        EXPECT_EQ(a.types, nullptr);
        if (with_procedures) r.addProcedure(nullptr, SN_NODE_PROCEDURE, "proc", 1, 0x40, 0x10);
        r.addPublic(symbol("pub", a.unit.executable_module_reader().get_section(1), 0x80, 0));
        r.addPublic(symbol("var", a.unit.executable_module_reader().get_section(2), 0x8, 0));
        return true;
    });
    PE_Executable_Module_Reader* emr = pe(ib.build().bytes);
    ASSERT_NE(emr, nullptr);
    auto* unit = const_cast<RDR_Compiled_Unit*>(emr->debug_compiled_units()[0]);

    // The reader's procedures are preferred over the unit's code link symbols.
    EXPECT_EQ(names(unit->function_entries()), std::vector<std::string>{"proc"});
    EXPECT_EQ(name_of(unit->find_function_entry(1, 0x45)), "proc");
    // The link symbols are the unit's own copies: they outlive the reader.
    const List<const RDR_Link_Symbol*>& links = unit->link_symbols();
    EXPECT_EQ(names(links), (std::vector<std::string>{"pub", "var"}));
    List<const RDR_Link_Symbol*> through_emr;
    emr->link_symbols(through_emr, *unit);
    EXPECT_EQ(through_emr[0], links[0]);
    RDR_Symbol* chain = unit->first_public_symbol_entry();
    ASSERT_NE(chain, nullptr);

    EXPECT_FALSE(unit->remove_object_module_reader());
    EXPECT_EQ(links[0]->_base_name, "pub");
    EXPECT_EQ(std::string(static_cast<const SN_PUBLIC*>(chain->symbol_entry())->SymbolHdr.Name), "pub");
    // Without procedures in a new reader the unit's code link symbols serve (and are kept).
    with_procedures = false;
    EXPECT_EQ(names(unit->function_entries()), std::vector<std::string>{"pub"});
    EXPECT_FALSE(unit->remove_object_module_reader());
    EXPECT_EQ(names(unit->function_entries()), std::vector<std::string>{"pub"});
    EXPECT_EQ(unit->link_symbols().num_items(), 2u);  // read once
}
