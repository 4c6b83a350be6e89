// The PE image reader: headers, sections, entry point, the place of the
// debug information and its subsection directory, and the export table.
// Every value read from the image is checked before it positions a read,
// sizes an allocation or moves a loop.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "mirlib/cul_file_system.hpp"
#include "mirlib/cul_location.hpp"
#include "mirlib/pe_executable_module_reader.hpp"
#include "platform/bytes.hpp"
#include "mirlib/rdr_module.hpp"
#include "peformat/file_reads.hpp"
#include "peformat/pe_headers.hpp"
#include "platform/read_only_file.hpp"

using platform::bytes::ByteReader;

namespace {

constexpr uint16_t kNB = 0x424E;  // "NB"
constexpr uint16_t word(char a, char b) {
    return static_cast<uint16_t>(static_cast<uint8_t>(a) | (static_cast<uint8_t>(b) << 8));
}
constexpr uint16_t kV00 = word('0', '0'), kV04 = word('0', '4'), kV14 = word('1', '4'), kV08 = word('0', '8'),
                   kV09 = word('0', '9'), kV11 = word('1', '1'), kV0F = word('0', 'F');

constexpr uint32_t kSectionCode = 0x20, kSectionData = 0x40, kSectionBss = 0x80, kSectionLinkInfo = 0x200,
                   kSectionRemove = 0x800, kSectionRead = 0x40000000, kSectionWrite = 0x80000000;

// A buffer read from the module, released with it.
class Module_Bytes {
public:
    Module_Bytes(const RDR_Module& module, uint32_t offset, uint64_t length) : _module(module) {
        if (length == 0 || length > 0x7FFFFFFF) return;
        _data = module.create_buffer(static_cast<int>(offset), static_cast<int>(length), _size);
        if (_size < 0) _size = 0;
    }
    Module_Bytes(const Module_Bytes&) = delete;
    Module_Bytes& operator=(const Module_Bytes&) = delete;
    ~Module_Bytes() {
        if (_data) _module.delete_buffer(_data);
    }
    // Whole: every byte asked for arrived.
    bool whole(uint64_t length) const { return _data && static_cast<uint64_t>(_size) >= length; }
    ByteReader reader() const {
        return ByteReader(reinterpret_cast<const uint8_t*>(_data), static_cast<size_t>(_size));
    }

private:
    const RDR_Module& _module;
    const char* _data = nullptr;
    int _size = 0;
};

bool in_range(uint32_t value, uint32_t start, uint32_t size) {
    return value >= start && uint64_t{value} < uint64_t{start} + size;
}

// The version word of a debug signature ("NB" and two digits).
uint16_t nb_version(const unsigned char* sig) { return platform::bytes::loadU16(sig + 2); }

bool is_nb(const unsigned char* sig, std::initializer_list<uint16_t> versions) {
    uint16_t v = nb_version(sig);
    if (platform::bytes::loadU16(sig) != kNB) return false;
    for (uint16_t w : versions)
        if (v == w) return true;
    return false;
}

// Subsection kinds of one debug version.
enum class Sub_Kind { None, Module, Publics, Types, Symbols, Lines };

Sub_Kind kind_of(uint16_t version, uint16_t sstype) {
    if (version == kV00) {
        switch (sstype) {
            case 0x101: return Sub_Kind::Module;
            case 0x102: return Sub_Kind::Publics;
            case 0x103: return Sub_Kind::Types;
            case 0x104: return Sub_Kind::Symbols;
            case 0x105:
            case 0x109: return Sub_Kind::Lines;
        }
    } else if (version == kV04 || version == kV14) {
        switch (sstype) {
            case 0x101: return Sub_Kind::Module;
            case 0x102: return Sub_Kind::Publics;
            case 0x103:
            case 0x108: return Sub_Kind::Types;
            case 0x104: return Sub_Kind::Symbols;
            case 0x109:
            case 0x10B: return Sub_Kind::Lines;
        }
    } else {
        switch (sstype) {
            case 0x120: return Sub_Kind::Module;
            case 0x125: return Sub_Kind::Symbols;
            case 0x127: return Sub_Kind::Lines;
        }
    }
    return Sub_Kind::None;
}

// The first section (in list order) whose range holds an RVA, found by
// binary search: the ranges are cut at every section start and end, and each
// piece remembers the first section covering it.  A damaged table with many
// overlapping sections costs no more than a sound one.
class Section_Index {
public:
    explicit Section_Index(const List<const RDR_Section*>& sections) : _sections(sections) {
        std::vector<std::pair<uint64_t, long>> events;  // (point, +index+1 starts / -(index+1) ends)
        for (unsigned i = 0; i < sections.num_items(); ++i) {
            uint64_t start = sections[i]->_offset, end = start + sections[i]->_size;
            if (start == end) continue;
            events.emplace_back(start, static_cast<long>(i) + 1);
            events.emplace_back(end, -(static_cast<long>(i) + 1));
        }
        std::sort(events.begin(), events.end());
        std::multiset<unsigned> active;
        for (size_t k = 0; k < events.size();) {
            uint64_t point = events[k].first;
            for (; k < events.size() && events[k].first == point; ++k) {
                long e = events[k].second;
                if (e > 0)
                    active.insert(static_cast<unsigned>(e - 1));
                else
                    active.erase(active.find(static_cast<unsigned>(-e - 1)));
            }
            _points.push_back(point);
            _first.push_back(active.empty() ? -1 : static_cast<long>(*active.begin()));
        }
    }
    const RDR_Section* find(uint32_t rva) const {
        auto it = std::upper_bound(_points.begin(), _points.end(), uint64_t{rva});
        if (it == _points.begin()) return nullptr;
        long first = _first[static_cast<size_t>(it - _points.begin()) - 1];
        return first < 0 ? nullptr : _sections[static_cast<unsigned>(first)];
    }

private:
    const List<const RDR_Section*>& _sections;
    std::vector<uint64_t> _points;
    std::vector<long> _first;  // first section of [point, next point), -1 for none
};

// The module reader's recognition (NT_Module) and the reader's own needs:
// "MZ", the signature's first two bytes ("PE"), the optional header whole
// (of any size but 0: its fields past the declared size read 0) and the
// section headers that the file holds.
peformat::HeaderRules header_rules() {
    peformat::HeaderRules rules;
    rules.signatureSize = 2;
    return rules;
}

// The reads of the header walk through the module's buffers.  Module
// offsets at 2 GiB and above belong to the extension file: the image's own
// bytes end below.
peformat::ReadAt module_reads(const RDR_Module& module) {
    return [&module](uint64_t offset, uint32_t length, std::vector<uint8_t>& out) {
        out.clear();
        if (offset + length > 0x7FFFFFFFu) return;
        const Module_Bytes bytes(module, static_cast<uint32_t>(offset), length);
        const ByteReader reader = bytes.reader();
        out.assign(reader.data(), reader.data() + reader.size());
    };
}

// Builds what a list getter hands out on its first call (also when the
// list comes out empty).
template <typename Build>
void once(bool& built, Build build) {
    if (built) return;
    built = true;
    build();
}

// Reads of the image behind an open file: what arrived before its end, or
// false on a read error.
bool read_file(platform::ReadOnlyFile& file, uint32_t offset, uint32_t length, std::vector<uint8_t>& out) {
    out.assign(length, 0);
    const platform::FileRead got = file.read(offset, out.data(), length);
    if (got.failed) return false;
    out.resize(got.count);
    return true;
}

}  // namespace

