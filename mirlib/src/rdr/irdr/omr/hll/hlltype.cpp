// The HLL type subsection: record framing, the sampled index of record
// offsets, and the builders of the normalised type entries.
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "mirlib/cul_demangler.hpp"
#include "mirlib/rdr_debug_section.hpp"
#include "rdr/irdr/omr/hll/hllomr.hpp"
#include "rdr/irdr/omr/omr_new_entry.hpp"

namespace {

// Number of slots in the sampled map of record offsets. When all slots fill, every other sample is
// dropped and the sampling step doubles, so the map never grows past this size.
constexpr uint32_t kMapEntries = 256;
// Qualified names of nested classes nest no deeper than this.
constexpr unsigned kMaxClassNesting = 64;

// Encodings for a type index, chosen by get_HLF_index_form. kFid reads a 2/4-encoded value under
// debug version 6; under any other version it reads a 0x83 byte and then a dword (version 5) or a
// word. The two unencoded forms read a fixed word or dword. Any other form value falls to the 2/4
// encoding.
enum Index_Form { kFid = 0, kUnencoded2 = 1, kUnencoded4 = 2, kEncoded24 = 3 };

}  // namespace

RDR_Debug_Type_Table* HLL_Object_Module_Reader::debug_type_table() const {
    // The primary table wins whenever it is set; the alternate table is only a fallback.
    return _debug_type_table ? _debug_type_table : _alternate_debug_type_table;
}

// With no primary table, the alternate table answers alone and nothing is built. Otherwise a miss
// in the primary table builds the entry from the type subsection. build_type_entry adds it to that
// table, so later lookups of the same index hit.
const RDR_Debug_Type* HLL_Object_Module_Reader::type_entry(unsigned long index) const {
    if (!_debug_type_table) return _alternate_debug_type_table ? _alternate_debug_type_table->get_type(index) : nullptr;
    if (const RDR_Debug_Type* t = _debug_type_table->lookup_type(index)) return t;
    return build_type_entry(index);
}

const void* HLL_Object_Module_Reader::get_type_entry(const TYPE_INDEX& index) const {
    // An index with no table is the empty index that a failed decode leaves behind.
    if (!index.Table) return nullptr;
    const RDR_Debug_Type* t = index.Table->get_type(index.Index);
    return t ? t->type_entry() : nullptr;
}

// ---- field decoders

bool HLL_Object_Module_Reader::get_HLF_index_form(Reader& c, TYPE_INDEX& out, int form) const {
    // Cleared first, so every false return leaves an empty index that get_type_entry turns into
    // null.
    out.Table = nullptr;
    out.Index = 0;
    // A cursor that has already failed, or has nothing left, ends the read through c.fail() with
    // out still empty.
    if (c.failed() || c.atEnd()) return c.fail();
    uint32_t v;
    switch (form) {
        case kFid:
            if (_debug_version == 6) {
                v = scan_2_4_encoded(c);
            } else {
                // The prefix byte is consumed even when it is wrong; any byte other than 0x83
                // answers false.
                if (scan_byte(c) != 0x83) return false;
                v = _debug_version == 5 ? scan_dword(c) : scan_word(c);
            }
            break;
        case kUnencoded2: v = scan_word(c); break;
        case kUnencoded4: v = scan_dword(c); break;
        default: v = scan_2_4_encoded(c); break;
    }
    // Reading past the end marks the cursor failed, so one check after the switch covers every
    // branch.
    if (c.failed()) return false;
    build_type_index(v, out);
    return true;
}

bool HLL_Object_Module_Reader::get_HLF_index(Reader& c, TYPE_INDEX& out) const {
    // Version 3 uses the FID form, so it reads 0x83 and then a word. Version 4 reads a bare word
    // and version 5 a bare dword. Every other version, including 1, 2 and 6, uses the 2/4
    // encoding.
    int form = _debug_version == 3   ? kFid
               : _debug_version == 4 ? kUnencoded2
               : _debug_version == 5 ? kUnencoded4
                                     : kEncoded24;
    return get_HLF_index_form(c, out, form);
}

bool HLL_Object_Module_Reader::get_HLF_index_fid(Reader& c, TYPE_INDEX& out) const {
    // Forces the FID form whatever the version. Under version 5 this means 0x83 followed by a
    // dword, unlike get_HLF_index, which reads a bare dword there.
    return get_HLF_index_form(c, out, kFid);
}

