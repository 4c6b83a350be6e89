// Type objects of the normalised type entries and the per-unit type table.
#include <new>

#include "mirlib/omr_entries.hpp"
#include "mirlib/rdr_object_module_reader.hpp"

EVLSTRING* const OMR_EMPTY_STRING = "";

OMR_Debug_Type::OMR_Debug_Type(unsigned int entry_size) : _type_entry(new (std::nothrow) unsigned char[entry_size]()) {}

OMR_Debug_Type::~OMR_Debug_Type() { delete[] _type_entry; }

const RDR_Debug_Type* Debug_Type_Table::lookup_type(unsigned long index) const {
    return RDR_Debug_Type_Table::lookup_type(index);
}

bool Debug_Type_Table::build_type(unsigned long index) const { return _omr.type_entry(index) != nullptr; }
