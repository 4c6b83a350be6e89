// The HLL line-number subsection (source files, file inclusions, lines) and
// the public-symbol subsection.
#include <cstring>

#include "mirlib/cul_demangler.hpp"
#include "mirlib/cul_file_system.hpp"
#include "mirlib/rdr_debug_section.hpp"
#include "mirlib/rdr_executable_module_reader.hpp"
#include "mirlib/rdr_module.hpp"
#include "rdr/irdr/omr/hll/hllomr.hpp"

namespace {

enum : uint32_t {
    kBuiltSourceFiles = 0x02,
    kBuiltInclusions = 0x04,
    kBuiltLines = 0x08,
    kBuiltRootInclusion = 0x40,
    kBuiltPublics = 0x100,
};

// Bytes of one entry of the entry types 0, 1 and 2 (0: none).
uint32_t entry_size(uint32_t type) { return type == 0 ? 8 : type == 1 ? 12 : type == 2 ? 16 : 0; }

// The line-number subsection's buffer for the scope of the object.
struct Section_Buffer {
    explicit Section_Buffer(RDR_Debug_Section* s) : section(s) {
        if (!s) return;
        unsigned long got = 0;
        data = reinterpret_cast<const uint8_t*>(s->get_section_buffer(got));
        size = got > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(got);
        if (!data) size = 0;
    }
    ~Section_Buffer() {
        if (data) section->free_section_buffer();
    }
    RDR_Debug_Section* section;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

// Moves the cursor n bytes on; false (cursor at the end) when they are not all there.
bool skip(HLL_Cursor& c, uint64_t n) {
    if (n > c.left()) {
        c.pos = c.end;
        return false;
    }
    c.pos += static_cast<uint32_t>(n);
    return true;
}

}  // namespace

// ---- source files

void HLL_Object_Module_Reader::read_source_files(int mode, HLL_Cursor c) const {
    scan_dword(c);
    scan_dword(c);
    uint32_t count = scan_dword(c);
    if (c.overrun()) return;
    bool root_known = _root_source_file != nullptr;
    const CUL_File_System& fs = _module.file_system();
    for (uint32_t i = 0; i < count && c.pos < c.end; ++i) {
        uint32_t length = scan_byte(c);
        uint32_t at = c.pos;
        if (!c.take(length)) break;
        if (i == 0 && root_known) continue;
        std::string name(reinterpret_cast<const char*>(c.data + at), length);
        auto* file = new RDR_Source_File;
        fs.base_name(file->_file_name, name);
        fs.directory_path(file->_path_name, name);
        fs.convert_file_name(file->_file_name);
        fs.convert_file_name(file->_path_name);
        _source_files.append(file);
        if (!_root_source_file) _root_source_file = file;
        if (mode == 1) break;
    }
}

// Finds the file-names table by the level's layout and reads it.
void HLL_Object_Module_Reader::build_source_file_info(int mode) const {
    if (mode == 2) _build_flags |= kBuiltSourceFiles;
    Section_Buffer b(_line_number_section);
    if (!b.data) return;
    HLL_Cursor c{b.data, 0, b.size};
    if (_debug_version == 1 || _debug_version == 2 || _debug_version == 3) {
        scan_word(c);
        uint32_t type = scan_byte(c);
        scan_byte(c);
        uint32_t count = scan_word(c);
        uint32_t paths = scan_word(c);
        if (_debug_version == 3) {
            paths = 0;
            scan_dword(c);
        }
        if (c.overrun() || !entry_size(type)) return;
        if (!skip(c, uint64_t{count} * entry_size(type)) || !skip(c, uint64_t{paths} * 6)) return;
        read_source_files(mode, c);
        return;
    }
    while (c.pos < c.end) {
        scan_word(c);
        uint32_t type = scan_byte(c);
        scan_byte(c);
        if (c.overrun()) return;
        uint32_t count;
        switch (type) {
        case 0: case 1: case 2: case 5:
            count = scan_word(c);
            scan_word(c);
            scan_dword(c);
            if (c.overrun() || !skip(c, uint64_t{count} * (type == 5 ? 10 : entry_size(type)))) return;
            break;
        case 4:
            count = scan_word(c);
            scan_word(c);
            if (c.overrun() || !skip(c, uint64_t{count} * 8)) return;
            break;
        case 3:
            if (!c.take(8)) return;
            read_source_files(mode, c);
            return;
        default:
            return;
        }
    }
}

void HLL_Object_Module_Reader::build_file_inclusion_info(int mode) const {
    if (mode == 1) {
        if (_source_files.is_empty()) build_source_file_info(1);
    } else if (!(_build_flags & kBuiltSourceFiles)) {
        build_source_file_info(2);
    }
    // One inclusion per file, the first the root, every other included from it at line 1.
    for (unsigned i = _file_inclusions.num_items(); i < _source_files.num_items(); ++i) {
        auto* inclusion = new RDR_File_Inclusion;
        inclusion->_source_file = _source_files[i];
        if (i == 0) {
            _root_file_inclusion = inclusion;
        } else {
            inclusion->_parent_file_inclusion = _root_file_inclusion;
            inclusion->_inclusion_line_number = 1;
        }
        _file_inclusions.append(inclusion);
    }
}

const List<const RDR_Source_File*>& HLL_Object_Module_Reader::source_files() const {
    if (!(_build_flags & kBuiltSourceFiles)) build_source_file_info(2);
    return _source_files;
}

const RDR_File_Inclusion* HLL_Object_Module_Reader::root_file_inclusion() const {
    if (!(_build_flags & kBuiltRootInclusion)) {
        _build_flags |= kBuiltRootInclusion;
        build_file_inclusion_info(1);
    }
    return _root_file_inclusion;
}

const List<const RDR_File_Inclusion*>& HLL_Object_Module_Reader::file_inclusions() const {
    if (!(_build_flags & kBuiltInclusions)) {
        _build_flags |= kBuiltInclusions;
        build_file_inclusion_info(2);
    }
    return _file_inclusions;
}

// ---- lines

// Reads count entries of entry_size bytes at the cursor (which the caller
// moves past them) for the section with that id.
void HLL_Object_Module_Reader::init_hll_source(HLL_Cursor& c, uint32_t count, uint32_t size, uint32_t section_id,
                                               bool translated, uint32_t base) const {
    const List<const RDR_Subsection*>& subs = _compiled_unit.subsections();
    const RDR_Section* section = nullptr;
    unsigned in_section = 0;
    for (unsigned i = 0; i < subs.num_items(); ++i) {
        if (!subs[i] || !subs[i]->_section || subs[i]->_section->_id != section_id) continue;
        if (!section) {
            section = subs[i]->_section;
            if (!translated) base = subs[i]->_offset;
        }
        ++in_section;
    }
    if (!section || (!translated && in_section != 1)) return;
    uint32_t n = c.left() / size < count ? c.left() / size : count;
    if (n == 0) return;
    auto* lines = new (std::nothrow) RDR_Source_Line[n];
    if (!lines) return;
    _source_line_buffers.append(lines);
    // Room for the block's lines, at least doubling: many small blocks must
    // not copy the list once per block.
    unsigned have = _source_lines.num_items();
    if (_source_lines.capacity() - have < n) _source_lines.extend(n > have ? n : have);
    uint32_t used = 0;
    unsigned inclusions = _file_inclusions.num_items();
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t line = size == 10 ? scan_dword(c) : scan_word(c);
        uint32_t file = size == 8 && _debug_version <= 2 && _debug_version >= 1 ? scan_byte(c) : scan_word(c);
        if (size == 8 && _debug_version <= 2 && _debug_version >= 1) scan_byte(c);
        uint32_t offset = scan_dword(c);
        if (line == 0 || file == 0 || file > inclusions) continue;
        RDR_Source_Line& l = lines[used++];
        l._file_location._file_inclusion = _file_inclusions[file - 1];
        l._file_location._line_number = line;
        l._relative_location._section = section;
        l._relative_location._section_offset = base + offset;
        _source_lines.append(&l);
    }
}

