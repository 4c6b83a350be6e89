// What the two object-module readers share when they make normalised
// entries: a symbol node or a type object whose entry has the size of its
// node kind, zero-filled, with its node code set; and the names of the
// registers that symbol records number.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mirlib/omr_entries.hpp"
#include "mirlib/rdr_object_module_reader.hpp"

namespace omr {

// Bytes of the entry of a symbol or type node kind; 0 for a kind that no
// reader makes.
size_t symbol_entry_size(uint32_t node);
size_t type_entry_size(uint32_t node);

// A symbol node of that kind read by `reader` (null: it has no children to
// read) at `location`; null when the kind makes no entry or its memory is
// not there.
OMR_Symbol* new_symbol(uint32_t node, RDR_Object_Module_Reader* reader, unsigned int location);
// A type object of that kind, the same way.
OMR_Debug_Type* new_type(uint32_t node);

// The entry of a node made above, as the structure of its kind.
template <class Entry>
Entry& entry_of(OMR_Symbol& symbol) {
    return *static_cast<Entry*>(symbol.symbol_entry());
}
template <class Entry>
Entry& entry_of(OMR_Debug_Type& type) {
    return *static_cast<Entry*>(type.type_entry());
}

// The register of a register number (0 "AL" ... 23 "EDI", 34 "IP"); null
// for any other number.
const char* register_name(uint32_t number);

}  // namespace omr