bool HLL_Object_Module_Reader::get_HLF_span(Reader& c, uint32_t& value, SIGN_TYPE& sign) {
    // Defaults that an unknown prefix or a short read leaves in place: value 0, sign 1.
    value = 0;
    sign = 1;
    // The prefix picks width and signedness. 0x8B, 0x85 and 0x86 are an unsigned byte, word and
    // dword. 0x88, 0x89 and 0x8A are signed and are widened with sign extension. For example, 0x88
    // 0xFE gives v = 0xFFFFFFFE with sign 0.
    uint32_t prefix = scan_byte(c);
    if (c.failed()) return false;
    uint32_t v;
    switch (prefix) {
        case 0x85: v = scan_word(c); break;
        case 0x86: v = scan_dword(c); break;
        case 0x8B: v = scan_byte(c); break;
        case 0x88: v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(scan_byte(c)))); break;
        case 0x89: v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(scan_word(c)))); break;
        case 0x8A: v = scan_dword(c); break;
        default: return false;
    }
    if (c.failed()) return false;
    value = v;
    // Sign 0 marks a negative value and can only come from the signed prefixes. An unsigned dword
    // of 0xFFFFFFFF keeps sign 1.
    if (prefix >= 0x88 && prefix <= 0x8A && static_cast<int32_t>(v) < 0) sign = 0;
    return true;
}

// ---- framing and the sampled index

// The record at offset at: a cursor over its body (code and fields), whose
// end is the record's end; false when it does not fit.
bool HLL_Object_Module_Reader::frame_type_record(const uint8_t* data, uint32_t size, uint32_t at,
                                                 Reader& record) const {
    // The header differs by version. Versions 1–2 skip a byte and then read a word length, needing
    // at least 6 bytes. Versions 3–5 read a word length, needing at least 5 bytes. Other versions
    // read a 2/4-encoded length.
    if (at >= size) return false;
    Reader c = record_at(data, at, size);
    uint32_t length;
    if (_debug_version >= 1 && _debug_version <= 2) {
        if (size - at < 6) return false;
        scan_byte(c);
        length = scan_word(c);
    } else if (_debug_version >= 3 && _debug_version <= 5) {
        if (size - at < 5) return false;
        length = scan_word(c);
    } else {
        length = scan_2_4_encoded(c);
    }
    // The length must fit in what is left of the subsection, so the body cursor never reaches past
    // size.
    if (c.failed() || length > c.remaining()) return false;
    const auto body = static_cast<uint32_t>(c.position());
    // The body runs from just after the header to body + length. find_type uses record.size() as
    // the offset of the following record.
    record = record_at(data, body, body + length);
    return true;
}

bool HLL_Object_Module_Reader::find_type(Reader& record, unsigned long index) const {
    // Indices below 512 are not records of this subsection; index 512 is the first record, so
    // index - 512 is a record's ordinal.
    if (index < 512) return false;
    unsigned long size_l = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(_type_section->get_section_buffer(size_l));
    if (!data) return false;
    // Clamped so that every offset fits the 32-bit cursor positions.
    uint32_t size = size_l > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size_l);
    if (!_type_map_built) {
        // Set before the allocation, so a failed allocation is not retried; every later call then
        // returns false at the _type_map check.
        _type_map_built = true;
        _type_map = new (std::nothrow) uint32_t[kMapEntries];
        if (!_type_map) return false;
        _type_scale = 1;
        uint32_t n = 0;
        Reader r;
        // Walks every record until framing fails. n counts records and only records on the current
        // sampling step are stored.
        for (uint32_t at = 0; frame_type_record(data, size, at, r); at = static_cast<uint32_t>(r.size()), ++n) {
            if (n % _type_scale) continue;
            if (_type_map_max == kMapEntries) {
                // Slot i takes old slot 2i, which held record 2i·old scale = i·new scale. For
                // example, at scale 1 the map fills at record 256. Records 0, 2, … 254 move to
                // slots 0–127, the scale becomes 2, and record 256 goes into slot 128.
                for (uint32_t i = 1; i < kMapEntries / 2; ++i) _type_map[i] = _type_map[size_t{2} * i];
                _type_map_max = kMapEntries / 2;
                _type_scale *= 2;
                if (n % _type_scale) continue;
            }
            _type_map[_type_map_max++] = at;
        }
    }
    if (!_type_map || !_type_scale) return false;
    // Jump to the nearest sample at or before the record, then step forward. For example, at scale
    // 4, index 530 is ordinal 18. Slot 4 holds record 16, and two more framings reach record 18.
    unsigned long k = (index - 512) / _type_scale;
    // An ordinal beyond the last sample lies past every sampled record.
    if (k >= _type_map_max) return false;
    uint32_t at = _type_map[k];
    for (unsigned long steps = (index - 512) - k * _type_scale;; --steps) {
        // A record that fails to frame on the way, for example one running past the subsection's
        // end, ends the search with false.
        if (!frame_type_record(data, size, at, record)) return false;
        if (steps == 0) return true;
        at = static_cast<uint32_t>(record.size());
    }
}