void HLL_Object_Module_Reader::build_source_line_info() const {
    file_inclusions();
    Section_Buffer b(_line_number_section);
    if (!b.data) return;
    HLL_Cursor c{b.data, 0, b.size};
    auto read_block = [&](uint32_t count, uint32_t size, uint32_t section_id, bool translated, uint32_t base) {
        uint64_t bytes = uint64_t{count} * size;
        HLL_Cursor block{c.data, c.pos, bytes < c.left() ? static_cast<uint32_t>(c.pos + bytes) : c.end};
        init_hll_source(block, count, size, section_id, translated, base);
        skip(c, bytes);
    };
    if (_debug_version == 1 || _debug_version == 2) {
        scan_word(c);
        uint32_t type = scan_byte(c);
        scan_byte(c);
        uint32_t count = scan_word(c);
        scan_word(c);
        const List<const RDR_Subsection*>& subs = _compiled_unit.subsections();
        if (c.overrun() || type != 0 || !subs.num_items() || !subs[0] || !subs[0]->_section) return;
        read_block(count, 8, subs[0]->_section->_id, false, 0);
        return;
    }
    if (_debug_version == 3) {
        while (c.pos < c.end) {
            scan_word(c);
            uint32_t type = scan_byte(c);
            scan_byte(c);
            uint32_t count = scan_word(c);
            uint32_t segment = scan_word(c);
            uint32_t table = scan_dword(c);
            if (c.overrun() || !entry_size(type)) return;
            if (type == 0)
                read_block(count, 8, segment, false, 0);
            else
                skip(c, uint64_t{count} * entry_size(type));
            if (!skip(c, table)) return;
        }
        return;
    }
    while (c.pos < c.end) {
        scan_word(c);
        uint32_t type = scan_byte(c);
        scan_byte(c);
        if (c.overrun()) return;
        uint32_t count;
        switch (type) {
        case 0: case 5: {
            count = scan_word(c);
            scan_word(c);
            uint32_t address = scan_dword(c);
            if (c.overrun()) return;
            uint32_t id, offset;
            uint32_t size = type == 5 ? 10 : 8;
            if (find_base_offset(address, id, offset) != 0)
                skip(c, uint64_t{count} * size);
            else
                read_block(count, size, id, true, offset);
            break;
        }
        case 1: case 2:
            count = scan_word(c);
            scan_word(c);
            scan_dword(c);
            if (c.overrun()) return;
            skip(c, uint64_t{count} * entry_size(type));
            break;
        case 3: {
            scan_dword(c);
            uint32_t table = scan_dword(c);
            if (c.overrun()) return;
            skip(c, table);
            break;
        }
        case 4:
            count = scan_word(c);
            scan_word(c);
            if (c.overrun()) return;
            skip(c, uint64_t{count} * 8);
            break;
        default:
            return;
        }
    }
}

