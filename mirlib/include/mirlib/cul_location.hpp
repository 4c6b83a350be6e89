// Locations in a module: relocatable (module name, 1-based section id and
// offset in the section), ranges of them, and segmented locations.
#pragma once

#include <string>

#include "mirlib/bit_pattern.hpp"

// A place in a module named by section and offset rather than by an address, so it stays valid
// wherever the module is loaded.
class CUL_Relocatable_Location {
public:
    // The offset may have any bit width, but adding to it or ordering it against another offset
    // works only at 32 bits; other widths stop the program with an assertion.
    CUL_Relocatable_Location(const std::string& module, unsigned section_id, const Unsigned_Bits& offset);
    CUL_Relocatable_Location(const CUL_Relocatable_Location& other);
    CUL_Relocatable_Location& operator=(const CUL_Relocatable_Location& other);
    ~CUL_Relocatable_Location();

    // Equal offsets, section ids and module names (case counts).
    bool operator==(const CUL_Relocatable_Location& other) const;
    bool operator!=(const CUL_Relocatable_Location& other) const { return !(*this == other); }

    const std::string& module_name() const { return _module_name; }
    unsigned section_id() const { return _section_id; }
    const Unsigned_Bits& section_offset() const { return _section_offset; }

private:
    // Compared with case counted, so "a.obj" and "A.OBJ" are different modules even where file
    // names ignore case.
    std::string _module_name;
    uint32_t _section_id;
    Unsigned_Bits _section_offset;
};

// A run of size bytes from a relocatable location. No end is stored: a caller gets it as
// begin_offset() + size(), which Unsigned_Bits adds only for 32-bit values.
class CUL_Relocatable_Range {
public:
    CUL_Relocatable_Range(const CUL_Relocatable_Location& begin, const Unsigned_Bits& size);
    CUL_Relocatable_Range(const std::string& module, unsigned section_id, const Unsigned_Bits& offset,
                          const Unsigned_Bits& size);
    CUL_Relocatable_Range(const CUL_Relocatable_Range& other);
    CUL_Relocatable_Range& operator=(const CUL_Relocatable_Range& other);
    ~CUL_Relocatable_Range();

    bool operator==(const CUL_Relocatable_Range& other) const;
    bool operator!=(const CUL_Relocatable_Range& other) const { return !(*this == other); }

    // These accessors all read through the begin location, so a range's module, section and offset
    // are those of its first byte.
    const CUL_Relocatable_Location& begin_location() const { return _begin_location; }
    const Unsigned_Bits& begin_offset() const { return _begin_location.section_offset(); }
    const std::string& module_name() const { return _begin_location.module_name(); }
    unsigned section_id() const { return _begin_location.section_id(); }
    const Unsigned_Bits& size() const { return _size; }

private:
    CUL_Relocatable_Location _begin_location;
    Unsigned_Bits _size;
};

// An address split into a segment selector and an offset within that segment, both held as
// Unsigned_Bits.
class CUL_Segmented_Location {
public:
    CUL_Segmented_Location(const Unsigned_Bits& segment, const Unsigned_Bits& offset);
    CUL_Segmented_Location(const CUL_Segmented_Location& other);
    CUL_Segmented_Location& operator=(const CUL_Segmented_Location& other);
    ~CUL_Segmented_Location();

    bool operator==(const CUL_Segmented_Location& other) const;
    bool operator!=(const CUL_Segmented_Location& other) const { return !(*this == other); }

    // out = segment ":" offset, each in hexadecimal (001B:0000001A).
    std::string& format(std::string& out) const;

    const Unsigned_Bits& segment() const { return _segment_selector; }
    const Unsigned_Bits& offset() const { return _offset; }

private:
    Unsigned_Bits _segment_selector;
    Unsigned_Bits _offset;
};