CodeView_Global_Info::~CodeView_Global_Info() {
    delete _publics;
    delete _symbols;
    delete _types;
}

void CodeView_Global_Info::set_section(uint16_t sstype, File_Debug_Section* section) {
    File_Debug_Section** slot = sstype == 0x129   ? &_symbols
                                : sstype == 0x12A ? &_publics
                                : sstype == 0x12B ? &_types
                                                  : nullptr;
    if (!slot) {
        delete section;
        return;
    }
    delete *slot;
    *slot = section;
}

PE_Executable_Module_Reader::PE_Executable_Module_Reader(RDR_Module& module,
                                                         const List<const CUL_Demangler*>* demanglers)
    : RDR_Executable_Module_Reader(module, demanglers) {
    read_headers();
}

PE_Executable_Module_Reader::~PE_Executable_Module_Reader() {
    for (unsigned i = 0; i < _pe_compiled_units.num_items(); ++i) delete _pe_compiled_units[i];
    for (unsigned i = 0; i < _export_symbols.num_items(); ++i) delete _export_symbols[i];
    delete _cv;
    for (unsigned i = 0; i < _section_starting_addresses.num_items(); ++i) delete _section_starting_addresses[i];
}

PE_Compiled_Unit* PE_Executable_Module_Reader::create_compiled_unit() const {
    return new PE_Compiled_Unit(const_cast<PE_Executable_Module_Reader&>(*this), demanglers());
}

