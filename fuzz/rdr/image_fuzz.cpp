// Arbitrary bytes as an executable image: the module recognises it and the
// PE reader offers everything it can read (sections, entry point, debug
// units with their records and sections, global CodeView sections, default
// units, exports), and the module name is read from the open file; the
// input is held in memory.  The units make their object-module readers
// through the reader seam (a fake reader serving procedures, publics and
// lines at the unit's own subsections) and answer every search and the
// public chain.
#include <cstdint>
#include <memory>
#include <string>

#include "held_module.hpp"
#include "mirlib/cul_location.hpp"
#include "mirlib/pe_executable_module_reader.hpp"
#include "platform/read_only_file.hpp"
#include "testsupport/omr_fakes.hpp"

namespace {

void touch_section(const File_Debug_Section* s) {
    if (!s) return;
    auto* section = const_cast<File_Debug_Section*>(s);
    unsigned long size = 0;
    const char* bytes = section->get_section_buffer(size);
    volatile char sink = 0;
    if (bytes && size) sink = static_cast<char>(sink + bytes[0] + bytes[size - 1]);
    unsigned char small[16];
    section->read(size / 2, sizeof small, small);
    delete section->create_subsection(size / 3, 100);
}

// A reader with one procedure, one public symbol and one line per subsection
// of its unit (and a companion asked for its reader, as a reader borrowing
// its types does).
bool fill_reader(testsupport::FakeObjectModuleReader& r, const OMR_Reader_Arguments& a) {
    if (a.companion) a.companion->object_module_reader();
    const List<const RDR_Subsection*>& subs = a.unit.subsections();
    const RDR_File_Inclusion* inclusion = r.addInclusion(r.addSourceFile("fuzz.c"));
    for (unsigned k = 0; k < subs.num_items() && k < 64; ++k) {
        const RDR_Subsection* s = subs[k];
        std::string name = "f" + std::to_string(k % 4);
        r.addProcedure(nullptr, k % 2 ? SN_NODE_MEMBER_FUNCTION : SN_NODE_PROCEDURE, name, s->_section->_id, s->_offset,
                       s->_size, static_cast<uint16_t>(s->_size / 4));
        RDR_Link_Symbol pub;
        pub._base_name = pub._demangled_name = pub._mangled_name = name;
        pub._section = s->_section;
        pub._offset = s->_offset + s->_size / 2;
        r.addPublic(pub);
        r.addSubsection(s->_section, s->_offset, s->_size);
        r.addLine(inclusion, k + 1, s->_section, s->_offset + s->_size / 3);
    }
    return true;
}

void touch_unit(const RDR_Executable_Module_Reader& emr, const RDR_Compiled_Unit& unit) {
    unit.function_entries();
    List<const RDR_Link_Symbol*> found;
    unit.link_symbols(found, Code_Section);
    unit.find_link_symbols(found, "f1");
    emr.link_symbols(found, unit);
    unit.demangler();
    for (const RDR_Symbol* p = unit.first_public_symbol_entry(); p; p = p->get_next_symbol()) p->symbol_entry();
    const List<const RDR_Subsection*>& subs = unit.subsections();
    RDR_Object_Module_Reader* omr = unit.object_module_reader();
    for (unsigned k = 0; k < subs.num_items() && k < 256; ++k) {
        const RDR_Subsection* s = subs[k];
        for (uint32_t x : {s->_offset, s->_offset + s->_size / 2, s->_offset + s->_size}) {
            unit.find_function_entry(s->_section->_id, x);
            unit.find_function_entry(s->_section, x);
            unit.find_previous_function_entry(s->_section->_id, x);
            unit.find_link_symbol(s->_section->_id, x);
            if (!omr) continue;
            List<const RDR_Source_File_Location*> lines;
            omr->map_relative_loc_to_source_loc(lines, RDR_Source_Relative_Location{s->_section, x});
            RDR_Source_Range prolog;
            omr->location_is_in_prolog(prolog, RDR_Source_Relative_Location{s->_section, x});
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static testsupport::FakeReaderFactory fakes(fill_reader);
    fakes.requests.clear();
    const fuzzsupport::HeldModule held("kx_rdr_fuzz.exe", {data, size});
    RDR_Module& module = held.module();
    RDR_Executable_Module_Reader* emr = module.executable_module_reader();
    if (emr) {
        // A lookup by id walks the sections: the first 64 are enough (a
        // linked image has a few dozen at most; an input may declare
        // thousands, each 40 of its bytes).
        const List<const RDR_Section*>& sections = emr->sections();
        for (unsigned i = 0; i < sections.num_items() && i < 64; ++i) {
            emr->section_starting_address(*sections[i]);
            emr->get_section(sections[i]->_id);
        }
        emr->default_data_section();
        if (const CUL_Relocatable_Location* entry = emr->entry_point()) emr->get_section(entry->section_id());
        const List<const RDR_Compiled_Unit*>& units = emr->compiled_units();
        for (unsigned i = 0; i < units.num_items(); ++i) {
            const RDR_Compiled_Unit* unit = units[i];
            unit->name();
            unit->base_name();
            unit->has_debug_information();
            emr->main_link_symbol(*unit);
            const List<const RDR_Subsection*>& subs = unit->subsections();
            for (unsigned k = 0; k < subs.num_items() && k < 256; ++k)
                emr->find_compiled_unit(subs[k]->_section->_id, subs[k]->_offset);
            touch_unit(*emr, *unit);
            if (auto* pe = dynamic_cast<const PE_Compiled_Unit*>(unit)) {
                const_cast<PE_Compiled_Unit*>(pe)->remove_object_module_reader();
                pe->function_entries();
                touch_section(pe->public_section());
                touch_section(pe->symbol_section());
                touch_section(pe->type_section());
                touch_section(pe->lineno_section());
            }
        }
        if (auto* pe = dynamic_cast<PE_Executable_Module_Reader*>(emr)) {
            if (CodeView_Global_Info* cv = pe->get_cv_global_info()) {
                touch_section(cv->global_publics());
                touch_section(cv->global_symbols());
                touch_section(cv->global_types());
            }
        }
        List<const RDR_Link_Symbol*> found;
        const List<const RDR_Link_Symbol*>& exports = emr->export_symbols();
        if (exports.num_items()) emr->find_export_symbols(found, exports[0]->_base_name, 0, ~0u);
    }
    module.time_date_stamp();
    if (std::unique_ptr<platform::ReadOnlyFile> file = platform::openReadOnlyFile(held.name())) {
        std::string name;
        PE_Executable_Module_Reader::get_module_name(*file, name);
    }
    return 0;
}
