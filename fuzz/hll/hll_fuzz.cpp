// Arbitrary bytes as one HLL unit's subsections, at a level the input
// chooses, in an image made by the image builder (the debug data last in the
// file, so a subsection may run past its end) and held in memory: the
// reader, with or without a demangler, lists the procedures and walks the
// whole symbol tree (in the order the input chooses, before the language is
// asked), asks for every type index of the subsection, reads the lines and
// asks the line queries and reads the publics.
#include <cstdint>
#include <string>

#include "held_module.hpp"
#include "hll_input.hpp"
#include "mirlib/cul_demangler.hpp"
#include "mirlib/omr_reader_factory.hpp"
#include "mirlib/pe_executable_module_reader.hpp"
#include "rdr/irdr/omr/hll/hllomr.hpp"
#include "testsupport/image_builder.hpp"

using namespace testsupport;

namespace {

// Names beginning with '_' read "N::" and the rest; others do not demangle.
class Fuzz_Demangler : public CUL_Demangler {
public:
    RDR_Language language() const override { return LANGUAGE_CPP; }
    bool is_dominant_language() const override { return true; }
    bool demangle_name(unsigned, const std::string& mangled, std::string& demangled, std::string& base) const override {
        if (mangled.size() < 2 || mangled[0] != '_') return false;
        demangled = "N::" + mangled.substr(1);
        base = mangled.substr(1);
        return true;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hllfuzz::Parts p = hllfuzz::split(data, size);
    static Fuzz_Demangler demangler;
    static List<const CUL_Demangler*> demanglers;
    if (demanglers.is_empty()) demanglers.append(&demangler);
    static const OMR_Reader_Factory registered = object_module_reader_factory(OMR_Format::HLL);
    Scoped_OMR_Reader_Factory with_demanglers(OMR_Format::HLL, [&](const OMR_Reader_Arguments& a) {
        OMR_Reader_Arguments b = a;
        b.demanglers = p.demangler ? &demanglers : nullptr;
        return registered(b);
    });
    ImageBuilder ib;
    ib.addSection(".text", kText, Bytes(0x100, 0x90));
    ib.addSection(".data", kData, Bytes(0x40, 0));
    NbDebugData nb;
    nb.version = "04";
    nb.subsections = {
        {kSstModule, 1,
         sstModuleNB04("f.obj", {{1, 0, 0x80}, {1, 0x80, 0x80}}, 0x4C48, 0, static_cast<uint8_t>(p.level))}};
    const uint16_t kinds[4] = {kSstSymbols, kSstHllTypes, kSstHllLines, kSstPublic};
    for (int i = 0; i < 4; ++i) {
        if (p.part[i].empty()) continue;
        nb.subsections.push_back({kinds[i], 1, p.part[i]});
        // Declared longer than the file: read, it comes short.
        if (i == p.cut) nb.subsections.back().size = static_cast<uint32_t>(p.part[i].size()) + 0x10000;
    }
    ib.addDebugBlock(nb.build());
    Bytes image = ib.build().bytes;

    const fuzzsupport::HeldModule held("kx_hll_fuzz.exe", image);
    RDR_Executable_Module_Reader* emr = held.module().executable_module_reader();
    const List<const RDR_Compiled_Unit*>* units = emr ? &emr->compiled_units() : nullptr;
    for (unsigned u = 0; units && u < units->num_items(); ++u) {
        const RDR_Compiled_Unit* unit = (*units)[u];
        auto* omr = dynamic_cast<HLL_Object_Module_Reader*>(unit->object_module_reader());
        if (!omr) continue;
        auto walk = [&] {
            for (const RDR_Symbol* s = omr->first_symbol_entry(); s; s = s->get_next_symbol()) s->symbol_entry();
        };
        if (p.tree_first) walk();
        unit->function_entries();
        walk();
        omr->language();
        unit->link_symbols();
        omr->function_entries(emr->sections());
        for (unsigned long i = 0; i < 600 + p.part[1].size(); ++i) omr->type_entry(i);
        omr->root_file_inclusion();
        omr->source_files();
        const auto& lines = omr->source_lines();
        for (unsigned i = 0; i < lines.num_items(); ++i) {
            List<const RDR_Source_File_Location*> out;
            omr->map_relative_loc_to_source_loc(out, lines[i]->_relative_location);
            List<RDR_Source_Range*> ranges;
            omr->source_line_ranges(ranges, lines[i]->_file_location);
            for (unsigned k = 0; k < ranges.num_items(); ++k) delete ranges[k];
        }
    }
    return 0;
}