// ---- builders

const RDR_Debug_Type* HLL_Object_Module_Reader::build_type_entry(unsigned long index) const {
    // Needs the subsection and the primary table. A record with an empty body has no code byte and
    // builds nothing.
    if (!_type_section || index < 512 || !_debug_type_table) return nullptr;
    Reader c;
    if (!find_type(c, index) || c.atEnd()) return nullptr;
    uint8_t code = static_cast<uint8_t>(scan_byte(c));
    OMR_Debug_Type* type = build_type(code, c);
    if (!type) return nullptr;
    // Only a refused add deletes the new type here. On success the returned pointer is the one the
    // table now holds.
    if (!_debug_type_table->add_type(type, index)) {
        delete type;
        return nullptr;
    }
    auto* entry = static_cast<TYPE_ENTRY*>(type->type_entry());
    // Base classes and class-defs are adjusted only after being added to the table, because the
    // adjustments look up other entries by index.
    if (entry->NodeType == TN_NODE_BASECLASS) update_HLT_baseclass(*reinterpret_cast<TN_BASECLASS*>(entry));
    if (entry->NodeType == TN_NODE_CLASSDEF) update_HLT_class_def(*reinterpret_cast<TN_CLASSDEF*>(entry));
    return type;
}

// The builders of the type entries, one per record code: each decodes the
// record's fields (the cursor after the code) into the entry that build_type
// made for the row's node kind, and answers false for a field value that the
// record may not hold (a protection, kind or length out of range).
struct HLL_Type_Builders {
    using R = HLL_Object_Module_Reader;
    using Reader = R::Reader;
    using Build = bool (*)(const R&, uint8_t code, Reader& c, void* entry);
    // One row per record code: the node kind that omr::new_type allocates, and the builder that
    // fills that entry.
    struct Row {
        uint8_t code;
        uint32_t node;
        Build build;
    };

    static bool protection(Reader& c, PROTECTION_TYPE& out) {
        // The value is stored even when out of range. Only 0–2 are accepted.
        out = R::scan_byte(c);
        return out <= 2;
    }
    // The name as the mangled name, with the demangler's two results.
    static void names(const R& r, Reader& c, EVLSTRING*& mangled, EVLSTRING*& demangled, EVLSTRING*& name) {
        const char* text;
        // The mangled field receives the raw text, and demangle_name fills the other two.
        r.get_name(c, ENC_FID_ENC, text);
        mangled = text;
        r.demangle_name(text, demangled, name);
    }

