// Arbitrary bytes as a unit's CodeView symbols and source module and as the
// global publics, symbols and types: every symbol level walked with its
// scope jumps, every record and type leaf scanned (field lists subfield by
// subfield, method lists entry by entry), the source module's files and
// line blocks and the publics of both layouts read.
#include <cstddef>
#include <cstdint>

#include "cv5/cv5_input.hpp"
#include "rdr/irdr/omr/cv5/cv5data.hpp"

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
    return 0;
}