const List<const RDR_Source_Line*>& HLL_Object_Module_Reader::source_lines() const {
    if (!(_build_flags & kBuiltLines)) {
        _build_flags |= kBuiltLines;
        build_source_line_info();
    }
    return _source_lines;
}

// ---- publics

bool HLL_Object_Module_Reader::read_public_symbol_16(HLL_Cursor& c, std::string& name, uint16_t& segment,
                                                     uint32_t& offset) const {
    return read_public_symbol_16(c, _debug_version, name, segment, offset);
}

bool HLL_Object_Module_Reader::read_public_symbol_32(HLL_Cursor& c, std::string& name, uint16_t& segment,
                                                     uint32_t& offset) const {
    return read_public_symbol_32(c, _debug_version, name, segment, offset);
}

// The 16-bit layout is the same at every level.
bool HLL_Object_Module_Reader::read_public_symbol_16(HLL_Cursor& c, unsigned, std::string& name, uint16_t& segment,
                                                     uint32_t& offset) {
    offset = scan_word(c);
    segment = static_cast<uint16_t>(scan_word(c));
    scan_word(c);
    uint32_t length = scan_byte(c);
    uint32_t at = c.pos;
    if (!c.take(length)) return false;
    name.assign(reinterpret_cast<const char*>(c.data + at), length);
    return true;
}

bool HLL_Object_Module_Reader::read_public_symbol_32(HLL_Cursor& c, unsigned level, std::string& name,
                                                     uint16_t& segment, uint32_t& offset) {
    offset = scan_dword(c);
    segment = static_cast<uint16_t>(scan_word(c));
    scan_word(c);
    uint32_t length = level == 6 ? scan_1_4_encoded(c) : scan_byte(c);
    uint32_t at = c.pos;
    if (!c.take(length)) return false;
    name.assign(reinterpret_cast<const char*>(c.data + at), length);
    return true;
}

int HLL_Object_Module_Reader::read_public_symbols(List<const RDR_Link_Symbol*>& out,
                                                  const List<const RDR_Section*>& sections) {
    if (!_pub_section) return 0;
    if (!(_build_flags & kBuiltPublics)) {
        const CUL_Demangler* d = demangler();  // asks the language before the buffer is held
        Section_Buffer b(_pub_section);
        if (!b.data) return 0;
        _build_flags |= kBuiltPublics;
        HLL_Cursor c{b.data, 0, b.size};
        while (c.pos < c.end) {
            std::string name;
            uint16_t segment;
            uint32_t offset;
            bool ok = _exe_signature == 0x454E ? read_public_symbol_16(c, name, segment, offset)
                                               : read_public_symbol_32(c, name, segment, offset);
            if (!ok) break;
            if (!name.empty() && (name[0] == '_' || name[0] == '?')) name.erase(0, 1);
            size_t at = name.find('@');
            if (at != std::string::npos) name.erase(at);
            // The segment is a section id, as in the module records.
            const RDR_Section* section =
                segment ? RDR_Executable_Module_Reader::section_with_id(sections, segment) : nullptr;
            if (!section) continue;
            auto* symbol = new RDR_Link_Symbol;
            symbol->_mangled_name = name;
            symbol->_offset = offset;
            symbol->_section = section;
            symbol->_demangled_name = symbol->_base_name = name;
            if (d) d->demangle_name(0, name, symbol->_demangled_name, symbol->_base_name);
            _public_symbols.append(symbol);
        }
    }
    out += _public_symbols;
    return 0;
}
