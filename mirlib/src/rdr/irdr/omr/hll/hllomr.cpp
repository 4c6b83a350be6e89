// The HLL reader object, its decoders and names, and its factory.
#include "rdr/irdr/omr/hll/hllomr.hpp"

#include <cstring>
#include <new>
#include <span>

#include "mirlib/cul_demangler.hpp"
#include "mirlib/cul_utf.hpp"
#include "mirlib/omr_reader_factory.hpp"
#include "mirlib/pe_executable_module_reader.hpp"
#include "mirlib/rdr_debug_section.hpp"
#include "mirlib/rdr_executable_module_reader.hpp"
#include "mirlib/rdr_module.hpp"
#include "rdr/irdr/omr/omr_sections.hpp"

namespace {

// Every unit that is not in the CodeView format gets this reader.
OMR_Reader_Registration hll_registration(OMR_Format::HLL,
                                         [](const OMR_Reader_Arguments& a) -> RDR_Object_Module_Reader* {
                                             return new HLL_Object_Module_Reader(
                                                 a.module, const_cast<PE_Compiled_Unit&>(a.unit), a.version, a.symbols,
                                                 a.types, a.lines, a.publics,
                                                 const_cast<RDR_Compiled_Unit*>(a.companion), a.demanglers, 0);
                                         });

}  // namespace

// Either borrows the companion unit's type table or builds one of its own, so at most one of
// _debug_type_table and _alternate_debug_type_table is set.
HLL_Object_Module_Reader::HLL_Object_Module_Reader(const RDR_Module& module, RDR_Compiled_Unit& unit,
                                                   unsigned short version, RDR_Debug_Section* symbols,
                                                   RDR_Debug_Section* types, RDR_Debug_Section* lines,
                                                   RDR_Debug_Section* publics, RDR_Compiled_Unit* types_unit,
                                                   const List<const CUL_Demangler*>* demanglers,
                                                   unsigned short exe_signature)
    : RDR_Object_Module_Reader(demanglers),
      _module(module),
      _compiled_unit(unit),
      _debug_version(version),
      _symbol_section(symbols),
      _type_section(types),
      _line_number_section(lines),
      _pub_section(publics),
      _exe_signature(exe_signature) {
    // A companion unit counts only when it already has a reader. The table borrowed from that
    // reader goes into the alternate slot, and _debug_type_table stays null, so the destructor
    // deletes only a table built here.
    RDR_Object_Module_Reader* other = types_unit ? types_unit->object_module_reader() : nullptr;
    if (other)
        _alternate_debug_type_table = other->debug_type_table();
    else
        _debug_type_table = new Debug_Type_Table(*this);
}

// Frees what the lazy builders allocated, each list holding sole pointers to its items.
HLL_Object_Module_Reader::~HLL_Object_Module_Reader() {
    for (unsigned i = 0; i < _name_buffers.num_items(); ++i) delete[] _name_buffers[i];
    if (_first_symbol_entry) _first_symbol_entry->delete_tree();
    for (unsigned i = 0; i < _source_files.num_items(); ++i) delete _source_files[i];
    for (unsigned i = 0; i < _file_inclusions.num_items(); ++i) delete _file_inclusions[i];
    // _source_lines points into these arrays, so the lines are freed here by array and never one
    // by one through that list.
    for (unsigned i = 0; i < _source_line_buffers.num_items(); ++i) delete[] _source_line_buffers[i];
    delete _debug_type_table;
    delete[] _type_map;
    for (unsigned i = 0; i < _public_symbols.num_items(); ++i) delete _public_symbols[i];
    // The base deletes the function entries.
}

const List<const RDR_Subsection*>& HLL_Object_Module_Reader::subsections() const {
    return _compiled_unit.subsections();
}

// ---- decoders
//
// A cursor that has failed stays failed for every decoder: the reads after a
// failed field of a record take nothing more (and name nothing).

HLL_Object_Module_Reader::Reader HLL_Object_Module_Reader::record_at(const uint8_t* data, uint32_t start,
                                                                     uint32_t end) {
    // The reader spans data[0, end), so its positions stay offsets in the section while reads stop
    // at the record's end.
    Reader c(data, end);
    c.seek(start);
    return c;
}

bool HLL_Object_Module_Reader::read_text(Reader& c, uint32_t length, std::string& out) {
    std::span<const uint8_t> text;
    // A cursor that failed earlier makes this fail too, without reading, so one short field ends
    // every later read of the record.
    if (c.failed() || !c.readSpan(length, text)) return c.fail();
    out.assign(reinterpret_cast<const char*>(text.data()), text.size());
    return true;
}

