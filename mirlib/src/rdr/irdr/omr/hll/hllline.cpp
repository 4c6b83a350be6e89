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

using Reader = HLL_Object_Module_Reader::Reader;

// Moves the cursor n bytes on; false (cursor at the end) when they are not all there.
bool skip(Reader& c, uint64_t n) {
    if (n > c.remaining()) {
        c.seek(c.size());
        return false;
    }
    return c.skip(static_cast<size_t>(n));
}

// One block of the line-number subsection: its first entry, the entries
// that follow it and, where the layout puts it there, the file-names table.
struct Line_Block {
    uint32_t type = 0;        // entry type
    uint32_t count = 0;       // entries
    uint32_t entry_size = 0;  // bytes of one entry
    uint32_t segment = 0;     // SegmentIndex: the section id of the entries at level 3
    uint32_t address = 0;     // address the entries' offsets count from (levels 4 to 6)
    Reader entries;           // the entries, as far as the subsection holds them
    bool file_table = false;  // the file-names table follows (levels 1 to 3, type 3 at levels 4 to 6)
    Reader files;             // at the table; failed when what stands before it is cut short
};

// Walks the blocks of the line-number subsection in the layout of the level
// and hands each to visit, which answers whether the walk goes on.  Levels 1
// and 2 have one block; level 3 blocks are followed by their file table's
// bytes; levels 4 to 6 have tables of the entry types 0 to 5.  The walk ends
// at a block whose header is cut short or whose type the layout does not
// know, and at the subsection's end.
template <class Visit>
void walk_line_blocks(unsigned level, RDR_Debug_Section* section, Visit visit) {
    using R = HLL_Object_Module_Reader;
    Section_Buffer b(section);
    if (!b.data) return;
    Reader c(b.data, b.size);
    while (c.ok() && !c.atEnd()) {
        Line_Block block;
        uint64_t after_entries = 0;  // bytes between the entries and the file table (the path table)
        uint64_t table_size = 0;     // bytes of the file table, which the walk passes over
        R::scan_word(c);
        block.type = R::scan_byte(c);
        R::scan_byte(c);
        if (level >= 1 && level <= 3) {
            block.count = R::scan_word(c);
            if (level == 3) {
                block.segment = R::scan_word(c);
                table_size = R::scan_dword(c);
            } else {
                after_entries = uint64_t{R::scan_word(c)} * 6;
            }
            block.entry_size = entry_size(block.type);
            block.file_table = true;
            if (block.entry_size == 0) return;
        } else {
            switch (block.type) {
                case 0:
                case 1:
                case 2:
                case 5:
                    block.count = R::scan_word(c);
                    block.segment = R::scan_word(c);
                    block.address = R::scan_dword(c);
                    block.entry_size = block.type == 5 ? 10 : entry_size(block.type);
                    break;
                case 4:
                    block.count = R::scan_word(c);
                    R::scan_word(c);
                    block.entry_size = 8;
                    break;
                case 3:
                    R::scan_dword(c);
                    table_size = R::scan_dword(c);
                    block.file_table = true;
                    break;
                default: return;
            }
        }
        if (c.failed()) return;
        uint64_t bytes = uint64_t{block.count} * block.entry_size;
        block.entries = c.range(c.position(), bytes < c.remaining() ? bytes : c.remaining());
        if (skip(c, bytes) && skip(c, after_entries))
            block.files = c;
        else
            block.files.fail();
        if (!visit(block) || level == 1 || level == 2) return;
        if (!skip(c, table_size)) return;
    }
}

}  // namespace

// ---- source files