CodeView_Global_Info* PE_Executable_Module_Reader::create_cv_global_info() const { return new CodeView_Global_Info; }

void PE_Executable_Module_Reader::read_headers() {
    peformat::ImageHeaders headers;
    const peformat::HeaderFault fault = peformat::walkHeaders(module_reads(_module), header_rules(), headers);
    if (fault == peformat::HeaderFault::kNoDosHeader || fault == peformat::HeaderFault::kNoSignature ||
        fault == peformat::HeaderFault::kNoFileHeader)
        return;
    _is_shared_library = headers.file.characteristics & peformat::kDll;
    _is_stripped = headers.file.characteristics & peformat::kDebugStripped;
    if (fault != peformat::HeaderFault::kNone) return;
    read_optional_header(headers.optional());
    read_section_table(headers);
    // A stripped image is not given the sections and debug data of a ".DBG"
    // file: see docs/pe_readers.md.
}

// The optional header: entry point, image base and the debug directory.
void PE_Executable_Module_Reader::read_optional_header(const peformat::OptionalHeader& header) {
    _address_of_entry_point = header.entryPoint();
    _image_base = header.imageBase();
    const peformat::DataDirectory debug =
        header.directory(peformat::kDebugDirectory).value_or(peformat::DataDirectory{});
    _va_debug_dir = debug.rva;
    _debug_dir_size = static_cast<int32_t>(debug.size);
}

// The section table, as much of it as the file holds: the export
// directory's place, then the sections.
void PE_Executable_Module_Reader::read_section_table(const peformat::ImageHeaders& headers) {
    const uint32_t export_rva =
        headers.optional().directory(peformat::kExportDirectory).value_or(peformat::DataDirectory{}).rva;
    if (export_rva != 0) {
        if (const std::optional<peformat::FilePlace> place =
                peformat::fileOffset(headers.sections, export_rva, peformat::Extent::kVirtual)) {
            _export_info.directory_offset = place->offset;
            _export_info.section_header_offset =
                static_cast<int32_t>(headers.sectionTableOffset + peformat::kSectionHeaderSize * place->section);
        }
    }

    if (!headers.sections.empty()) {
        _sections.extend(static_cast<unsigned>(headers.sections.size()));
        _section_starting_addresses.extend(static_cast<unsigned>(headers.sections.size()));
    }
    for (size_t i = 0; i < headers.sections.size(); ++i)
        create_section(static_cast<unsigned>(i + 1), headers.sections[i]);
}

void PE_Executable_Module_Reader::create_section(unsigned id, const peformat::SectionHeader& header) {
    const uint32_t characteristics = header.characteristics;
    if (characteristics & (kSectionLinkInfo | kSectionRemove)) return;
    const uint32_t vsize = header.virtualSize, va = header.rva, raw_size = header.rawSize,
                   raw_offset = header.rawPointer;

    auto* section = new RDR_Section;
    section->_id = id;
    section->_name = header.name;
    section->_size = vsize ? vsize : raw_size;
    section->_offset = va;
    section->_virtual_location = va + _image_base;
    section->_word_size = 32;
    section->_file_offset = raw_offset;

    if (in_range(_va_debug_dir, section->_offset, section->_size)) {
        section->_type = Debug_Section;
    } else if (characteristics & kSectionCode) {
        section->_type = Code_Section;
    } else if (characteristics & (kSectionData | kSectionBss)) {
        section->_type = Data_Section;
        if (!_default_data_section && (characteristics & kSectionRead) && (characteristics & kSectionWrite))
            _default_data_section = section;
    } else {
        section->_type = Unknown_Section;
    }

    if (section->_type == Code_Section) {
        _text_section_offset = va;
        if (in_range(_address_of_entry_point, va, section->_size)) {
            delete _entry_point;
            _entry_point =
                new CUL_Relocatable_Location(_module.name(), id, Unsigned_Bits(_address_of_entry_point - va));
        }
    }
    // Only the first section holding the debug directory is probed: later
    // ones overlap it (a damaged table), and probing each of up to 65535
    // would read the directory as often.
    if (section->_type == Debug_Section && !_debug_probed) {
        _debug_probed = true;
        probe_debug_data(_va_debug_dir - va + raw_offset);
    }

    _sections.append(section);
    _section_starting_addresses.append(new CUL_Relocatable_Location(_module.name(), id, Unsigned_Bits(va)));
}

