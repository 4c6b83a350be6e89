// Arbitrary bytes as a unit's CodeView symbols and source module and as the
// global publics, symbols and types.  First the scanners alone: every
// symbol level walked with its scope jumps, every record and type leaf
// scanned, the source module and the publics of both layouts read.  Then
// the parts as the NB09 data of an image read through the PE reader and
// the CodeView object-module reader: the whole symbol tree, every type
// index (and the new ones), the lines with address queries, the publics and
// the function entries.
#include <cstddef>
#include <cstdint>

#include "cv5/cv5_input.hpp"
#include "fuzz_input_file.hpp"
#include "mirlib/nt_file_system.hpp"
#include "mirlib/nt_module.hpp"
#include "mirlib/omr_entries.hpp"
#include "mirlib/pe_executable_module_reader.hpp"
#include "rdr/irdr/omr/cv5/cv5data.hpp"
#include "testsupport/nb09_writer.hpp"

using namespace cv5;

namespace {

volatile uint32_t sink;

void scan_symbol(uint16_t v, const Symbol_Record& r, Record_Walker& w) {
    switch (r.type) {
    case CV5_S_SSEARCH: {
        Scan_S_SSearch s(v, r.start, r.end);
        if (record_counts(s) && s._symoff) w.jump(s._symoff);
        break;
    }
    case CV5_S_LPROC32:
    case CV5_S_GPROC32: {
        Scan_S_LProc32 s(v, r.start, r.end);
        sink = sink + s._proctype + record_counts(s);
        if (record_counts(s) && s._pEnd) w.jump(s._pEnd);
        break;
    }
    case CV5_S_BLOCK32: {
        Scan_S_Block32 s(v, r.start, r.end);
        if (record_counts(s) && s._pEnd) w.jump(s._pEnd);
        break;
    }
    case CV5_S_CONSTANT: sink = sink + Scan_S_Constant(v, r.start, r.end)._value; break;
    case CV5_S_UDT: sink = sink + record_counts(Scan_S_Udt(v, r.start, r.end)); break;
    case CV5_S_BPREL32: sink = sink + Scan_S_BPRel32(v, r.start, r.end)._type; break;
    case CV5_S_REGISTER: sink = sink + Scan_S_Register(v, r.start, r.end)._register; break;
    case CV5_S_LDATA32:
    case CV5_S_GDATA32: {
        Scan_S_LData32 s(v, r.start, r.end);
        if (s._lpname) sink = sink + lpname_string(s._lpname, r.end).size();
        break;
    }
    default: break;
    }
}

void walk_symbols(uint16_t v, const Byte* base, uint32_t size, bool follow) {
    Record_Walker w(base, size, 0);
    Symbol_Record r;
    while (w.next(r))
        if (follow) scan_symbol(v, r, w);
        else sink = sink + r.type;
}

void scan_type(uint16_t v, uint16_t leaf, const Byte* c, const Byte* e) {
    switch (leaf) {
    case LF_MODIFIER: sink = sink + Scan_LF_Modifier(v, c, e).is_const(); break;
    case LF_POINTER: {
        Scan_LF_Pointer p(v, c, e);
        if (p.fits() && p.pointer_type() == 8) sink = sink + lpname_string(p._variant, e).size();
        break;
    }
    case LF_ARRAY: sink = sink + Scan_LF_Array(v, c, e)._length; break;
    case LF_CLASS:
    case LF_STRUCTURE: {
        Scan_LF_Class s(v, c, e);
        if (s._lpname) sink = sink + is_anonymous(s._lpname, e);
        break;
    }
    case LF_UNION: sink = sink + Scan_LF_Union(v, c, e)._length; break;
    case LF_ENUM: sink = sink + Scan_LF_Enumeration(v, c, e)._count; break;
    case LF_PROCEDURE: sink = sink + Scan_LF_Procedure(v, c, e)._parms; break;
    case LF_MFUNCTION: sink = sink + Scan_LF_MFunction(v, c, e)._class; break;
    case LF_ARGLIST: {
        Scan_LF_ArgList a(v, c, e);
        for (uint32_t i = 0; i < a._argcount; ++i) sink = sink + a.get_index(i);
        break;
    }
    case LF_BITFIELD: sink = sink + Scan_LF_BitField(v, c, e)._position; break;
    case LF_METHODLIST: {
        Scan_LF_MethodList m(v, c, e);
        Member_Attribute a;
        uint32_t t, o;
        while (m.get_next(a, t, o)) sink = sink + t + o;
        break;
    }
    case LF_FIELDLIST:
        while (fits(c, e, 2)) {
            uint16_t sub = load16(c);
            c += 2;
            if (!skip_subfield(v, sub, c, e)) break;
        }
        break;
    default: break;
    }
}

// The parts as the debug data of one unit of an image, read back.
void read_as_image(const cv5fuzz::Input& in) {
    using namespace testsupport;
    Nb09Globals g;
    g.publics = in.publics;
    g.symbols = in.globalSymbols;
    g.types = in.types;
    NbDebugData data = nb09DebugData({{"fuzz.obj", {{1, 0, 0x200}, {2, 0, 0x100}, {3, 0, 0x40}}, in.symbols, in.sourceModule}},
                                     g, in.v11 ? "11" : "09");
    ImageBuilder ib;
    ib.addSection(".text", kText, Bytes(0x200, 0x90));
    ib.addSection(".data", kData, Bytes(0x100, 0));
    ib.addSection(".text2", kText, Bytes(0x40, 0x90));
    ib.addDebugDirectory({ImageDebugEntry(2, nb09Block(data))});
    Bytes image = ib.build().bytes;
    static const std::string path = fuzzsupport::scratchFileName("kx_cv5_fuzz", ".exe");
    if (!fuzzsupport::writeInput(path, image.data(), image.size())) return;

    static NT_File_System file_system;
    NT_Module_Reader reader("", file_system);
    RDR_Module* module = reader.qualified_module(path, nullptr);
    auto* emr = dynamic_cast<PE_Executable_Module_Reader*>(module->executable_module_reader());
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
    delete module;
    RDR_Module::empty_file_cache();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    cv5fuzz::Input in = cv5fuzz::split(data, size);
    uint16_t v = in.v11 ? kVersion11 : kVersion09;
    walk_symbols(v, in.symbols.data(), static_cast<uint32_t>(in.symbols.size()), true);
    walk_symbols(v, in.symbols.data(), static_cast<uint32_t>(in.symbols.size()), false);
    const Byte* records;
    uint32_t n;
    if (global_records(in.globalSymbols.data(), static_cast<uint32_t>(in.globalSymbols.size()), records, n))
        walk_symbols(v, records, n, true);
    for (const Source_File& f : read_source_module(in.sourceModule.data(), static_cast<uint32_t>(in.sourceModule.size())))
        for (const Line_Block& b : f.blocks) sink = sink + b.segment + static_cast<uint32_t>(b.pairs.size());
    sink = sink + static_cast<uint32_t>(read_global_publics(in.publics.data(), static_cast<uint32_t>(in.publics.size()), v).size());
    sink = sink + static_cast<uint32_t>(read_unit_publics(in.publics.data(), static_cast<uint32_t>(in.publics.size())).size());
    Global_Types types(in.types.data(), static_cast<uint32_t>(in.types.size()));
    for (uint32_t i = 0; i < types.count(); ++i) {
        uint16_t leaf;
        const Byte *f, *e;
        if (types.record(0x1000 + i, leaf, f, e)) scan_type(v, leaf, f, e);
        sink = sink + convert_primitive_type(i & 0xFFF);
    }
    read_as_image(in);
    return 0;
}
