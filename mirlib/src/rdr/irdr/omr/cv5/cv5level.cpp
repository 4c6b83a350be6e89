#include "rdr/irdr/omr/cv5/cv5level.hpp"

#include <algorithm>

namespace cv5 {

namespace {

bool is_scope(uint16_t type) {
    return type == CV5_S_LPROC32 || type == CV5_S_GPROC32 || type == CV5_S_BLOCK32 || type == CV5_S_THUNK32;
}

// The data and type-only records, made into a symbol when they count.
bool read_plain(uint16_t v, const Symbol_Record& r, Level_Symbol& s) {
    s.location = r.offset;
    s.record_type = r.type;
    switch (r.type) {
    case CV5_S_REGISTER: {
        Scan_S_Register x(v, r.start, r.end);
        if (!record_counts(x)) return false;
        s.kind = Level_Symbol::Register;
        s.type = x._type;
        s.register_number = x._register;
        s.name = lpname_string(x._lpname, r.end);
        return true;
    }
    case CV5_S_CONSTANT: {
        Scan_S_Constant x(v, r.start, r.end);
        if (!record_counts(x)) return false;
        s.kind = Level_Symbol::Constant;
        s.type = x._type;
        s.value = x._value;
        s.name = lpname_string(x._lpname, r.end);
        return true;
    }
    case CV5_S_UDT: {
        Scan_S_Udt x(v, r.start, r.end);
        if (!record_counts(x)) return false;
        s.kind = Level_Symbol::Tag;
        s.type = x._type;
        s.name = lpname_string(x._lpname, r.end);
        return true;
    }
    case CV5_S_BPREL32: {
        Scan_S_BPRel32 x(v, r.start, r.end);
        if (!record_counts(x)) return false;
        s.kind = Level_Symbol::Auto;
        s.frame_offset = static_cast<int32_t>(x._offset);
        s.type = x._type;
        s.name = lpname_string(x._lpname, r.end);
        return true;
    }
    case CV5_S_LDATA32:
    case CV5_S_GDATA32: {
        Scan_S_LData32 x(v, r.start, r.end);
        if (!record_counts(x)) return false;
        s.kind = Level_Symbol::Static;
        s.type = x._type;
        s.offset = x._offset;
        s.section_id = x._segment;
        s.name = lpname_string(x._lpname, r.end);
        return true;
    }
    default: return false;
    }
}

}  // namespace

std::vector<Level_Symbol> read_symbol_level(uint16_t v, const Byte* base, uint32_t size, int64_t parent_location,
                                            uint32_t section_id, const Procedure_Kind& procedure_kind) {
    std::vector<Level_Symbol> level;
    if (!base || parent_location >= static_cast<int64_t>(size)) return level;
    Record_Walker walker(base, size, 0);
    Symbol_Record r;
    if (parent_location >= 0) {
        walker = Record_Walker(base, size, static_cast<uint32_t>(parent_location));
        if (!walker.next(r)) return level;  // passes over the parent's own record
    }
    int64_t depth = 0;
    while (walker.next(r)) {
        if (depth != 0 || section_id == 0) {
            if (r.type == CV5_S_END && --depth < 0) break;
            if (is_scope(r.type)) ++depth;
            continue;
        }
        switch (r.type) {
        case CV5_S_SSEARCH: {
            Scan_S_SSearch x(v, r.start, r.end);
            if (!record_counts(x)) break;
            if (x._symoff == 0) return level;
            walker.jump(x._symoff);
            break;
        }
        case CV5_S_END: return level;  // depth 0 drops below 0
        case CV5_S_LPROC32:
        case CV5_S_GPROC32: {
            Scan_S_LProc32 x(v, r.start, r.end);
            Level_Symbol s;
            s.kind = record_counts(x) && procedure_kind ? procedure_kind(x._proctype) : Level_Symbol::Block;
            ++depth;  // a scope whether it makes a symbol or not
            if (s.kind != Level_Symbol::Procedure && s.kind != Level_Symbol::Member_Function) break;
            s.location = r.offset;
            s.record_type = r.type;
            s.section_id = x._segment;
            s.offset = x._offset;
            s.length = x._proc_length;
            s.type = x._proctype;
            s.debug_start = x._debug_start;
            s.debug_end = x._debug_end;
            s.flags = x._flags;
            s.name = lpname_string(x._lpname, r.end);
            level.push_back(std::move(s));
            if (x._pEnd) walker.jump(x._pEnd);
            break;
        }
        case CV5_S_BLOCK32: {
            Scan_S_Block32 x(v, r.start, r.end);
            ++depth;
            if (!record_counts(x)) break;
            Level_Symbol s;
            s.kind = Level_Symbol::Block;
            s.location = r.offset;
            s.record_type = r.type;
            s.section_id = x._segment;
            s.offset = x._offset;
            s.length = x._length;
            s.name = lpname_string(x._lpname, r.end);
            level.push_back(std::move(s));
            if (x._pEnd) walker.jump(x._pEnd);
            break;
        }
        case CV5_S_THUNK32: ++depth; break;
        case CV5_S_GDATA32: break;  // global data comes from the global symbols
        default: {
            Level_Symbol s;
            if (read_plain(v, r, s)) level.push_back(std::move(s));
            break;
        }
        }
    }
    return level;
}

std::vector<Level_Symbol> read_global_symbols(uint16_t v, const Byte* base, uint32_t size,
                                              const std::vector<Unit_Range>& unit) {
    std::vector<Level_Symbol> out;
    const Byte* records;
    uint32_t n;
    if (!global_records(base, size, records, n)) return out;
    Record_Walker walker(records, n, 0);
    Symbol_Record r;
    while (walker.next(r)) {
        if (r.type != CV5_S_UDT && r.type != CV5_S_LDATA32 && r.type != CV5_S_GDATA32) continue;
        Level_Symbol s;
        if (!read_plain(v, r, s)) continue;
        if (s.kind == Level_Symbol::Static &&
            std::none_of(unit.begin(), unit.end(), [&](const Unit_Range& u) { return u.holds(s.section_id, s.offset); }))
            continue;
        s.location = r.offset + 16;  // from the subsection start
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<Public_Record> unit_global_publics(const Byte* base, uint32_t size, uint16_t v,
                                               const std::vector<Unit_Range>& unit) {
    std::vector<Public_Record> all = read_global_publics(base, size, v), out;
    for (Public_Record& p : all)
        if (std::any_of(unit.begin(), unit.end(), [&](const Unit_Range& u) { return u.holds(p.segment, p.offset); }))
            out.push_back(std::move(p));
    return out;
}

}  // namespace cv5
