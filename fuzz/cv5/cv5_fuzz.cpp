// Arbitrary bytes as a unit's CodeView symbols and source module and as the
// global publics, symbols and types.  First the layers below the reader
// alone: every symbol record read with its scope jumps followed, the root
// level, the global symbols, every type index translated,
// the source module and the publics of both layouts read.  Then
// the parts as the NB09 data of an image read through the PE reader and
// the CodeView object-module reader: the whole symbol tree, every type
// index (and the new ones), the lines with address queries, the publics and
// the function entries.
#include <cstddef>
#include <cstdint>

#include "cv5/cv5_input.hpp"
#include "held_module.hpp"
#include "mirlib/omr_entries.hpp"
#include "mirlib/pe_executable_module_reader.hpp"
#include "rdr/irdr/omr/cv5/cv5level.hpp"
#include "rdr/irdr/omr/cv5/cv5types.hpp"
#include "testsupport/nb09_writer.hpp"

using namespace cv5;

namespace {

volatile uint32_t sink;

// Every symbol record read as the level walk reads it, its jumps followed
// (or the plain walk alone).
void walk_symbols(Bytes_View bytes, bool follow) {
    Record_Walker w(bytes, 0);
    Symbol_Record r;
    while (w.next(r)) {
        Level_Symbol s;
        bool counts = read_symbol(r, s);
        sink = sink + r.type + counts + s.value + static_cast<uint32_t>(s.name.size());
        if (follow && counts && s.continue_at) w.jump(s.continue_at);
    }
}

// A procedure type makes a procedure, a member function or no symbol by its index.
Level_Symbol::Kind kind_of(uint32_t type) {
    static const Level_Symbol::Kind kinds[] = {Level_Symbol::Procedure, Level_Symbol::Member_Function,
                                               Level_Symbol::Block};
    return kinds[type % 3];
}

// The parts as the debug data of one unit of an image, read back.
void read_as_image(const cv5fuzz::Input& in) {
    using namespace testsupport;
    Nb09Globals g;
    g.publics = in.publics;
    g.symbols = in.globalSymbols;
    g.types = in.types;
    NbDebugData data =
        nb09DebugData({{"fuzz.obj", {{1, 0, 0x200}, {2, 0, 0x100}, {3, 0, 0x40}}, in.symbols, in.sourceModule}}, g,
                      in.v11 ? "11" : "09");
    ImageBuilder ib;
    ib.addSection(".text", kText, Bytes(0x200, 0x90));
    ib.addSection(".data", kData, Bytes(0x100, 0));
    ib.addSection(".text2", kText, Bytes(0x40, 0x90));
    ib.addDebugDirectory({ImageDebugEntry(2, nb09Block(data))});
    Bytes image = ib.build().bytes;
    const fuzzsupport::HeldModule held("kx_cv5_fuzz.exe", image);
    auto* emr = dynamic_cast<PE_Executable_Module_Reader*>(held.module().executable_module_reader());
    if (emr) {
        const List<const RDR_Compiled_Unit*>& units = emr->debug_compiled_units();
        for (unsigned u = 0; u < units.num_items(); ++u) {
            RDR_Object_Module_Reader* omr = units[u]->object_module_reader();
            if (!omr) continue;
            for (RDR_Symbol* s = omr->first_symbol_entry(); s; s = s->get_next_symbol())
                sink = sink + static_cast<const SYMBOL_ENTRY*>(s->symbol_entry())->NodeType;
            uint32_t count = emr->get_cv_global_info() ? emr->get_cv_global_info()->type_count() : 0;
            for (uint32_t i = 0; i < count + 64; ++i) {
                const RDR_Debug_Type* t = omr->type_entry(0x1000 + i);
                if (t && t->type_entry()) sink = sink + static_cast<const TYPE_ENTRY*>(t->type_entry())->NodeType;
            }
            const List<const RDR_Source_Line*>& lines = omr->source_lines();
            List<const RDR_Source_File_Location*> found;
            for (unsigned i = 0; i < lines.num_items(); ++i)
                omr->map_relative_loc_to_source_loc(found, lines[i]->_relative_location);
            sink = sink + found.num_items() + units[u]->link_symbols().num_items() +
                   units[u]->function_entries().num_items();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cv5fuzz::Input in = cv5fuzz::split(data, size);
    uint16_t v = in.v11 ? kVersion11 : kVersion09;
    walk_symbols(in.symbols, true);
    walk_symbols(in.symbols, false);
    sink = sink + static_cast<uint32_t>(read_symbol_level(in.symbols, -1, 1, kind_of).size());
    Bytes_View records;
    if (global_records(in.globalSymbols, records)) walk_symbols(records, true);
    sink = sink + static_cast<uint32_t>(read_global_symbols(in.globalSymbols, {{1, 0, 0x200}, {2, 0, 0x100}}).size());
    for (const Source_File& f : read_source_module(in.sourceModule))
        for (const Line_Block& b : f.blocks) sink = sink + b.segment + static_cast<uint32_t>(b.pairs.size());
    sink = sink + static_cast<uint32_t>(read_global_publics(in.publics, v).size());
    sink = sink + static_cast<uint32_t>(read_unit_publics(in.publics).size());
    Global_Types types(in.types);
    for (uint32_t i = 0; i < types.count(); ++i) {
        for (const auto& [index, t] : build_cv_type(types, 0x1000 + i, Cv_Type_Context()))
            sink = sink + index + t.node + static_cast<uint32_t>(t.items.size());
        sink = sink + convert_primitive_type(i & 0xFFF);
    }
    read_as_image(in);
    return 0;
}
