// The plain records that every reader and the trace generator share:
// sections, subsections, link symbols and source locations, with the section
// types and language codes.
#pragma once

#include <cstdint>
#include <string>

#include "mirlib/rdr_language.hpp"

enum RDR_Section_Type : uint32_t { Unknown_Section = 0, Code_Section = 1, Data_Section = 2, Debug_Section = 4 };

struct RDR_Section {
    uint32_t _id = 0;  // 1-based position in the section table
    std::string _name;
    RDR_Section_Type _type = Unknown_Section;
    uint32_t _word_size = 32;
    uint32_t _size = 0;
    uint32_t _offset = 0;  // RVA
    uint32_t _virtual_location = 0;
    uint32_t _file_offset = 0;
};

struct RDR_Subsection {
    std::string _name;
    uint32_t _offset = 0;  // within the section
    const RDR_Section* _section = nullptr;
    uint32_t _size = 0;
};

struct RDR_Link_Symbol {
    std::string _mangled_name;
    std::string _demangled_name;
    std::string _base_name;
    uint32_t _offset = 0;  // within the section
    const RDR_Section* _section = nullptr;
    uint32_t _size = 0;  // 0 when unknown
};

struct RDR_Source_File {
    std::string _file_name;
    std::string _path_name;
};

struct RDR_File_Inclusion {
    const RDR_Source_File* _source_file = nullptr;
    const RDR_File_Inclusion* _parent_file_inclusion = nullptr;
    uint32_t _inclusion_line_number = 0;
};

struct RDR_Source_File_Location {
    const RDR_File_Inclusion* _file_inclusion = nullptr;
    uint32_t _line_number = 0;
};

struct RDR_Source_Relative_Location {
    const RDR_Section* _section = nullptr;
    uint32_t _section_offset = 0;
};

// One source line: where it is in the source, then where its code starts.
// The file location comes first, so a pointer to the line is also a pointer
// to its file location.
struct RDR_Source_Line {
    RDR_Source_File_Location _file_location;
    RDR_Source_Relative_Location _relative_location;
};

struct RDR_Source_Range {
    RDR_Source_Relative_Location _relative_location;
    uint32_t _size = 0;  // bytes
};