    static bool class_type(const R& r, uint8_t, Reader& c, void* entry) {
        auto& t = *static_cast<TN_CLASS*>(entry);
        // Raw bit 0 is kept. Raw bit 1 (the object model) becomes 0x06 in the entry's flags, so
        // raw 0x03 gives 0x07. update_HLT_baseclass tests the 0x04 bit set here.
        uint32_t flags = R::scan_byte(c);
        bool object_model = flags & 0x02;
        t.Flags = (flags & 1) | (object_model ? 0x06 : 0);
        t.SizeOfClass = R::scan_dword(c);
        t.NumItems = static_cast<UBYTE2>(R::scan_word(c));
        r.get_HLF_index(c, t.ItemListIndex);
        r.get_name(c, ENC_FID_ENC, t.Name);
        const char* base;
        r.demangle_name(t.Name, t.DemangledName, base);
        // An empty demangled result falls back to the raw name, so DemangledName is never left
        // empty by the demangler.
        if (!*t.DemangledName) t.DemangledName = t.Name;
        t.XOMClassName = OMR_EMPTY_STRING;
        // The major and minor numbers and the class name are present only when raw bit 1 is set.
        if (object_model) {
            t.SizeOfZORClass = t.SizeOfClass;
            t.XOM_Major = static_cast<UBYTE2>(R::scan_word(c));
            t.XOM_Minor = static_cast<UBYTE2>(R::scan_word(c));
            r.get_name(c, ENC_FID_ENC, t.XOMClassName);
        }
        return true;
    }
    // The fields a base class and a data member share: the flags (those of
    // flag_mask), the access, the type and the offset in the class.
    template <class Entry>
    static bool place_in_class(const R& r, Reader& c, uint8_t flag_mask, Entry& t) {
        // Every field is read even when the protection is out of range, so the cursor still
        // reaches the record's end. Only the protection decides the result.
        t.Flags = R::scan_byte(c) & flag_mask;
        bool ok = protection(c, t.Protection);
        r.get_HLF_index(c, t.TypeIndex);
        R::get_HLF_span(c, t.Offset, t.OffsetSign);
        return ok;
    }
    static bool base_class(const R& r, uint8_t, Reader& c, void* entry) {
        // Base classes keep only flag bit 0. update_HLT_baseclass may later replace it with bit 1.
        return place_in_class(r, c, 0x01, *static_cast<TN_BASECLASS*>(entry));
    }
    static bool friend_type(const R& r, uint8_t, Reader& c, void* entry) {
        auto& t = *static_cast<TN_FRIEND*>(entry);
        // Only flag bit 0 is kept.
        t.Flags = R::scan_byte(c) & 1;
        r.get_HLF_index(c, t.TypeIndex);
        names(r, c, t.MangledName, t.DemangledName, t.Name);
        return true;
    }
    static bool class_def(const R& r, uint8_t, Reader& c, void* entry) {
        auto& t = *static_cast<TN_CLASSDEF*>(entry);
        // The leading byte is skipped.
        R::scan_byte(c);
        bool ok = protection(c, t.Protection);
        r.get_HLF_index(c, t.TypeIndex);
        // DefClassIndex is the enclosing class that update_HLT_class_def puts before "::".
        r.get_HLF_index(c, t.DefClassIndex);
        return ok;
    }
    static bool member_function(const R& r, uint8_t, Reader& c, void* entry) {
        auto& t = *static_cast<TN_MEMBERFUNCTION*>(entry);
        // Five flag bits are kept. Bit 0x10 says a virtual-function number follows the type index.
        t.Flags = R::scan_byte(c) & 0x1F;
        bool ok = protection(c, t.Protection);
        t.FunctionType = R::scan_byte(c);
        // FunctionType must be 0–2; the rest is still read.
        if (t.FunctionType > 2) ok = false;
        r.get_HLF_index(c, t.TypeIndex);
        if (t.Flags & 0x10) {
            uint32_t v;
            SIGN_TYPE sign;
            R::get_HLF_span(c, v, sign);
            // A negative number leaves VirtualNum as the entry already held it.
            if (sign) t.VirtualNum = v;
        }
        names(r, c, t.MangledName, t.DemangledName, t.Name);
        // Falls back to the mangled name, unlike class_type, which falls back to the raw name
        // field.
        if (!*t.DemangledName) t.DemangledName = t.MangledName;
        return ok;
    }
    static bool class_member(const R& r, uint8_t, Reader& c, void* entry) {
        auto& t = *static_cast<TN_CLASSMEMBER*>(entry);
        // Data members keep six flag bits (0x3F), where base classes keep one.
        bool ok = place_in_class(r, c, 0x3F, t);
        r.get_name(c, ENC_FID_ENC, t.SSName);
        r.get_name(c, ENC_FID_ENC, t.Name);
        return ok;
    }
    static bool reference(const R& r, uint8_t, Reader& c, void* entry) {
        // The leading byte is skipped.
        R::scan_byte(c);
        r.get_HLF_index(c, static_cast<TN_REFERENCE*>(entry)->TypeIndex);
        return true;
    }
    static bool member_pointer(const R& r, uint8_t, Reader& c, void* entry) {
        auto& t = *static_cast<TN_MEMBERPOINTER*>(entry);
        // Four flag bits are kept.
        t.Flags = R::scan_byte(c) & 0x0F;
        r.get_HLF_index(c, t.ChildTypeIndex);
        r.get_HLF_index(c, t.ClassTypeIndex);
        r.get_HLF_index(c, t.RepTypeIndex);
        return true;
    }
    static bool scalar(const R& r, uint8_t, Reader& c, void* entry) {
        auto& t = *static_cast<TN_SCALAR*>(entry);
        t.Flags = R::scan_byte(c) & 0x0F;
        r.get_HLF_index(c, t.TypeIndex);
        t.Precision = static_cast<UBYTE1>(R::scan_byte(c));
        // The byte is stored with a bias of 0x80: raw 0x82 gives 2 and raw 0x7E gives −2.
        t.ScaleFactor = static_cast<BYTE1>(static_cast<int>(R::scan_byte(c)) - 0x80);
        return true;
    }
    static bool set(const R& r, uint8_t, Reader& c, void* entry) {
        auto& t = *static_cast<TN_SET*>(entry);
        // The leading byte is skipped.
        R::scan_byte(c);
        r.get_HLF_index(c, t.TypeIndex);
        r.get_name(c, ENC_FID_1BYTE, t.Name);
        return true;
    }
    static bool user_def(const R& r, uint8_t, Reader& c, void* entry) {
        auto& t = *static_cast<TN_USERDEF*>(entry);
        R::scan_byte(c);
        // Read in the FID form whatever the debug version.
        r.get_HLF_index_fid(c, t.TypeIndex);
        r.get_name(c, ENC_FID, t.Name);
        return true;
    }
    static bool procedure(const R& r, uint8_t, Reader& c, void* entry) {  // 0x53, 0x54, 0x75
        // Codes 0x53, 0x54 and 0x75 share this layout; only the node kind from the row differs.
        auto& t = *static_cast<TN_PROCEDURE*>(entry);
        t.Flags = R::scan_byte(c) & 0x0F;
        t.ParmCount = static_cast<UBYTE2>(R::scan_word(c));
        t.MaxParmCount = static_cast<UBYTE2>(R::scan_word(c));
        r.get_HLF_index_fid(c, t.TypeIndex);
        r.get_HLF_index_fid(c, t.TypeListIndex);
        return true;
    }
    // Areas (0x55), character strings (0x60) and graphics (0x62) share their
    // layout: a kind, then a size for the sized kinds.
    static bool sized_kind(const R&, uint8_t code, Reader& c, void* entry) {
        auto& t = *static_cast<TN_AREA*>(entry);
        uint32_t kind = R::scan_byte(c);
        // Accepted kinds differ by code. Areas accept 0 or 2, character strings 0–4, and graphics
        // 0–2.
        bool known = code == 0x55 ? kind == 0 || kind == 2 : code == 0x60 ? kind <= 4 : kind <= 2;
        // Areas carry a size only for kind 0. The other two codes carry one for every kind except
        // 2. For example, 0x60 with kind 2 reads no size.
        bool sized = code == 0x55 ? kind == 0 : kind != 2;
        t.AreaType = kind;
        t.SizeSign = 1;
        // A failed size read leaves 0 from get_HLF_span, except for a graphic of kind 1, which
        // gets 0xFFFFFFFF.
        if (known && sized && !R::get_HLF_span(c, t.SizeOfArea, t.SizeSign) && code == 0x62 && kind == 1)
            t.SizeOfArea = 0xFFFFFFFF;
        return known;
    }
    static bool logical(const R&, uint8_t, Reader& c, void* entry) {
        uint32_t kind = R::scan_byte(c);
        // Kind 1 maps to 6 and kind 2 to 7. Every other kind maps to 8, but only kind 4 is
        // accepted.
        static_cast<TN_LOGICAL*>(entry)->LogicalType = kind == 1 ? 6 : kind == 2 ? 7 : 8;
        return kind == 1 || kind == 2 || kind == 4;
    }
    static bool stack(const R& r, uint8_t, Reader& c, void* entry) {
        auto& t = *static_cast<TN_STACK*>(entry);
        // The leading byte is skipped.
        R::scan_byte(c);
        t.SizeOfStack = R::scan_dword(c);
        r.get_name(c, ENC_FID_1BYTE, t.Name);
        return true;
    }
    static bool bit_string(const R&, uint8_t, Reader& c, void* entry) {
        auto& t = *static_cast<TN_BITSTRING*>(entry);
        t.Flags = R::scan_byte(c) & 0x1F;
        t.SizeSign = 1;
        // The offset byte and the size span are present only when flag bit 0x10 is clear. When it
        // is set, the size sign stays 1 and the offset is left untouched.
        if (!(t.Flags & 0x10)) {
            t.Offset = static_cast<UBYTE1>(R::scan_byte(c));
            R::get_HLF_span(c, t.SizeOfBitstring, t.SizeSign);
        }
        return true;
    }
    static bool picture(const R& r, uint8_t, Reader& c, void* entry) {
        auto& t = *static_cast<TN_PICTURE*>(entry);
        R::scan_byte(c);
        uint32_t length;
        SIGN_TYPE sign;
        std::string text;
        // The length must be non-negative and fit in the record before the text is read. On any
        // failure no buffer is taken.
        if (!R::get_HLF_span(c, length, sign) || !sign || length > c.remaining() || !R::read_text(c, length, text))
            return false;
        // The copy lives in the name buffers with a terminating zero. The size_t widening keeps
        // length + 1 from wrapping.
        char* copy = r.allocate_name_buffer(size_t{length} + 1);
        if (!copy) return false;
        std::memcpy(copy, text.data(), length);
        copy[length] = 0;
        t.PictureStrLen = length;
        t.PictureString = copy;
        return true;
    }
    static bool code_label(const R&, uint8_t, Reader& c, void* entry) {  // 0x65, 0x72
        // Shared by 0x65 (entry) and 0x72 (code label); two flag bits are kept.
        static_cast<TN_CODELABEL*>(entry)->Flags = R::scan_byte(c) & 3;
        return true;
    }
    static bool file(const R&, uint8_t, Reader& c, void*) {
        // Only the flag byte is consumed; the entry stays as new_type made it.
        R::scan_byte(c);
        return true;
    }
    static bool subrange(const R& r, uint8_t, Reader& c, void* entry) {
        auto& t = *static_cast<TN_SUBRANGE*>(entry);
        R::scan_byte(c);
        r.get_HLF_index(c, t.TypeIndex);
        R::get_HLF_span(c, t.StartValue, t.StartValSign);
        // A missing or unreadable end value becomes 0xFFFFFFFF. A failed start value stays 0 with
        // sign 1.
        if (!R::get_HLF_span(c, t.EndValue, t.EndValSign)) t.EndValue = 0xFFFFFFFF;
        r.get_name(c, ENC_FID_1BYTE, t.Name);
        return true;
    }
    static bool array(const R& r, uint8_t, Reader& c, void* entry) {
        auto& t = *static_cast<TN_ARRAY*>(entry);
        uint32_t flags = R::scan_byte(c);
        // Raw bits 0–2 are kept and raw bit 3 moves to bit 4. For example, raw 0x0B gives 0x13.
        t.Flags = (flags & 7) | ((flags & 8) << 1);
        t.SizeOfArray = R::scan_dword(c);
        r.get_HLF_index_fid(c, t.BoundIndex);
        r.get_HLF_index_fid(c, t.TypeIndex);
        r.get_name(c, ENC_FID, t.Name);
        return true;
    }
    static bool structure(const R& r, uint8_t, Reader& c, void* entry) {
        auto& t = *static_cast<TN_STRUCTURE*>(entry);
        // Only flag bit 0 is kept.
        t.Flags = R::scan_byte(c) & 1;
        t.SizeOfStructure = R::scan_dword(c);
        t.NumFields = static_cast<UBYTE2>(R::scan_word(c));
        r.get_HLF_index_fid(c, t.TypeListIndex);
        r.get_HLF_index_fid(c, t.NameListIndex);
        r.get_name(c, ENC_FID, t.Name);
        return true;
    }
    static bool pointer(const R& r, uint8_t, Reader& c, void* entry) {
        auto& t = *static_cast<TN_POINTER*>(entry);
        // Two flag bits are kept.
        t.Flags = R::scan_byte(c) & 3;
        r.get_HLF_index_fid(c, t.TypeIndex);
        r.get_name(c, ENC_FID, t.Name);
        return true;
    }
    static bool enumeration(const R& r, uint8_t, Reader& c, void* entry) {
        auto& t = *static_cast<TN_ENUM*>(entry);
        // The leading byte is skipped.
        R::scan_byte(c);
        r.get_HLF_index_fid(c, t.TypeIndex);
        r.get_HLF_index_fid(c, t.NameAtIndex);
        R::get_HLF_span(c, t.StartIndex, t.StartNdxSign);
        R::get_HLF_span(c, t.EndIndex, t.EndNdxSign);
        r.get_name(c, ENC_FID, t.Name);
        return true;
    }
    static bool using_declaration(const R& r, uint8_t, Reader& c, void* entry) {
        auto& t = *static_cast<TN_USING_DECLARATION*>(entry);
        // The leading byte is skipped.
        R::scan_byte(c);
        bool ok = protection(c, t.Protection);
        r.get_HLF_index(c, t.BaseClass);
        r.get_name(c, ENC_FID_ENC, t.Name);
        return ok;
    }