void PE_Executable_Module_Reader::probe_debug_data(uint32_t p) {
    unsigned char sig[8];
    Module_Bytes at(_module, p, 8);
    if (at.whole(8) && at.reader().bytesAt(0, 8, sig)) {
        if (is_nb(sig, {kV0F})) {
            unsigned char separate[8];
            uint32_t offset = prepare_for_debug_file(p, _debug_dir_size, separate);
            if (offset) {
                _debug_offset = offset;
                _debug_signature = platform::bytes::loadU16(separate);
                _debug_version = nb_version(separate);
            }
            return;
        }
        if (is_nb(sig, {kV04, kV14, kV00})) {
            _debug_signature = kNB;
            _debug_version = nb_version(sig);
            _debug_offset = p;
            return;
        }
    }
    // Standard debug directory entries of 28 bytes; CodeView (type 2) ones may point at NB08/NB09/NB11 data.
    const uint32_t size = _debug_dir_size > 0 ? static_cast<uint32_t>(_debug_dir_size) : 0;
    const Module_Bytes directory(_module, p, size - size % peformat::kDebugEntrySize);
    for (const peformat::DebugEntry& entry : peformat::readDebugDirectory(directory.reader(), 0, size)) {
        if (entry.type != peformat::kDebugTypeCodeView) continue;
        unsigned char cv[8];
        Module_Bytes head(_module, entry.dataPointer, 8);
        if (head.whole(8) && head.reader().bytesAt(0, 8, cv) && is_nb(cv, {kV08, kV09, kV11})) {
            _debug_signature = kNB;
            _debug_version = nb_version(cv);
            _debug_offset = entry.dataPointer;
        }
    }
}

uint32_t PE_Executable_Module_Reader::prepare_for_debug_file(uint32_t offset, int32_t size, unsigned char sig[8]) {
    if (size < 9) return 0;
    Module_Bytes block(_module, offset, static_cast<uint32_t>(size));
    if (!block.whole(static_cast<uint32_t>(size))) return 0;
    ByteReader b = block.reader();
    std::string name, directory;
    uint32_t sync = 0;
    if (!b.u32At(4, sync) || !b.cStringAt(8, name) || name.empty()) return 0;
    _module.file_system().directory_path(directory, _module.name());
    std::string full = directory + name;

    unsigned char head[12];
    {
        std::unique_ptr<platform::ReadOnlyFile> file = platform::openReadOnlyFile(full);
        if (!file || !file->read(0, head, 12).complete(12)) return 0;
    }
    if (ByteReader(head, 4).u32At(0) != sync) return 0;
    std::memcpy(sig, head + 4, 8);
    _module.set_extension_file(full, std::string());
    return static_cast<uint32_t>(RDR_Module::extension_file_origin()) + 4;
}

const List<const RDR_Compiled_Unit*>& PE_Executable_Module_Reader::debug_compiled_units() const {
    once(_units_built, [this] { build_compiled_units(); });
    return _pe_compiled_units;
}

void PE_Executable_Module_Reader::build_compiled_units() const {
    if (!_pe_compiled_units.is_empty() || _debug_offset == 0) return;
    if (!read_mod()) {
        for (unsigned i = 0; i < _pe_compiled_units.num_items(); ++i) delete _pe_compiled_units[i];
        _pe_compiled_units.clear();
        _debug_offset = 0;
        return;
    }
    for (unsigned i = _pe_compiled_units.num_items(); i-- > 0;) {
        if (_pe_compiled_units[i]->name().empty()) {
            delete _pe_compiled_units[i];
            _pe_compiled_units.remove(i);
        }
    }
}

// The subsection directory of the debug data: its entries in directory
// order and the units that they name.
struct PE_Subsection_Directory {
    struct Entry {
        uint16_t sstype, mindex;
        uint32_t offset, ssbytes;
    };
    uint16_t version = 0;
    bool nb09 = false;  // NB08, NB09 or NB11
    std::vector<Entry> entries;
    std::vector<uint32_t> map;  // mindex -> unit number (1-based), 0 = none
    uint32_t units = 0;
};

