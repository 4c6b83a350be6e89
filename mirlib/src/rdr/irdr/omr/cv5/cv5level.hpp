// One level of a CodeView symbol tree, read from a symbol subsection: the
// records of one scope, with nested scopes passed over (their records are
// read when the scope's children are asked for).  The CodeView
// object-module reader turns each Level_Symbol into a normalised symbol
// entry; the rules of the walk live here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rdr/irdr/omr/cv5/cv5data.hpp"

namespace cv5 {

struct Level_Symbol {
    enum Kind { Block, Procedure, Member_Function, Auto, Static, Register, Constant, Tag };
    Kind kind = Block;
    uint32_t location = 0;  // offset of the record (its length field) in the subsection
    uint16_t record_type = 0;
    uint16_t section_id = 0;  // the record's own segment (procedures, blocks, data)
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t type = 0;
    uint32_t debug_start = 0, debug_end = 0;
    int32_t frame_offset = 0;
    uint16_t register_number = 0;
    uint8_t flags = 0;
    uint32_t value = 0;
    // Where the walk goes on (pEnd of a scope, symoff of S_SSEARCH); 0: at the next record.
    uint32_t continue_at = 0;
    std::string name;
};

// The fields of one symbol record of a kind read here (S_SSEARCH among
// them, which makes no symbol: only its continue_at means something); false
// for any other record and for one that does not count: its fields do not
// fit, or 4 or more bytes follow them (fewer are alignment padding, inside
// the length as real files have it).
bool read_symbol(const Symbol_Record& record, Level_Symbol& symbol);

// Decides what a procedure record becomes by its procedure type:
// Procedure, Member_Function, or Block for "no symbol".
using Procedure_Kind = std::function<Level_Symbol::Kind(uint32_t procedure_type)>;

// The symbols of one level.  Without a parent (parent_location < 0) the
// scan starts at 0 and `section_id` is the unit's first section (0: the
// level is passed over); with one it starts after the parent's record.
// Scopes: a built procedure or block raises the depth and the scan
// continues at its pEnd (forward only); S_THUNK32, procedures that make no
// symbol and scope records that do not count are passed over as whole
// scopes, so their S_END does not end the level.  The level ends when the
// depth drops below 0, at S_SSEARCH with symoff 0, at the subsection's end,
// or at a jump that does not lead forward inside the subsection.  S_GDATA32
// records of a unit's own symbols are passed over (the global symbols hold
// the module's global data, read_global_symbols below).
std::vector<Level_Symbol> read_symbol_level(Bytes_View symbols, int64_t parent_location, uint32_t section_id,
                                            const Procedure_Kind& procedure_kind);

// A piece of code or data of a unit: section id and offsets.
struct Unit_Range {
    uint32_t section_id = 0, offset = 0, size = 0;
    bool holds(uint32_t id, uint32_t off) const { return id == section_id && off >= offset && off - offset < size; }
};

// The global symbols that belong on every unit's root level: every S_UDT,
// and the S_LDATA32/S_GDATA32 records inside one of the unit's ranges.
std::vector<Level_Symbol> read_global_symbols(Bytes_View subsection, const std::vector<Unit_Range>& unit);

// The global publics of a unit: records inside one of its ranges.
std::vector<Public_Record> unit_global_publics(Bytes_View subsection, uint16_t debug_version,
                                               const std::vector<Unit_Range>& unit);

}  // namespace cv5