    // A list item in the name buffers, zero-filled; null when that memory is not there.
    template <class Item>
    static Item* new_item(const R& r) {
        // Placed in the name buffers rather than on the heap, so an item must not be deleted.
        void* memory = r.allocate_name_buffer(sizeof(Item));
        return memory ? new (memory) Item{} : nullptr;
    }
    // One item of a list of the kind.
    static void* list_item(const R& r, uint32_t kind, Reader& c) {
        // Kind 1 items are type indices in the FID form. Kinds 2 and 3 are a name and a span. The
        // only other kind that reaches this point is 4, whose items are two flag bits and a type
        // index.
        if (kind == 1) {
            auto* i = new_item<TN_TYPELIST>(r);
            if (i) r.get_HLF_index_fid(c, i->TypeIndex);
            return i;
        }
        if (kind == 2 || kind == 3) {
            // A name and a value; the name and index items share their layout.
            auto* i = new_item<TN_NAMELIST>(r);
            if (!i) return nullptr;
            r.get_name(c, ENC_FID, i->Name);
            R::get_HLF_span(c, i->Offset, i->OffsetSign);
            return i;
        }
        auto* i = new_item<TN_PARMLIST>(r);
        if (!i) return nullptr;
        i->Flags = R::scan_byte(c) & 3;
        r.get_HLF_index_fid(c, i->TypeIndex);
        return i;
    }
    static bool list(const R& r, uint8_t, Reader& c, void* entry) {
        auto& t = *static_cast<TN_LIST*>(entry);
        uint32_t kind = R::scan_byte(c);
        // Slot 0 only pads the table, so the record's kind 1–4 indexes it directly.
        static const LIST_TYPE kinds[] = {0, TN_LIST_TYPES, TN_LIST_NAMES, TN_LIST_INDICES, TN_LIST_PARAMETERS};
        if (kind < 1 || kind > 4) return false;
        t.ListType = kinds[kind];
        // Items are linked through their last field (Next), each appended in order.
        void** link = &t.Next;
        while (c.ok() && !c.atEnd()) {
            // An item the name buffers cannot hold rejects the whole list.
            void* item = list_item(r, kind, c);
            if (!item) return false;
            *link = item;
            // Each kind links through the Next of its own item type.
            link = kind == 1   ? reinterpret_cast<void**>(&static_cast<TN_TYPELIST*>(item)->Next)
                   : kind == 4 ? reinterpret_cast<void**>(&static_cast<TN_PARMLIST*>(item)->Next)
                               : reinterpret_cast<void**>(&static_cast<TN_NAMELIST*>(item)->Next);
        }
        return true;
    }