namespace {

// The sizes of the directory's header and of its entries.
struct Directory_Layout {
    uint32_t header_size, entry_size;
};

// The directory layout of a debug version; none for a version that is not read.
std::optional<Directory_Layout> directory_layout(uint16_t version) {
    if (version == kV00) return Directory_Layout{2, 10};
    if (version == kV04 || version == kV14) return Directory_Layout{8, 12};
    if (version == kV08 || version == kV09 || version == kV11) return Directory_Layout{16, 12};
    return std::nullopt;
}

// The entries, and the units numbered in increasing mindex order: every
// mindex of a valid entry (mindex, offset and size not 0; NB09: mindex not
// 0xFFFF) is one unit.
void number_units(PE_Subsection_Directory& d, const ByteReader& e, uint32_t entry_size) {
    for (size_t i = 0; i < d.entries.size(); ++i) {
        const uint64_t at = uint64_t{i} * entry_size;
        auto& x = d.entries[i];
        x.sstype = e.u16At(at);
        x.mindex = e.u16At(at + 2);
        x.offset = e.u32At(at + 4);
        x.ssbytes = d.version == kV00 ? e.u16At(at + 8) : e.u32At(at + 8);
        const bool valid = x.mindex != 0 && x.offset != 0 && x.ssbytes != 0 && !(d.nb09 && x.mindex == 0xFFFF);
        if (!valid) continue;
        if (d.map.size() <= x.mindex) d.map.resize(x.mindex + 1u, 0);
        d.map[x.mindex] = 1;
    }
    for (uint32_t& m : d.map)
        if (m) m = ++d.units;
}

// A unit's subsection: its module record read at once (and dropped), the
// others kept by the unit.
void hand_subsection(PE_Compiled_Unit& unit, const PE_Subsection_Directory& d, Sub_Kind kind,
                     File_Debug_Section* section, const List<const RDR_Section*>& sections) {
    switch (kind) {
        case Sub_Kind::Module:
            if (d.version == kV00)
                unit.read_sstModule_NB00(*section, sections);
            else if (d.nb09)
                unit.read_sstModule_NB09(*section, sections, d.version);
            else
                unit.read_sstModule_NB04(*section, sections);
            delete section;
            break;
        case Sub_Kind::Publics: unit.set_public_section(section); break;
        case Sub_Kind::Types: unit.set_type_section(section); break;
        case Sub_Kind::Symbols: unit.set_symbol_section(section); break;
        case Sub_Kind::Lines: unit.set_lineno_section(section); break;
        case Sub_Kind::None: delete section; break;
    }
}

}  // namespace

// read_dir_info: the signature, the directory header and its entries;
// false when the version is not read, or a part is cut short or empty.
bool PE_Executable_Module_Reader::read_dir_info(PE_Subsection_Directory& d) const {
    const std::optional<Directory_Layout> layout = directory_layout(_debug_version);
    if (!layout) return false;
    const uint32_t header_size = layout->header_size, entry_size = layout->entry_size;
    d.version = _debug_version;
    d.nb09 = header_size == 16;
    Module_Bytes sig(_module, _debug_offset, 8);
    uint32_t directory_offset = 0;
    if (!sig.whole(8) || !sig.reader().u32At(4, directory_offset)) return false;
    const uint32_t directory = _debug_offset + directory_offset;
    Module_Bytes header(_module, directory, header_size);
    if (!header.whole(header_size)) return false;
    const uint32_t count = d.version == kV00 ? header.reader().u16At(0) : header.reader().u32At(4);
    if (count == 0) return false;
    const uint64_t entries_size = uint64_t{count} * entry_size;
    Module_Bytes entry_bytes(_module, directory + header_size, entries_size);
    if (!entry_bytes.whole(entries_size)) return false;
    d.entries.resize(count);
    number_units(d, entry_bytes.reader(), entry_size);
    return true;
}

bool PE_Executable_Module_Reader::read_mod() const {
    PE_Subsection_Directory directory;
    if (!read_dir_info(directory)) return false;
    if (directory.nb09 && !_cv) _cv = create_cv_global_info();
    if (directory.units > 0) read_dirs(directory);
    return true;
}

