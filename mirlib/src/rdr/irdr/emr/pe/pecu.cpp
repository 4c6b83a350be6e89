// Compiled units of the debug information of a PE image: module records,
// names, subsections and the debug sections a unit owns.
#include <cstdio>

#include "mirlib/cul_file_system.hpp"
#include "mirlib/omr_reader_factory.hpp"
#include "mirlib/pe_executable_module_reader.hpp"
#include "platform/bytes.hpp"
#include "mirlib/rdr_module.hpp"
#include "mirlib/rdr_object_module_reader.hpp"

using platform::bytes::ByteReader;

namespace {

// Style tags that the sstModule readers compare with the record's style field.
constexpr uint16_t kStyleHL = 0x4C48, kStyleCV = 0x5643;
// MS_32BIT versions for which only the line number section counts as debug information.
constexpr uint16_t kVersion09 = 0x3930, kVersion11 = 0x3131;

// A missing section and an empty one count alike as absent.
bool non_empty(const File_Debug_Section* s) { return s && s->section_size() != 0; }

// The unit owns each section it is given. The old one is deleted unless it is the very same
// object, so setting a section twice does not free it.
void replace(File_Debug_Section*& slot, File_Debug_Section* section) {
    if (slot != section) delete slot;
    slot = section;
}

}  // namespace

PE_Compiled_Unit::PE_Compiled_Unit(PE_Executable_Module_Reader& emr, const List<const CUL_Demangler*>* demanglers)
    : RDR_Compiled_Unit(emr, demanglers) {}

// The unit deletes its reader, its subsection records, the copied public symbols and the four
// debug sections.
PE_Compiled_Unit::~PE_Compiled_Unit() {
    delete _omr;
    for (unsigned i = 0; i < _subsections.num_items(); ++i) delete _subsections[i];
    for (unsigned i = 0; i < _public_copies.num_items(); ++i) delete _public_copies[i];
    delete _pub_section;
    delete _sym_section;
    delete _typ_section;
    delete _lin_section;
}

const std::string& PE_Compiled_Unit::base_name() const {
    // Built once through the file system and cached. The sstModule readers clear the flag whenever
    // they change _name.
    if (!_base_name_built) {
        _executable_module.file_system().base_name(_base_name, _name);
        _base_name_built = true;
    }
    return _base_name;
}

std::string& PE_Compiled_Unit::base_name(std::string& out) const { return out = base_name(); }

bool PE_Compiled_Unit::has_lineno_information() const {
    // HL_32BIT version 2 reports no line numbers, symbols or debug information, whatever its
    // sections hold.
    if (_debug_format == HL_32BIT && _debug_version == 2) return false;
    return non_empty(_lin_section);
}

bool PE_Compiled_Unit::has_symbol_and_type_information() const {
    if (_debug_format == HL_32BIT && _debug_version == 2) return false;
    return non_empty(_sym_section) || non_empty(_typ_section);
}

bool PE_Compiled_Unit::has_debug_information() const {
    if (_debug_format == HL_32BIT && _debug_version == 2) return false;
    if (_debug_format == MS_32BIT && (_debug_version == kVersion09 || _debug_version == kVersion11))
        return non_empty(_lin_section);
    return non_empty(_sym_section) || non_empty(_typ_section) || non_empty(_lin_section);
}

std::string PE_Compiled_Unit::companion_name() const {
    char name[24];
    // The version is printed as a short with at least two digits: HL_32BIT version 7 gives
    // "$$HL07".
    std::snprintf(name, sizeof name, _debug_format == MS_32BIT ? "$$CV%2.2hd" : "$$HL%2.2hd",
                  static_cast<short>(_debug_version));
    return name;
}

// Made through the factory of the unit's format.  A unit without types
// takes them from its companion, whose reader the new reader may ask for:
// while this unit's reader is being made, this unit answers null, so two
// units naming each other as companion do not make each other's readers
// without end.
RDR_Object_Module_Reader* PE_Compiled_Unit::object_module_reader() const {
    if (_omr) return _omr;
    if (_omr_being_made) return nullptr;
    // A unit with no line numbers, symbols, types or publics gets no reader.
    if (!has_lineno_information() && !has_symbol_and_type_information() && !non_empty(_pub_section)) return nullptr;
    const RDR_Compiled_Unit* companion = nullptr;
    // A companion is looked up only when the unit lacks types, by the name companion_name gives.
    // The search stops at the first unit of that name, and a unit that is its own companion gets
    // none.
    if (!non_empty(_typ_section)) {
        std::string wanted = companion_name();
        const List<const RDR_Compiled_Unit*>& units = _emr.compiled_units();
        for (unsigned i = 0; i < units.num_items(); ++i) {
            if (units[i] && units[i]->name() == wanted) {
                if (units[i] != this) companion = units[i];
                break;
            }
        }
    }
    const OMR_Reader_Factory& factory =
        object_module_reader_factory(_debug_format == MS_32BIT ? OMR_Format::CV5 : OMR_Format::HLL);
    // Without a factory for the format the result is null and nothing is remembered, so a later
    // call tries again.
    if (!factory) return nullptr;
    // The guard clears the flag on every way out, including a throwing factory.
    struct Making {
        bool& flag;
        explicit Making(bool& f) : flag(f) { flag = true; }
        ~Making() { flag = false; }
    } making(_omr_being_made);
    _omr = factory(OMR_Reader_Arguments{_executable_module, *this, _debug_version, _sym_section, _typ_section,
                                        _lin_section, _pub_section, companion, _demanglers});
    return _omr;
}