    // The records that make a type; 0x59 (macros) and every code not listed make none.
    static const Row* row_of(uint8_t code) {
        // Searched linearly, first match wins. A code that appears in no row gets no type.
        static const Row rows[] = {
            {0x40, TN_NODE_CLASS, class_type},
            {0x41, TN_NODE_BASECLASS, base_class},
            {0x42, TN_NODE_FRIEND, friend_type},
            {0x43, TN_NODE_CLASSDEF, class_def},
            {0x45, TN_NODE_MEMBERFUNCTION, member_function},
            {0x46, TN_NODE_CLASSMEMBER, class_member},
            {0x48, TN_NODE_REFERENCE, reference},
            {0x49, TN_NODE_MEMBERPOINTER, member_pointer},
            {0x51, TN_NODE_SCALAR, scalar},
            {0x52, TN_NODE_SET, set},
            {0x53, TN_NODE_PROCEDURE, procedure},
            {0x54, TN_NODE_PROCEDURE_2, procedure},
            {0x55, TN_NODE_AREA, sized_kind},
            {0x56, TN_NODE_LOGICAL, logical},
            {0x57, TN_NODE_STACK, stack},
            {0x5C, TN_NODE_BITSTRING, bit_string},
            {0x5D, TN_NODE_USERDEF, user_def},
            {0x60, TN_NODE_CHARSTRING, sized_kind},
            {0x61, TN_NODE_PICTURE, picture},
            {0x62, TN_NODE_GRAPHIC, sized_kind},
            {0x65, TN_NODE_ENTRY, code_label},
            {0x67, TN_NODE_FILE, file},
            {0x6F, TN_NODE_SUBRANGE, subrange},
            {0x72, TN_NODE_CODELABEL, code_label},
            {0x75, TN_NODE_PROCEDURE_3, procedure},
            {0x78, TN_NODE_ARRAY, array},
            {0x79, TN_NODE_STRUCTURE, structure},
            {0x7A, TN_NODE_POINTER, pointer},
            {0x7B, TN_NODE_ENUM, enumeration},
            {0x7C, TN_NODE_USING_DECLARATION, using_declaration},
            {0x7F, TN_NODE_LIST, list},
        };
        for (const Row& row : rows)
            if (row.code == code) return &row;
        return nullptr;
    }
};