void HLL_Object_Module_Reader::read_source_files(int mode, Reader c) const {
    scan_dword(c);
    scan_dword(c);
    uint32_t count = scan_dword(c);
    if (c.failed()) return;
    bool root_known = _root_source_file != nullptr;
    const CUL_File_System& fs = _module.file_system();
    for (uint32_t i = 0; i < count && !c.atEnd(); ++i) {
        std::string name;
        if (!read_text(c, scan_byte(c), name)) break;
        if (i == 0 && root_known) continue;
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

// Reads the file-names table of the first block that has one.
void HLL_Object_Module_Reader::build_source_file_info(int mode) const {
    if (mode == 2) _build_flags |= kBuiltSourceFiles;
    walk_line_blocks(_debug_version, _line_number_section, [&](const Line_Block& block) {
        if (!block.file_table) return true;
        read_source_files(mode, block.files);
        return false;
    });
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
void HLL_Object_Module_Reader::init_hll_source(Reader& c, uint32_t count, uint32_t size, uint32_t section_id,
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
    const auto whole = static_cast<uint32_t>(c.remaining() / size);
    uint32_t n = whole < count ? whole : count;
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

// Reads the entries of every block of source line numbers (types 0 and 5).
// Levels 1 to 3 count their offsets from the unit's subsection in the
// block's section (levels 1 and 2: the first subsection's); levels 4 to 6
// translate the block's address, and a block whose address lies in no
// section yields no lines.
void HLL_Object_Module_Reader::build_source_line_info() const {
    file_inclusions();
    const unsigned level = _debug_version;
    walk_line_blocks(level, _line_number_section, [&](const Line_Block& block) {
        Reader entries = block.entries;
        if (level >= 1 && level <= 3) {
            if (block.type != 0) return true;
            uint32_t section_id = block.segment;
            if (level != 3) {
                const List<const RDR_Subsection*>& subs = _compiled_unit.subsections();
                if (!subs.num_items() || !subs[0] || !subs[0]->_section) return true;
                section_id = subs[0]->_section->_id;
            }
            init_hll_source(entries, block.count, block.entry_size, section_id, false, 0);
        } else if (block.type == 0 || block.type == 5) {
            uint32_t id, offset;
            if (find_base_offset(block.address, id, offset) == 0)
                init_hll_source(entries, block.count, block.entry_size, id, true, offset);
        }
        return true;
    });
}

const List<const RDR_Source_Line*>& HLL_Object_Module_Reader::source_lines() const {
    if (!(_build_flags & kBuiltLines)) {
        _build_flags |= kBuiltLines;
        build_source_line_info();
    }
    return _source_lines;
}

// ---- publics

bool HLL_Object_Module_Reader::read_public_symbol_16(Reader& c, std::string& name, uint16_t& segment,
                                                     uint32_t& offset) const {
    return read_public_symbol_16(c, _debug_version, name, segment, offset);
}

bool HLL_Object_Module_Reader::read_public_symbol_32(Reader& c, std::string& name, uint16_t& segment,
                                                     uint32_t& offset) const {
    return read_public_symbol_32(c, _debug_version, name, segment, offset);
}

// The 16-bit layout is the same at every level.
bool HLL_Object_Module_Reader::read_public_symbol_16(Reader& c, unsigned, std::string& name, uint16_t& segment,
                                                     uint32_t& offset) {
    offset = scan_word(c);
    segment = static_cast<uint16_t>(scan_word(c));
    scan_word(c);
    return read_text(c, scan_byte(c), name);
}

bool HLL_Object_Module_Reader::read_public_symbol_32(Reader& c, unsigned level, std::string& name, uint16_t& segment,
                                                     uint32_t& offset) {
    offset = scan_dword(c);
    segment = static_cast<uint16_t>(scan_word(c));
    scan_word(c);
    return read_text(c, level == 6 ? scan_1_4_encoded(c) : scan_byte(c), name);
}

int HLL_Object_Module_Reader::read_public_symbols(List<const RDR_Link_Symbol*>& out,
                                                  const List<const RDR_Section*>& sections) {
    if (!_pub_section) return 0;
    if (!(_build_flags & kBuiltPublics)) {
        const CUL_Demangler* d = demangler();  // asks the language before the buffer is held
        Section_Buffer b(_pub_section);
        if (!b.data) return 0;
        _build_flags |= kBuiltPublics;
        Reader c(b.data, b.size);
        while (c.ok() && !c.atEnd()) {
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