// The reader's symbols are copied and the copies kept in _public_copies, so the pointers put in
// out live as long as the unit. Returns the reader's status, or 0 when there is no reader.
int PE_Compiled_Unit::read_public_symbols(List<const RDR_Link_Symbol*>& out,
                                          const List<const RDR_Section*>& sections) const {
    RDR_Object_Module_Reader* omr = object_module_reader();
    if (!omr) return 0;
    List<const RDR_Link_Symbol*> read;
    int status = omr->read_public_symbols(read, sections);
    for (unsigned i = 0; i < read.num_items(); ++i) {
        if (!read[i]) continue;
        auto* copy = new RDR_Link_Symbol(*read[i]);
        _public_copies.append(copy);
        out.append(copy);
    }
    return status;
}

const List<const RDR_Link_Symbol*>& PE_Compiled_Unit::link_symbols() const {
    if (!_link_symbols_read) {
        // The flag is set before reading, so an empty or failed read is not repeated.
        _link_symbols_read = true;
        List<const RDR_Section*> sections = _emr.sections();
        read_public_symbols(_link_symbols, sections);
    }
    return _link_symbols;
}

const CUL_Demangler* PE_Compiled_Unit::demangler() const {
    RDR_Object_Module_Reader* omr = object_module_reader();
    return omr ? omr->demangler() : nullptr;
}

// The next call to object_module_reader makes a fresh reader. Always returns false.
bool PE_Compiled_Unit::remove_object_module_reader() {
    delete _omr;
    _omr = nullptr;
    return false;
}

const List<const RDR_Subsection*>& PE_Compiled_Unit::subsections() const {
    // Filled from the executable module reader on first use; while it stays empty, every call asks
    // again.
    if (_subsections.is_empty()) {
        List<const RDR_Subsection*> more;
        _emr.subsections(more, *this);
        const_cast<List<const RDR_Subsection*>&>(_subsections) += more;
    }
    return _subsections;
}

void PE_Compiled_Unit::set_public_section(File_Debug_Section* s) { replace(_pub_section, s); }
void PE_Compiled_Unit::set_symbol_section(File_Debug_Section* s) { replace(_sym_section, s); }
void PE_Compiled_Unit::set_type_section(File_Debug_Section* s) { replace(_typ_section, s); }
void PE_Compiled_Unit::set_lineno_section(File_Debug_Section* s) { replace(_lin_section, s); }

// One length byte, then the text: 03 'A' 'B' 'C' gives "ABC" and returns 4. Returns 0 when the
// buffer is too short, so an empty string, which returns 1, is told apart from a failure.
unsigned PE_Compiled_Unit::get_lp1_string(const unsigned char* buffer, unsigned long size, std::string& out) {
    ByteReader r(buffer, size);
    uint8_t length;
    if (!r.u8At(0, length) || !r.holds(1, length)) return 0;
    out.assign(reinterpret_cast<const char*>(buffer) + 1, length);
    return 1u + length;
}