// read_dirs: one unit per mapped mindex, then the subsections in directory
// order.
void PE_Executable_Module_Reader::read_dirs(const PE_Subsection_Directory& d) const {
    const uint32_t first = _pe_compiled_units.num_items();
    for (uint32_t i = 0; i < d.units; ++i) _pe_compiled_units.append(create_compiled_unit());
    // Module records of a sound directory do not overlap, so together they
    // are no larger than the files: a directory naming the same record over
    // and over would otherwise read it and make its subsections each time.
    uint64_t record_budget = static_cast<uint64_t>(_module.size());
    if (_module.extension_file()) record_budget += static_cast<uint64_t>(_module.extension_file()->size());
    uint64_t record_bytes = 0;
    for (const PE_Subsection_Directory::Entry& x : d.entries) {
        if (x.ssbytes == 0) continue;
        if (d.nb09 && x.mindex == 0xFFFF) {
            if (x.sstype == 0x129 || x.sstype == 0x12A || x.sstype == 0x12B)
                _cv->set_section(x.sstype, new File_Debug_Section(_module, _debug_offset + x.offset, x.ssbytes));
            continue;
        }
        if (x.mindex == 0 || x.mindex >= d.map.size() || d.map[x.mindex] == 0) continue;
        const Sub_Kind kind = kind_of(d.version, x.sstype);
        if (kind == Sub_Kind::None) continue;
        if (kind == Sub_Kind::Module) {
            if (record_bytes + x.ssbytes > record_budget) continue;
            record_bytes += x.ssbytes;
        }
        auto* unit = const_cast<PE_Compiled_Unit*>(
            static_cast<const PE_Compiled_Unit*>(_pe_compiled_units[first + d.map[x.mindex] - 1]));
        hand_subsection(*unit, d, kind, new File_Debug_Section(_module, _debug_offset + x.offset, x.ssbytes),
                        sections());
    }
}

const RDR_Link_Symbol* PE_Executable_Module_Reader::main_link_symbol(const RDR_Compiled_Unit& unit) const {
    List<const RDR_Link_Symbol*> code;
    unit.link_symbols(code, Code_Section);
    for (const char* name : {"WinMain", "main", "MAIN"})
        for (unsigned i = 0; i < code.num_items(); ++i)
            if (code[i]->_base_name == name) return code[i];
    return nullptr;
}

const CUL_Relocatable_Location* PE_Executable_Module_Reader::section_starting_address(
    const RDR_Section& section) const {
    for (unsigned i = 0; i < _sections.num_items() && i < _section_starting_addresses.num_items(); ++i)
        if (_sections[i]->_id == section._id) return _section_starting_addresses[i];
    return nullptr;
}

void PE_Executable_Module_Reader::subsections(List<const RDR_Subsection*>&, const RDR_Compiled_Unit&) const {}

// The public symbols a PE unit read through its object-module reader (for a
// copy of the sections, once); the unit owns them.
void PE_Executable_Module_Reader::link_symbols(List<const RDR_Link_Symbol*>& out, const RDR_Compiled_Unit& unit) const {
    if (dynamic_cast<const PE_Compiled_Unit*>(&unit)) out += unit.link_symbols();
}

const List<const RDR_Link_Symbol*>& PE_Executable_Module_Reader::library_links() const {
    static const List<const RDR_Link_Symbol*> empty;
    return empty;
}

const List<const RDR_Link_Symbol*>& PE_Executable_Module_Reader::export_symbols() const {
    once(_exports_built, [this] { build_export_symbols(); });
    return _export_symbols;
}