OMR_Debug_Type* HLL_Object_Module_Reader::build_type(uint8_t code, Reader& c) const {
    const HLL_Type_Builders::Row* row = HLL_Type_Builders::row_of(code);
    // Codes without a row, including 0x59, give null before anything is allocated.
    if (!row) return nullptr;
    OMR_Debug_Type* type = omr::new_type(row->node);
    if (!type) return nullptr;
    // The builder fills the entry in place. A rejected field, or a cursor for which complete() is
    // false, deletes the whole type so no partial entry reaches the table.
    if (!row->build(*this, code, c, type->type_entry()) || !c.complete()) {
        delete type;
        return nullptr;
    }
    return type;
}

// A base class of an object-model class is marked as such: the walk follows
// class-defs and typedefs, each index once (a cycle is a missing entry).
void HLL_Object_Module_Reader::update_HLT_baseclass(TN_BASECLASS& entry) const {
    // Each index is visited once, so a typedef or class-def loop ends the walk instead of
    // repeating. An index without a table also ends it.
    std::unordered_set<uint32_t> seen;
    TYPE_INDEX index = entry.TypeIndex;
    while (index.Table && seen.insert(index.Index).second) {
        const auto* t = static_cast<const TYPE_ENTRY*>(get_type_entry(index));
        if (!t) return;
        // Class-defs and typedefs are followed to their target. The first entry of any other kind
        // ends the walk.
        if (t->NodeType == TN_NODE_CLASSDEF) {
            index = reinterpret_cast<const TN_CLASSDEF*>(t)->TypeIndex;
        } else if (t->NodeType == TN_NODE_USERDEF) {
            index = reinterpret_cast<const TN_USERDEF*>(t)->TypeIndex;
        } else {
            // Only a class whose flags carry 0x04 (the object model, from class_type) changes the
            // base: flag bit 0 is cleared and bit 1 set, so flags 0x01 become 0x02.
            if (t->NodeType == TN_NODE_CLASS && (reinterpret_cast<const TN_CLASS*>(t)->Flags & 0x04))
                entry.Flags = (entry.Flags & ~1u) | 2u;
            return;
        }
    }
}