unsigned PE_Compiled_Unit::get_lp14_string(const unsigned char* buffer, unsigned long size, std::string& out) {
    ByteReader r(buffer, size);
    uint8_t first;
    if (!r.u8At(0, first)) return 0;
    // With the high bit clear the 1-byte form applies. Otherwise four big-endian bytes, with that
    // bit removed, give the length: 80 00 01 00 gives 256 and returns 260.
    if (!(first & 0x80)) return get_lp1_string(buffer, size, out);
    uint8_t b1, b2, b3;
    if (!r.u8At(1, b1) || !r.u8At(2, b2) || !r.u8At(3, b3)) return 0;
    uint32_t length = (static_cast<uint32_t>(first & 0x7F) << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | b3;
    if (!r.holds(4, length)) return 0;
    out.assign(reinterpret_cast<const char*>(buffer) + 4, length);
    return 4u + length;
}

void PE_Compiled_Unit::add_subsection(const List<const RDR_Section*>& sections, uint16_t segment, uint32_t offset,
                                      uint32_t size, unsigned name_number) {
    // Segment numbers are section ids: headers that make no section leave their id unused.
    const RDR_Section* section = RDR_Executable_Module_Reader::section_with_id(sections, segment);
    // A segment with no section makes no subsection.
    if (!section) return;
    auto* s = new RDR_Subsection;
    // The subsection is named by its number in decimal.
    s->_name = std::to_string(name_number);
    s->_section = section;
    s->_offset = offset;
    s->_size = size;
    _subsections.append(s);
}

// The record layout read here is: segment (2 bytes), offset and size (4 each) at 0, entry count at
// 14, name at 16, and any further 10-byte entries right after the name.
void PE_Compiled_Unit::read_sstModule_NB00(File_Debug_Section& record, const List<const RDR_Section*>& sections) {
    _debug_format = MS_32BIT;
    _debug_version = 0x3030;
    const auto* buffer = reinterpret_cast<const unsigned char*>(record.get_section_buffer());
    if (!buffer) return;
    ByteReader r(buffer, record.section_size());
    std::string name;
    unsigned used = r.holds(16, 1) ? get_lp1_string(buffer + 16, r.size() - 16, name) : 0;
    // Without a readable name the unit keeps its name and subsections, though format and version
    // are already set.
    if (!used) return;
    _name = name;
    _base_name_built = false;
    uint16_t count = r.u16At(14);
    // The count includes the entry at offset 0; a count of 0 is taken as 1, so only that entry is
    // read.
    if (count == 0) count = 1;
    unsigned made = 0;
    if (r.holds(0, 10)) {
        uint16_t segment = r.u16At(0);
        // Numbers follow the subsections made so far, so an entry skipped by add_subsection leaves
        // no gap.
        add_subsection(sections, segment, r.u32At(2), r.u32At(6), made + 1);
        made = _subsections.num_items();
    }
    uint64_t at = 16 + used;
    // Reading stops at count entries or at the end of the record, whichever comes first.
    for (unsigned k = 1; k < count && r.holds(at, 10); ++k, at += 10) {
        add_subsection(sections, r.u16At(at), r.u32At(at + 2), r.u32At(at + 6), made + 1);
        made = _subsections.num_items();
    }
}

// The style at 16 picks the format. For HL_32BIT the bytes at 18 and 19 give the version as high *
// 256 + low, so 1 and 2 give 258. An unknown style leaves format and version as they were.
void PE_Compiled_Unit::read_sstModule_NB04(File_Debug_Section& record, const List<const RDR_Section*>& sections) {
    const auto* buffer = reinterpret_cast<const unsigned char*>(record.get_section_buffer());
    if (!buffer) return;
    ByteReader r(buffer, record.section_size());
    uint16_t style = r.u16At(16);
    uint8_t high = 0, low = 0;
    r.u8At(18, high);
    r.u8At(19, low);
    if (style == 0 || style == kStyleHL) {
        _debug_format = HL_32BIT;
        _debug_version = static_cast<uint16_t>(high * 256 + low);
    } else if (style == kStyleCV) {
        _debug_format = MS_32BIT;
        _debug_version = 0x3430;
    }
    std::string name;
    unsigned used = 0;
    if (r.holds(20, 1)) {
        // HL_32BIT versions above 5 use the long length form for the name.
        if (_debug_format == HL_32BIT && _debug_version > 5)
            used = get_lp14_string(buffer + 20, r.size() - 20, name);
        else
            used = get_lp1_string(buffer + 20, r.size() - 20, name);
    }
    if (!used) return;
    _name = name;
    _base_name_built = false;
    // An empty name leaves the unit without subsections from this record.
    if (name.empty()) return;
    uint16_t count = r.u16At(14);
    if (count == 0) count = 1;
    unsigned made = 0;
    add_subsection(sections, r.u16At(0), r.u32At(2), r.u32At(6), made + 1);
    made = _subsections.num_items();
    uint64_t at = 20 + uint64_t{used};
    for (unsigned k = 1; k < count && r.holds(at, 10); ++k, at += 10) {
        add_subsection(sections, r.u16At(at), r.u32At(at + 2), r.u32At(at + 6), made + 1);
        made = _subsections.num_items();
    }
}

// The layout is: entry count at 4, style at 6, then count entries of 12 bytes from 8, holding the
// segment, the offset at +4 and the size at +8, with the name after them. With 2 entries the name
// starts at 32.
void PE_Compiled_Unit::read_sstModule_NB09(File_Debug_Section& record, const List<const RDR_Section*>& sections,
                                           uint16_t debug_version) {
    const auto* buffer = reinterpret_cast<const unsigned char*>(record.get_section_buffer());
    if (!buffer) return;
    ByteReader r(buffer, record.section_size());
    uint16_t style = r.u16At(6);
    if (style == 0 || style == kStyleCV) {
        _debug_format = MS_32BIT;
        _debug_version = debug_version;
    } else if (style == kStyleHL) {
        _debug_format = HL_32BIT;
        // HL style leaves version 0, while CV or zero style takes the version passed in.
        _debug_version = 0;
    }
    uint16_t count = r.u16At(4);
    if (count == 0) count = 1;
    uint64_t name_at = 8 + 12ull * count;
    std::string name;
    unsigned used = r.holds(name_at, 1) ? get_lp1_string(buffer + name_at, r.size() - name_at, name) : 0;
    if (!used) return;
    _name = name;
    _base_name_built = false;
    // Numbers here follow the entry index, so an entry whose segment has no section leaves a gap
    // in the names, unlike the NB00 and NB04 readers.
    for (unsigned k = 0; k < count; ++k) {
        uint64_t at = 8 + 12ull * k;
        add_subsection(sections, r.u16At(at), r.u32At(at + 4), r.u32At(at + 8), k + 1);
    }
}
