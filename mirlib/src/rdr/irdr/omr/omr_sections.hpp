// Addresses of a module turned into a section and an offset in it, for the
// object-module readers whose records hold addresses.
#pragma once

#include <cstdint>

#include "mirlib/rdr_executable_module_reader.hpp"

namespace omr {

// The first section of the executable reader with _virtual_location <=
// address < _virtual_location + _size, and the address's offset in it:
// status 0; otherwise null and 0 with status 1.
inline int find_base_offset(const RDR_Executable_Module_Reader* emr, uint32_t address, const RDR_Section*& section,
                            uint32_t& offset) {
    section = nullptr;
    offset = 0;
    if (!emr) return 1;
    const List<const RDR_Section*>& sections = emr->sections();
    for (unsigned i = 0; i < sections.num_items(); ++i) {
        const RDR_Section* s = sections[i];
        if (s && s->_virtual_location <= address && address - s->_virtual_location < s->_size) {
            section = s;
            offset = address - s->_virtual_location;
            return 0;
        }
    }
    return 1;
}

// The same with the section's id (0 when none).
inline int find_base_offset(const RDR_Executable_Module_Reader* emr, uint32_t address, uint32_t& section_id,
                            uint32_t& offset) {
    const RDR_Section* section;
    int status = find_base_offset(emr, address, section, offset);
    section_id = section ? section->_id : 0;
    return status;
}

// The same with the id as the 16-bit segment number that records carry.
inline int find_base_offset(const RDR_Executable_Module_Reader* emr, uint32_t address, uint16_t& segment,
                            uint32_t& offset) {
    uint32_t id;
    int status = find_base_offset(emr, address, id, offset);
    segment = static_cast<uint16_t>(id);
    return status;
}

}  // namespace omr