void HLL_Object_Module_Reader::update_HLT_class_def(TN_CLASSDEF& entry) const {
    // Already named, or being named further up the current call chain.
    if (entry.pQualifiedName) return;
    // Beyond this depth the class-def stays unnamed.
    if (_class_name_depth >= kMaxClassNesting) return;
    // Marked while it is named: a class-def reached again on the way is a cycle.
    entry.pQualifiedName = nullptr;
    ++_class_name_depth;
    static const char kBeingNamed[] = "";
    // While the sentinel is set, a nested get_name_for_class that reaches this entry sees an empty
    // name and answers null. A cycle therefore ends without a name instead of recursing.
    entry.pQualifiedName = kBeingNamed;
    const char* outer = get_name_for_class(entry.DefClassIndex);
    // The inner name is looked up only once the outer one is found.
    const char* inner = outer ? get_name_for_class(entry.TypeIndex) : nullptr;
    // The sentinel is removed on every path, so a failed attempt can be retried later.
    entry.pQualifiedName = nullptr;
    --_class_name_depth;
    if (!outer || !inner || !*outer || !*inner) return;
    // For example, outer "A" and inner "B" give "A::B", kept by keep_name. Only a non-empty result
    // is stored.
    const char* name = keep_name(std::string(outer) + "::" + inner);
    if (*name) entry.pQualifiedName = name;
}

const char* HLL_Object_Module_Reader::get_name_for_class(const TYPE_INDEX& index) const {
    // Classes answer with their demangled name and class-defs with their qualified name. Every
    // other kind, or an empty name, gives null.
    const auto* t = static_cast<const TYPE_ENTRY*>(get_type_entry(index));
    if (!t) return nullptr;
    if (t->NodeType == TN_NODE_CLASS) return reinterpret_cast<const TN_CLASS*>(t)->DemangledName;
    if (t->NodeType != TN_NODE_CLASSDEF) return nullptr;
    // The qualified name is cached in the entry itself, hence the write through a const lookup.
    auto* def = const_cast<TN_CLASSDEF*>(reinterpret_cast<const TN_CLASSDEF*>(t));
    if (!def->pQualifiedName) update_HLT_class_def(*def);
    return def->pQualifiedName && *def->pQualifiedName ? def->pQualifiedName : nullptr;
}