void PE_Executable_Module_Reader::build_export_symbols() const {
    if (_export_info.directory_offset == 0) return;
    Module_Bytes dir_bytes(_module, _export_info.directory_offset, 40);
    Module_Bytes header_bytes(_module, static_cast<uint32_t>(_export_info.section_header_offset), 40);
    if (!dir_bytes.whole(40) || !header_bytes.whole(40)) return;
    ByteReader dir = dir_bytes.reader();
    const peformat::SectionHeader header = peformat::readSectionHeader(header_bytes.reader());
    uint32_t va = header.rva, raw_size = header.rawSize, raw_offset = header.rawPointer;
    Module_Bytes raw_bytes(_module, raw_offset, raw_size);
    if (!raw_bytes.whole(raw_size)) return;
    ByteReader raw = raw_bytes.reader();

    uint32_t number_of_functions = dir.u32At(20), number_of_names = dir.u32At(24);
    uint32_t functions = dir.u32At(28), names = dir.u32At(32), ordinals = dir.u32At(36);
    // Positions in the section's raw data; a table that starts before the section is not there.
    auto position = [va](uint32_t rva, uint64_t& at) {
        if (rva < va) return false;
        at = rva - va;
        return true;
    };
    uint64_t names_at, ordinals_at, functions_at;
    if (!position(names, names_at) || !position(ordinals, ordinals_at) || !position(functions, functions_at)) return;

    Section_Index by_rva(_sections);
    for (uint32_t i = 0; i < number_of_names; ++i) {
        uint16_t ordinal;
        uint32_t name_rva, function_rva;
        // The tables end where the raw data ends: no later entry can be there either.
        if (!raw.u16At(ordinals_at + 2ull * i, ordinal) || !raw.u32At(names_at + 4ull * i, name_rva)) break;
        uint64_t name_at;
        std::string name;
        if (ordinal >= number_of_functions || !raw.u32At(functions_at + 4ull * ordinal, function_rva) ||
            !position(name_rva, name_at) || !raw.cStringAt(name_at, name))
            continue;
        const RDR_Section* section = by_rva.find(function_rva);
        if (!section) continue;
        auto* symbol = new RDR_Link_Symbol;
        symbol->_mangled_name = name.substr(0, name.find('@'));
        symbol->_demangled_name = symbol->_mangled_name;
        symbol->_base_name = symbol->_mangled_name;
        symbol->_offset = function_rva - section->_offset;
        symbol->_section = section;
        symbol->_size = 0;
        _export_symbols.append(symbol);
    }
}

unsigned long PE_Executable_Module_Reader::image_directory_offset(void* handle, unsigned long index,
                                                                  unsigned char section_header[40]) {
    return image_directory_offset(*platform::borrowFileHandle(handle), index, section_header);
}

unsigned long PE_Executable_Module_Reader::image_directory_offset(platform::ReadOnlyFile& file, unsigned long index,
                                                                  unsigned char section_header[40]) {
    peformat::ImageHeaders headers;
    if (peformat::walkHeaders(peformat::readFromFile(file), header_rules(), headers) != peformat::HeaderFault::kNone)
        return 0;
    const std::optional<peformat::DataDirectory> directory =
        index > 0xFFFFFFFFu ? std::nullopt : headers.optional().directory(static_cast<uint32_t>(index));
    if (!directory) return 0;
    // The first section header that holds the directory.
    const std::optional<peformat::FilePlace> place =
        peformat::fileOffset(headers.sections, directory->rva, peformat::Extent::kVirtual);
    if (!place) return 0;
    std::vector<uint8_t> header;
    if (!read_file(file,
                   static_cast<uint32_t>(headers.sectionTableOffset + peformat::kSectionHeaderSize * place->section),
                   peformat::kSectionHeaderSize, header) ||
        header.size() < peformat::kSectionHeaderSize)
        return 0;
    std::memcpy(section_header, header.data(), peformat::kSectionHeaderSize);
    return place->offset;
}

void PE_Executable_Module_Reader::get_module_name(void* handle, std::string& name) {
    get_module_name(*platform::borrowFileHandle(handle), name);
}

void PE_Executable_Module_Reader::get_module_name(platform::ReadOnlyFile& file, std::string& name) {
    unsigned char section_header[40];
    unsigned long offset = image_directory_offset(file, 0, section_header);
    if (offset == 0) return;
    std::vector<uint8_t> directory, text;
    if (!read_file(file, static_cast<uint32_t>(offset), 40, directory) || directory.size() < 40) return;
    const peformat::SectionHeader h =
        peformat::readSectionHeader(ByteReader(section_header, peformat::kSectionHeaderSize));
    uint32_t name_rva = ByteReader(directory.data(), directory.size()).u32At(12);
    uint32_t va = h.rva, raw = h.rawPointer;
    if (name_rva < va) return;
    if (!read_file(file, name_rva - va + raw, 260, text)) return;
    std::string found;
    if (!ByteReader(text.data(), text.size()).cStringAt(0, found)) return;
    for (char& c : found) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    name = found;
}
