// The HLL type subsection: record framing, the sampled index of record
// offsets, and the builders of the normalised type entries.
#include <cstring>
#include <new>

#include "mirlib/rdr_debug_section.hpp"
#include "rdr/irdr/omr/hll/hllomr.hpp"

RDR_Debug_Type_Table* HLL_Object_Module_Reader::debug_type_table() const {
    return _debug_type_table ? _debug_type_table : _alternate_debug_type_table;
}

const RDR_Debug_Type* HLL_Object_Module_Reader::type_entry(unsigned long index) const {
    if (!_debug_type_table) return _alternate_debug_type_table ? _alternate_debug_type_table->get_type(index) : nullptr;
    if (const RDR_Debug_Type* t = _debug_type_table->lookup_type(index)) return t;
    return build_type_entry(index);
}

const void* HLL_Object_Module_Reader::get_type_entry(const TYPE_INDEX& index) const {
    if (!index.Table) return nullptr;
    const RDR_Debug_Type* t = index.Table->get_type(index.Index);
    return t ? t->type_entry() : nullptr;
}

const RDR_Debug_Type* HLL_Object_Module_Reader::build_type_entry(unsigned long) const { return nullptr; }