// On a failed cursor these return 0 and take no bytes; a short read is left to the reader's own
// u8, u16 or u32 to fail the cursor.
uint32_t HLL_Object_Module_Reader::scan_byte(Reader& c) { return c.ok() ? c.u8() : 0; }

uint32_t HLL_Object_Module_Reader::scan_word(Reader& c) { return c.ok() ? c.u16() : 0; }

uint32_t HLL_Object_Module_Reader::scan_dword(Reader& c) { return c.ok() ? c.u32() : 0; }

namespace {

// n bytes, most significant first (the encoded forms of the format).
uint32_t scan_big_endian(HLL_Object_Module_Reader::Reader& c, unsigned n) {
    std::span<const uint8_t> bytes;
    if (c.failed() || !c.readSpan(n, bytes)) return 0;
    uint32_t v = 0;
    // Bytes accumulate most significant first: 0x81 0x23 gives 0x8123.
    for (uint8_t b : bytes) v = (v << 8) | b;
    return v;
}

// The first byte of an encoded form, not taken; false (the cursor failed) at the end.
bool lead_byte(HLL_Object_Module_Reader::Reader& c, uint8_t& first) {
    if (c.failed() || !c.peekU8(first)) return c.fail();
    return true;
}

}  // namespace

// The lead byte is only peeked. With its high bit clear it is the whole value (0 to 127): 0x05
// gives 5. Otherwise two bytes are read and the flag bit masked off: 0x81 0x23 gives 0x0123, that
// is 291.
uint32_t HLL_Object_Module_Reader::scan_1_2_encoded(Reader& c) {
    uint8_t first;
    if (!lead_byte(c, first)) return 0;
    if (!(first & 0x80)) return c.u8();
    return scan_big_endian(c, 2) & 0x7FFF;
}

// As the 1-or-2 form, but the long form is four bytes: 0x80 0x00 0x01 0x00 gives 256.
uint32_t HLL_Object_Module_Reader::scan_1_4_encoded(Reader& c) {
    uint8_t first;
    if (!lead_byte(c, first)) return 0;
    if (!(first & 0x80)) return c.u8();
    return scan_big_endian(c, 4) & 0x7FFFFFFF;
}

// With the high bit clear the two bytes are the value as they stand: 0x01 0x02 gives 258, at most
// 0x7FFF. A set bit means four bytes with that bit masked off.
uint32_t HLL_Object_Module_Reader::scan_2_4_encoded(Reader& c) {
    uint8_t first;
    if (!lead_byte(c, first)) return 0;
    if (!(first & 0x80)) return scan_big_endian(c, 2);
    return scan_big_endian(c, 4) & 0x7FFFFFFF;
}

// Level 6 reads a 2-or-4 encoded index, level 5 a dword, and every other level a word.
uint32_t HLL_Object_Module_Reader::scan_type_index(Reader& c) const {
    if (_debug_version == 6) return scan_2_4_encoded(c);
    if (_debug_version == 5) return scan_dword(c);
    return scan_word(c);
}

// Level 3 has one-byte lengths and levels 4 and 5 1-or-2 encoded ones. Every other level, 6
// included, falls to the 1-or-4 form.
uint32_t HLL_Object_Module_Reader::get_sym_rec_len(Reader& c) const {
    if (_debug_version == 3) return scan_byte(c);
    if (_debug_version == 4 || _debug_version == 5) return scan_1_2_encoded(c);
    return scan_1_4_encoded(c);
}

// ---- names

char* HLL_Object_Module_Reader::allocate_name_buffer(size_t size) const {
    // Allocation failure gives null, which get_name turns into status 1 and keep_name into the
    // shared empty string.
    char* buffer = new (std::nothrow) char[size];
    if (!buffer) return nullptr;
    // Room grows by at least 128 entries and at least doubles, so that n
    // names cost n copies of the list, not n * n / 128.
    if (_name_buffers.num_items() == _name_buffers.capacity())
        _name_buffers.extend(_name_buffers.capacity() > 128 ? _name_buffers.capacity() : 128);
    _name_buffers.append(buffer);
    return buffer;
}

