/*
 * Turns the records of a symbol subsection into Level_Symbol values. read_symbol decodes one
 * record through a table of per-type field lists. read_symbol_level walks one scope level, keeping
 * a depth count and jumping to a scope's end record so nested records are not read as part of the
 * level. read_global_symbols and unit_global_publics read the module-wide global subsections and
 * keep only the entries that fall in the unit's code and data ranges.
 */
#include "rdr/irdr/omr/cv5/cv5level.hpp"

#include <algorithm>

namespace cv5 {

namespace {

using L = Level_Symbol;

// These record types open a scope that a matching S_END closes; the level walk counts them to pass
// over nested records.
bool is_scope(uint16_t type) {
    return type == CV5_S_LPROC32 || type == CV5_S_GPROC32 || type == CV5_S_BLOCK32 || type == CV5_S_THUNK32;
}

// The symbol records read here: the kind of symbol each makes and its
// fields after the type field.
struct Symbol_Layout {
    uint16_t type;
    L::Kind kind;
    // Reads the fields in record order into the symbol; false when they do not fit.
    bool (*read)(ByteReader&, L&);
};

// pParent, pEnd, pNext, length, debug start and end, procedure type, offset, segment, flags, name.
using Procedure_Fields = Field_List<skip(4), &L::continue_at, skip(4), &L::length, &L::debug_start, &L::debug_end,
                                    &L::type, &L::offset, &L::section_id, &L::flags, &L::name>;
// pParent, pEnd, length, offset, segment, name.
using Block_Fields = Field_List<skip(4), &L::continue_at, &L::length, &L::offset, &L::section_id, &L::name>;
// Type, offset, segment, name.
using Data_Fields = Field_List<&L::type, &L::offset, &L::section_id, &L::name>;

// Linear search in a fixed table; a type that is not listed gives null, and read_symbol then
// rejects the record.
const Symbol_Layout* layout_of(uint16_t type) {
    static const Symbol_Layout layouts[] = {
        // symoff, segment
        {CV5_S_SSEARCH, L::Block, Field_List<&L::continue_at, skip(2)>::read},
        {CV5_S_LPROC32, L::Procedure, Procedure_Fields::read},
        {CV5_S_GPROC32, L::Procedure, Procedure_Fields::read},
        {CV5_S_BLOCK32, L::Block, Block_Fields::read},
        {CV5_S_REGISTER, L::Register, Field_List<&L::type, &L::register_number, &L::name>::read},
        {CV5_S_CONSTANT, L::Constant, Field_List<&L::type, numeric(&L::value), &L::name>::read},
        {CV5_S_UDT, L::Tag, Field_List<&L::type, &L::name>::read},
        {CV5_S_BPREL32, L::Auto, Field_List<&L::frame_offset, &L::type, &L::name>::read},
        {CV5_S_LDATA32, L::Static, Data_Fields::read},
        {CV5_S_GDATA32, L::Static, Data_Fields::read},
    };
    for (const Symbol_Layout& layout : layouts)
        if (layout.type == type) return &layout;
    return nullptr;
}

}  // namespace

// Kind, location and record type are set before the fields are read, so they are filled in even
// when the read fails. The fields are read from a copy of the record's reader. Up to three
// trailing bytes count as padding: an S_UDT with 2 bytes left over is accepted, and one with 4
// bytes left over is rejected.
bool read_symbol(const Symbol_Record& r, Level_Symbol& s) {
    const Symbol_Layout* layout = layout_of(r.type);
    if (!layout) return false;
    s.kind = layout->kind;
    s.location = r.offset;
    s.record_type = r.type;
    ByteReader fields = r.fields;
    return layout->read(fields, s) && fields.remaining() < 4;
}

std::vector<Level_Symbol> read_symbol_level(Bytes_View symbols, int64_t parent_location, uint32_t section_id,
                                            const Procedure_Kind& procedure_kind) {
    std::vector<Level_Symbol> level;
    // A parent offset past the bytes, or empty bytes, gives an empty level.
    if (symbols.empty() || parent_location >= static_cast<int64_t>(symbols.size())) return level;
    Record_Walker walker(symbols, 0);
    Symbol_Record r;
    if (parent_location >= 0) {
        walker = Record_Walker(symbols, static_cast<uint32_t>(parent_location));
        // The first next returns the parent's own record, which is not part of its level.
        if (!walker.next(r)) return level;  // passes over the parent's own record
    }
    int64_t depth = 0;
    while (walker.next(r)) {
        // Inside a nested scope only the depth is tracked. With section id 0 the level is passed
        // over the same way, and the first S_END at depth 0 drops the depth to -1 and stops the
        // walk.
        if (depth != 0 || section_id == 0) {
            if (r.type == CV5_S_END && --depth < 0) break;
            if (is_scope(r.type)) ++depth;
            continue;
        }
        Level_Symbol s;
        switch (r.type) {
            case CV5_S_SSEARCH:
                if (!read_symbol(r, s)) break;
                // symoff 0 ends the level; any other value continues the walk there, if jump
                // allows it.
                if (s.continue_at == 0) return level;
                walker.jump(s.continue_at);
                break;
            case CV5_S_END: return level;  // depth 0 drops below 0
            case CV5_S_LPROC32:
            case CV5_S_GPROC32:
            case CV5_S_BLOCK32:
                // Traced: a procedure at depth 0 raises the depth to 1 and jumps to its pEnd; the
                // S_END found there is handled by the nested branch and returns the depth to 0. A
                // scope that makes no symbol does not jump, so its records are passed over one by
                // one until its S_END.
                ++depth;  // a scope whether it makes a symbol or not
                if (!read_symbol(r, s)) break;
                if (s.kind == L::Procedure) {  // what its type makes of it
                    // Without a procedure_kind function, every procedure record is treated as
                    // making no symbol.
                    s.kind = procedure_kind ? procedure_kind(s.type) : L::Block;
                    if (s.kind != L::Procedure && s.kind != L::Member_Function) break;
                }
                if (s.continue_at) walker.jump(s.continue_at);
                level.push_back(std::move(s));
                break;
            case CV5_S_THUNK32: ++depth; break;
            case CV5_S_GDATA32: break;  // global data comes from the global symbols
            default:
                // Any other type that layout_of knows becomes a symbol when read_symbol accepts
                // it; unknown types are dropped and the walk goes on.
                if (read_symbol(r, s)) level.push_back(std::move(s));
                break;
        }
    }
    return level;
}

// Only S_UDT, S_LDATA32 and S_GDATA32 records are read. S_UDT reads as Tag and is kept for every
// unit, while data records are kept only when their section and offset fall in one of the unit's
// ranges.
std::vector<Level_Symbol> read_global_symbols(Bytes_View subsection, const std::vector<Unit_Range>& unit) {
    std::vector<Level_Symbol> out;
    Bytes_View records;
    if (!global_records(subsection, records)) return out;
    Record_Walker walker(records, 0);
    Symbol_Record r;
    while (walker.next(r)) {
        if (r.type != CV5_S_UDT && r.type != CV5_S_LDATA32 && r.type != CV5_S_GDATA32) continue;
        Level_Symbol s;
        if (!read_symbol(r, s)) continue;
        if (s.kind == Level_Symbol::Static && std::none_of(unit.begin(), unit.end(), [&](const Unit_Range& u) {
                return u.holds(s.section_id, s.offset);
            }))
            continue;
        // Walker offsets count from the records after the 16-byte header, so a record at records
        // offset 0 is at 16 in the subsection.
        s.location = r.offset + 16;  // from the subsection start
        out.push_back(std::move(s));
    }
    return out;
}

// Keeps a public when its segment and offset fall in any of the unit's ranges. holds excludes the
// range end, so with offset 0x100 and size 0x20, 0x11F is in and 0x120 is out.
std::vector<Public_Record> unit_global_publics(Bytes_View subsection, uint16_t debug_version,
                                               const std::vector<Unit_Range>& unit) {
    std::vector<Public_Record> all = read_global_publics(subsection, debug_version), out;
    for (Public_Record& p : all)
        if (std::any_of(unit.begin(), unit.end(), [&](const Unit_Range& u) { return u.holds(p.segment, p.offset); }))
            out.push_back(std::move(p));
    return out;
}

}  // namespace cv5
