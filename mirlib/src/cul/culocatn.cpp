// Relocatable and segmented locations.
#include "mirlib/cul_location.hpp"

// A location within a module: its name, a section id and an offset into that section.
CUL_Relocatable_Location::CUL_Relocatable_Location(const std::string& module, unsigned section_id,
                                                   const Unsigned_Bits& offset)
    : _module_name(module), _section_id(section_id), _section_offset(offset) {}

// The defaulted copy constructor and assignment copy all three fields member by member.
CUL_Relocatable_Location::CUL_Relocatable_Location(const CUL_Relocatable_Location& other) = default;

CUL_Relocatable_Location& CUL_Relocatable_Location::operator=(const CUL_Relocatable_Location& other) = default;

CUL_Relocatable_Location::~CUL_Relocatable_Location() = default;

bool CUL_Relocatable_Location::operator==(const CUL_Relocatable_Location& other) const {
    // The casts make both offsets compare with Bit_Pattern's operator==. The numbers are compared
    // first, so the module names are compared only when offset and section id already agree.
    return static_cast<const Bit_Pattern&>(_section_offset) == static_cast<const Bit_Pattern&>(other._section_offset) &&
           _section_id == other._section_id && _module_name == other._module_name;
}

CUL_Relocatable_Range::CUL_Relocatable_Range(const CUL_Relocatable_Location& begin, const Unsigned_Bits& size)
    : _begin_location(begin), _size(size) {}

CUL_Relocatable_Range::CUL_Relocatable_Range(const std::string& module, unsigned section_id,
                                             const Unsigned_Bits& offset, const Unsigned_Bits& size)
    : _begin_location(module, section_id, offset), _size(size) {}

CUL_Relocatable_Range::CUL_Relocatable_Range(const CUL_Relocatable_Range& other) = default;

CUL_Relocatable_Range& CUL_Relocatable_Range::operator=(const CUL_Relocatable_Range& other) = default;

CUL_Relocatable_Range::~CUL_Relocatable_Range() = default;

bool CUL_Relocatable_Range::operator==(const CUL_Relocatable_Range& other) const {
    // Two ranges are equal when the start location (module, section id, offset) and the size all
    // agree.
    return _begin_location == other._begin_location &&
           static_cast<const Bit_Pattern&>(_size) == static_cast<const Bit_Pattern&>(other._size);
}

CUL_Segmented_Location::CUL_Segmented_Location(const Unsigned_Bits& segment, const Unsigned_Bits& offset)
    : _segment_selector(segment), _offset(offset) {}

CUL_Segmented_Location::CUL_Segmented_Location(const CUL_Segmented_Location& other) = default;

CUL_Segmented_Location& CUL_Segmented_Location::operator=(const CUL_Segmented_Location& other) = default;

CUL_Segmented_Location::~CUL_Segmented_Location() = default;

bool CUL_Segmented_Location::operator==(const CUL_Segmented_Location& other) const {
    // Selector and offset must both agree, each compared as a Bit_Pattern.
    return static_cast<const Bit_Pattern&>(_segment_selector) ==
               static_cast<const Bit_Pattern&>(other._segment_selector) &&
           static_cast<const Bit_Pattern&>(_offset) == static_cast<const Bit_Pattern&>(other._offset);
}

// The selector is formatted into out itself, while the offset is formatted into a local string and
// then appended after the colon, giving selector:offset.
std::string& CUL_Segmented_Location::format(std::string& out) const {
    std::string offset;
    _segment_selector.format(out);
    out += ':';
    out += _offset.format(offset);
    return out;
}