int HLL_Object_Module_Reader::get_name(Reader& c, int encoding, const char*& out) const {
    out = OMR_EMPTY_STRING;
    // Level 6 forces the 1-or-4 form whatever was asked. Below it, the FID variants fall back to
    // the FID form only at levels 1 and 2.
    if (_debug_version == 6)
        encoding = ENC_14BYTE;
    else if (encoding == ENC_ENC)
        encoding = ENC_12BYTE;
    else if (encoding == ENC_FID_ENC)
        encoding = _debug_version > 2 ? ENC_12BYTE : ENC_FID;
    else if (encoding == ENC_FID_1BYTE)
        encoding = _debug_version > 2 ? ENC_1BYTE : ENC_FID;
    // A cursor at its end counts as a failure (status 1), not as an empty name.
    if (c.failed() || c.atEnd()) return c.fail(), 1;
    uint32_t length;
    switch (encoding) {
        case ENC_14BYTE: length = scan_1_4_encoded(c); break;
        case ENC_12BYTE: length = scan_1_2_encoded(c); break;
        case ENC_1BYTE: length = scan_byte(c); break;
        default:
            // The FID form needs a 0x82 marker byte before a one-byte length. Without the marker
            // the call returns 1 with the marker byte already taken, and it leaves the cursor
            // unfailed.
            if (scan_byte(c) != 0x82) return 1;
            length = scan_byte(c);
            break;
    }
    if (c.failed()) return 1;
    // A zero length succeeds with out left at the shared empty string and no buffer allocated.
    if (length == 0) return 0;
    std::string text;
    if (!read_text(c, length, text)) return 1;
    // The length widens to size_t before the terminator's byte is added, so a length of UINT32_MAX
    // cannot wrap to 0.
    char* copy = allocate_name_buffer(size_t{length} + 1);
    if (!copy) return 1;
    std::memcpy(copy, text.data(), length);
    copy[length] = 0;
    if (_debug_version == 6) {
        // Names are UTF-8 here; one that does not convert keeps its bytes.
        if (CUL_UTF::UTF8_to_EA(text, 0) == 0) std::memcpy(copy, text.c_str(), text.size() + 1);
    }
    out = copy;
    return 0;
}

int HLL_Object_Module_Reader::get_name(Reader& c, int encoding, std::string& out) const {
    const char* text;
    int status = get_name(c, encoding, text);
    // text is always set by the call above, so a failed read leaves out empty.
    out = text;
    return status;
}

const char* HLL_Object_Module_Reader::keep_name(const std::string& text) const {
    if (text.empty()) return OMR_EMPTY_STRING;
    char* copy = allocate_name_buffer(text.size() + 1);
    if (!copy) return OMR_EMPTY_STRING;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The outputs stay at the shared empty string when there is no demangler, no input, or the
// demangler reports failure.
void HLL_Object_Module_Reader::demangle_name(const char* mangled, const char*& demangled, const char*& base) const {
    demangled = base = OMR_EMPTY_STRING;
    const CUL_Demangler* d = demangler();
    if (!d || !mangled) return;
    std::string full, plain;
    if (!d->demangle_name(0, mangled, full, plain)) return;
    demangled = keep_name(full);
    base = keep_name(plain);
}

void HLL_Object_Module_Reader::demangle_name(const char* mangled, const char*& demangled) const {
    demangled = OMR_EMPTY_STRING;
    const CUL_Demangler* d = demangler();
    if (!d || !mangled) return;
    std::string full, plain;
    if (d->demangle_name(0, mangled, full, plain)) demangled = keep_name(full);
}

void HLL_Object_Module_Reader::demangle_name(const std::string& mangled, std::string& demangled,
                                             std::string& base) const {
    if (const CUL_Demangler* d = demangler()) d->demangle_name(0, mangled, demangled, base);
}

void HLL_Object_Module_Reader::remove_leading_underscore(std::string& name) {
    if (!name.empty() && name[0] == '_') name.erase(0, 1);
}

// The call passes name as the base-name output, so name gets the base name and demangled the full
// demangled name. The mangled pointer is stored as given, without a copy.
void HLL_Object_Module_Reader::set_names(const char* mangled, EVLSTRING*& name, EVLSTRING*& demangled,
                                         EVLSTRING*& mangled_out) const {
    mangled_out = mangled;
    demangle_name(mangled, demangled, name);
}

void HLL_Object_Module_Reader::build_type_index(unsigned long index, TYPE_INDEX& out) const {
    out.Index = static_cast<TINDEX>(index);
    // Indexes below 512 carry a null Table and the rest this reader's debug_type_table(): 511
    // gives null, 512 the table.
    out.Table = index < 512 ? nullptr : debug_type_table();
}

// The three overloads differ only in the form of the section they hand back. Each asks the
// module's executable reader, and build_source_line_info reads status 0 as the address being
// found.
int HLL_Object_Module_Reader::find_base_offset(uint32_t address, const RDR_Section*& section, uint32_t& offset) const {
    return omr::find_base_offset(_module.executable_module_reader(), address, section, offset);
}

int HLL_Object_Module_Reader::find_base_offset(uint32_t address, uint32_t& section_id, uint32_t& offset) const {
    return omr::find_base_offset(_module.executable_module_reader(), address, section_id, offset);
}

int HLL_Object_Module_Reader::find_base_offset(uint32_t address, uint16_t& segment, uint32_t& offset) const {
    return omr::find_base_offset(_module.executable_module_reader(), address, segment, offset);
}
