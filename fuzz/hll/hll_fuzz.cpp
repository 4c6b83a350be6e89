// Arbitrary bytes as one HLL unit's subsections, at a level the input
// chooses, in an image made by the image builder: the reader walks the whole
// symbol tree, asks for every type index of the subsection, reads the lines
// and asks the line queries, lists the procedures and reads the publics.
#include <cstdint>
#include <string>

#include "fuzz_input_file.hpp"
#include "hll_input.hpp"
#include "mirlib/nt_file_system.hpp"
#include "mirlib/nt_module.hpp"
#include "mirlib/pe_executable_module_reader.hpp"
#include "rdr/irdr/omr/hll/hllomr.hpp"
#include "testsupport/image_builder.hpp"

using namespace testsupport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hllfuzz::Parts p = hllfuzz::split(data, size);
    ImageBuilder ib;
    ib.addSection(".text", kText, Bytes(0x100, 0x90));
    ib.addSection(".data", kData, Bytes(0x40, 0));
    NbDebugData nb;
    nb.version = "04";
    nb.subsections = {{kSstModule, 1, sstModuleNB04("f.obj", {{1, 0, 0x80}, {1, 0x80, 0x80}}, 0x4C48, 0,
                                                    static_cast<uint8_t>(p.level))}};
    const uint16_t kinds[4] = {kSstSymbols, kSstHllTypes, kSstHllLines, kSstPublic};
    for (int i = 0; i < 4; ++i)
        if (!p.part[i].empty()) nb.subsections.push_back({kinds[i], 1, p.part[i]});
    ib.addDebugBlock(nb.build());
    Bytes image = ib.build().bytes;

    static const std::string path = fuzzsupport::scratchFileName("kx_hll_fuzz", ".exe");
    if (!fuzzsupport::writeInput(path, image.data(), image.size())) return 0;
    static NT_File_System file_system;
    NT_Module_Reader reader("", file_system);
    {
        RDR_Module* module = reader.qualified_module(path, nullptr);
        RDR_Executable_Module_Reader* emr = module->executable_module_reader();
        const List<const RDR_Compiled_Unit*>* units = emr ? &emr->compiled_units() : nullptr;
        for (unsigned u = 0; units && u < units->num_items(); ++u) {
            const RDR_Compiled_Unit* unit = (*units)[u];
            auto* omr = dynamic_cast<HLL_Object_Module_Reader*>(unit->object_module_reader());
            if (!omr) continue;
            omr->language();
            unit->function_entries();
            unit->link_symbols();
            for (const RDR_Symbol* s = omr->first_symbol_entry(); s; s = s->get_next_symbol()) s->symbol_entry();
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
        delete module;
    }
    RDR_Module::empty_file_cache();
    return 0;
}
