// The HLL type subsection: record framing, the sampled index of record
// offsets, and the builders of the normalised type entries.
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "mirlib/cul_demangler.hpp"
#include "mirlib/rdr_debug_section.hpp"
#include "rdr/irdr/omr/hll/hllomr.hpp"

namespace {

constexpr uint32_t kMapEntries = 256;
// Qualified names of nested classes nest no deeper than this.
constexpr unsigned kMaxClassNesting = 64;

enum Index_Form { kFid = 0, kUnencoded2 = 1, kUnencoded4 = 2, kEncoded24 = 3 };

}  // namespace

RDR_Debug_Type_Table* HLL_Object_Module_Reader::debug_type_table() const {
    return _debug_type_table ? _debug_type_table : _alternate_debug_type_table;
}

const RDR_Debug_Type* HLL_Object_Module_Reader::type_entry(unsigned long index) const {
    if (!_debug_type_table) return _alternate_debug_type_table ? _alternate_debug_type_table->get_type(index) : nullptr;
    if (const RDR_Debug_Type* t = _debug_type_table->lookup_type(index)) return t;
    return build_type_entry(index);
}

const void* HLL_Object_Module_Reader::get_type_entry(const TYPE_INDEX& index) const {
    if (!index.Table) return nullptr;
    const RDR_Debug_Type* t = index.Table->get_type(index.Index);
    return t ? t->type_entry() : nullptr;
}

// ---- field decoders

bool HLL_Object_Module_Reader::get_HLF_index_form(HLL_Cursor& c, TYPE_INDEX& out, int form) const {
    out.Table = nullptr;
    out.Index = 0;
    if (c.pos >= c.end) {
        c.take(1);
        return false;
    }
    uint32_t v;
    switch (form) {
    case kFid:
        if (_debug_version == 6) {
            v = scan_2_4_encoded(c);
        } else {
            if (scan_byte(c) != 0x83) return false;
            v = _debug_version == 5 ? scan_dword(c) : scan_word(c);
        }
        break;
    case kUnencoded2: v = scan_word(c); break;
    case kUnencoded4: v = scan_dword(c); break;
    default: v = scan_2_4_encoded(c); break;
    }
    if (c.overrun()) return false;
    build_type_index(v, out);
    return true;
}

bool HLL_Object_Module_Reader::get_HLF_index(HLL_Cursor& c, TYPE_INDEX& out) const {
    int form = _debug_version == 3 ? kFid : _debug_version == 4 ? kUnencoded2 : _debug_version == 5 ? kUnencoded4
                                                                                                   : kEncoded24;
    return get_HLF_index_form(c, out, form);
}

bool HLL_Object_Module_Reader::get_HLF_index_fid(HLL_Cursor& c, TYPE_INDEX& out) const {
    return get_HLF_index_form(c, out, kFid);
}

bool HLL_Object_Module_Reader::get_HLF_span(HLL_Cursor& c, uint32_t& value, SIGN_TYPE& sign) {
    value = 0;
    sign = 1;
    uint32_t prefix = scan_byte(c);
    if (c.overrun()) return false;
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
    if (c.overrun()) return false;
    value = v;
    if (prefix >= 0x88 && prefix <= 0x8A && static_cast<int32_t>(v) < 0) sign = 0;
    return true;
}

// ---- framing and the sampled index

// The record at offset at: its body (code and fields); false when it does not fit.
bool HLL_Object_Module_Reader::frame_type_record(const uint8_t* data, uint32_t size, uint32_t at,
                                                 HLL_Cursor& record) const {
    if (at >= size) return false;
    HLL_Cursor c{data, at, size};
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
    if (c.overrun() || length > c.left()) return false;
    record = HLL_Cursor{data, c.pos, c.pos + length};
    return true;
}

bool HLL_Object_Module_Reader::find_type(HLL_Cursor& record, unsigned long index) const {
    if (index < 512) return false;
    unsigned long size_l = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(_type_section->get_section_buffer(size_l));
    if (!data) return false;
    uint32_t size = size_l > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size_l);
    if (!_type_map_built) {
        _type_map_built = true;
        _type_map = new (std::nothrow) uint32_t[kMapEntries];
        if (!_type_map) return false;
        _type_scale = 1;
        uint32_t n = 0;
        HLL_Cursor r;
        for (uint32_t at = 0; frame_type_record(data, size, at, r); at = r.end, ++n) {
            if (n % _type_scale) continue;
            if (_type_map_max == kMapEntries) {
                for (uint32_t i = 1; i < kMapEntries / 2; ++i) _type_map[i] = _type_map[2 * i];
                _type_map_max = kMapEntries / 2;
                _type_scale *= 2;
                if (n % _type_scale) continue;
            }
            _type_map[_type_map_max++] = at;
        }
    }
    if (!_type_map || !_type_scale) return false;
    unsigned long k = (index - 512) / _type_scale;
    if (k >= _type_map_max) return false;
    uint32_t at = _type_map[k];
    for (unsigned long steps = (index - 512) - k * _type_scale;; --steps) {
        if (!frame_type_record(data, size, at, record)) return false;
        if (steps == 0) return true;
        at = record.end;
    }
}

// ---- builders

const RDR_Debug_Type* HLL_Object_Module_Reader::build_type_entry(unsigned long index) const {
    if (!_type_section || index < 512 || !_debug_type_table) return nullptr;
    HLL_Cursor c;
    if (!find_type(c, index) || c.at_end()) return nullptr;
    uint8_t code = static_cast<uint8_t>(scan_byte(c));
    OMR_Debug_Type* type = build_type(code, c);
    if (!type) return nullptr;
    if (!_debug_type_table->add_type(type, index)) {
        delete type;
        return nullptr;
    }
    auto* entry = static_cast<TYPE_ENTRY*>(type->type_entry());
    if (entry->NodeType == TN_NODE_BASECLASS) update_HLT_baseclass(*reinterpret_cast<TN_BASECLASS*>(entry));
    if (entry->NodeType == TN_NODE_CLASSDEF) update_HLT_class_def(*reinterpret_cast<TN_CLASSDEF*>(entry));
    return type;
}

OMR_Debug_Type* HLL_Object_Module_Reader::build_type(uint8_t code, HLL_Cursor& c) const {
    OMR_Debug_Type* type = nullptr;
    auto make = [&](size_t size, uint32_t node) -> void* {
        type = new OMR_Debug_Type(static_cast<unsigned>(size));
        auto* e = static_cast<TYPE_ENTRY*>(type->type_entry());
        if (e) e->NodeType = node;
        return e;
    };
    auto names = [&](const char* mangled, EVLSTRING*& m, EVLSTRING*& d, EVLSTRING*& n) {
        m = mangled;
        demangle_name(mangled, d, n);
    };
    bool ok = true;
    auto protection = [&](PROTECTION_TYPE& p) {
        uint32_t v = scan_byte(c);
        if (v > 2) ok = false;
        p = v;
    };
    void* e = nullptr;
    switch (code) {
    case 0x40: {
        auto* t = static_cast<TN_CLASS*>(e = make(sizeof(TN_CLASS), TN_NODE_CLASS));
        if (!t) break;
        uint32_t flags = scan_byte(c);
        bool object_model = flags & 0x02;
        t->Flags = (flags & 1) | (object_model ? 0x06 : 0);
        t->SizeOfClass = scan_dword(c);
        t->NumItems = static_cast<UBYTE2>(scan_word(c));
        get_HLF_index(c, t->ItemListIndex);
        get_name(c, ENC_FID_ENC, t->Name);
        const char* base;
        demangle_name(t->Name, t->DemangledName, base);
        if (!*t->DemangledName) t->DemangledName = t->Name;
        t->XOMClassName = OMR_EMPTY_STRING;
        if (object_model) {
            t->SizeOfZORClass = t->SizeOfClass;
            t->XOM_Major = static_cast<UBYTE2>(scan_word(c));
            t->XOM_Minor = static_cast<UBYTE2>(scan_word(c));
            get_name(c, ENC_FID_ENC, t->XOMClassName);
        }
        break;
    }
    case 0x41: {
        auto* t = static_cast<TN_BASECLASS*>(e = make(sizeof(TN_BASECLASS), TN_NODE_BASECLASS));
        if (!t) break;
        t->Flags = scan_byte(c) & 1;
        protection(t->Protection);
        get_HLF_index(c, t->TypeIndex);
        get_HLF_span(c, t->Offset, t->OffsetSign);
        break;
    }
    case 0x42: {
        auto* t = static_cast<TN_FRIEND*>(e = make(sizeof(TN_FRIEND), TN_NODE_FRIEND));
        if (!t) break;
        t->Flags = scan_byte(c) & 1;
        get_HLF_index(c, t->TypeIndex);
        const char* name;
        get_name(c, ENC_FID_ENC, name);
        names(name, t->MangledName, t->DemangledName, t->Name);
        break;
    }
    case 0x43: {
        auto* t = static_cast<TN_CLASSDEF*>(e = make(sizeof(TN_CLASSDEF), TN_NODE_CLASSDEF));
        if (!t) break;
        scan_byte(c);
        protection(t->Protection);
        get_HLF_index(c, t->TypeIndex);
        get_HLF_index(c, t->DefClassIndex);
        break;
    }
    case 0x45: {
        auto* t = static_cast<TN_MEMBERFUNCTION*>(e = make(sizeof(TN_MEMBERFUNCTION), TN_NODE_MEMBERFUNCTION));
        if (!t) break;
        t->Flags = scan_byte(c) & 0x1F;
        protection(t->Protection);
        t->FunctionType = scan_byte(c);
        if (t->FunctionType > 2) ok = false;
        get_HLF_index(c, t->TypeIndex);
        if (t->Flags & 0x10) {
            uint32_t v;
            SIGN_TYPE sign;
            get_HLF_span(c, v, sign);
            if (sign) t->VirtualNum = v;
        }
        const char* name;
        get_name(c, ENC_FID_ENC, name);
        names(name, t->MangledName, t->DemangledName, t->Name);
        if (!*t->DemangledName) t->DemangledName = name;
        break;
    }
    case 0x46: {
        auto* t = static_cast<TN_CLASSMEMBER*>(e = make(sizeof(TN_CLASSMEMBER), TN_NODE_CLASSMEMBER));
        if (!t) break;
        t->Flags = scan_byte(c) & 0x3F;
        protection(t->Protection);
        get_HLF_index(c, t->TypeIndex);
        get_HLF_span(c, t->Offset, t->OffsetSign);
        get_name(c, ENC_FID_ENC, t->SSName);
        get_name(c, ENC_FID_ENC, t->Name);
        break;
    }
    case 0x48: {
        auto* t = static_cast<TN_REFERENCE*>(e = make(sizeof(TN_REFERENCE), TN_NODE_REFERENCE));
        if (!t) break;
        scan_byte(c);
        get_HLF_index(c, t->TypeIndex);
        break;
    }
    case 0x49: {
        auto* t = static_cast<TN_MEMBERPOINTER*>(e = make(sizeof(TN_MEMBERPOINTER), TN_NODE_MEMBERPOINTER));
        if (!t) break;
        t->Flags = scan_byte(c) & 0x0F;
        get_HLF_index(c, t->ChildTypeIndex);
        get_HLF_index(c, t->ClassTypeIndex);
        get_HLF_index(c, t->RepTypeIndex);
        break;
    }
    case 0x51: {
        auto* t = static_cast<TN_SCALAR*>(e = make(sizeof(TN_SCALAR), TN_NODE_SCALAR));
        if (!t) break;
        t->Flags = scan_byte(c) & 0x0F;
        get_HLF_index(c, t->TypeIndex);
        t->Precision = static_cast<UBYTE1>(scan_byte(c));
        t->ScaleFactor = static_cast<BYTE1>(static_cast<int>(scan_byte(c)) - 0x80);
        break;
    }
    case 0x52: case 0x5D: {
        // TN_SET and TN_USERDEF share their layout.
        auto* t = static_cast<TN_SET*>(e = make(sizeof(TN_SET), code == 0x52 ? TN_NODE_SET : TN_NODE_USERDEF));
        if (!t) break;
        scan_byte(c);
        if (code == 0x52)
            get_HLF_index(c, t->TypeIndex);
        else
            get_HLF_index_fid(c, t->TypeIndex);
        get_name(c, code == 0x52 ? ENC_FID_1BYTE : ENC_FID, t->Name);
        break;
    }
    case 0x53: case 0x54: case 0x75: {
        uint32_t node = code == 0x53 ? TN_NODE_PROCEDURE : code == 0x54 ? TN_NODE_PROCEDURE_2 : TN_NODE_PROCEDURE_3;
        auto* t = static_cast<TN_PROCEDURE*>(e = make(sizeof(TN_PROCEDURE), node));
        if (!t) break;
        t->Flags = scan_byte(c) & 0x0F;
        t->ParmCount = static_cast<UBYTE2>(scan_word(c));
        t->MaxParmCount = static_cast<UBYTE2>(scan_word(c));
        get_HLF_index_fid(c, t->TypeIndex);
        get_HLF_index_fid(c, t->TypeListIndex);
        break;
    }
    case 0x55: case 0x60: case 0x62: {
        // TN_AREA, TN_CHARSTRING and TN_GRAPHIC: a kind, then a size for the sized kinds.
        uint32_t node = code == 0x55 ? TN_NODE_AREA : code == 0x60 ? TN_NODE_CHARSTRING : TN_NODE_GRAPHIC;
        auto* t = static_cast<TN_AREA*>(e = make(sizeof(TN_AREA), node));
        if (!t) break;
        uint32_t kind = scan_byte(c);
        bool sized, known;
        if (code == 0x55) {
            known = kind == 0 || kind == 2;
            sized = kind == 0;
        } else if (code == 0x60) {
            known = kind <= 4;
            sized = kind != 2;
        } else {
            known = kind <= 2;
            sized = kind != 2;
        }
        if (!known) ok = false;
        t->AreaType = kind;
        t->SizeSign = 1;
        if (known && sized && !get_HLF_span(c, t->SizeOfArea, t->SizeSign) && code == 0x62 && kind == 1)
            t->SizeOfArea = 0xFFFFFFFF;
        break;
    }
    case 0x56: {
        auto* t = static_cast<TN_LOGICAL*>(e = make(sizeof(TN_LOGICAL), TN_NODE_LOGICAL));
        if (!t) break;
        uint32_t kind = scan_byte(c);
        if (kind != 1 && kind != 2 && kind != 4) ok = false;
        t->LogicalType = kind == 1 ? 6 : kind == 2 ? 7 : 8;
        break;
    }
    case 0x57: {
        auto* t = static_cast<TN_STACK*>(e = make(sizeof(TN_STACK), TN_NODE_STACK));
        if (!t) break;
        scan_byte(c);
        t->SizeOfStack = scan_dword(c);
        get_name(c, ENC_FID_1BYTE, t->Name);
        break;
    }
    case 0x5C: {
        auto* t = static_cast<TN_BITSTRING*>(e = make(sizeof(TN_BITSTRING), TN_NODE_BITSTRING));
        if (!t) break;
        t->Flags = scan_byte(c) & 0x1F;
        t->SizeSign = 1;
        if (!(t->Flags & 0x10)) {
            t->Offset = static_cast<UBYTE1>(scan_byte(c));
            get_HLF_span(c, t->SizeOfBitstring, t->SizeSign);
        }
        break;
    }
    case 0x61: {
        auto* t = static_cast<TN_PICTURE*>(e = make(sizeof(TN_PICTURE), TN_NODE_PICTURE));
        if (!t) break;
        scan_byte(c);
        uint32_t length;
        SIGN_TYPE sign;
        if (!get_HLF_span(c, length, sign) || !sign || length > c.left()) {
            ok = false;
            break;
        }
        char* text = allocate_name_buffer(size_t{length} + 1);
        if (!text) {
            ok = false;
            break;
        }
        std::memcpy(text, c.data + c.pos, length);
        text[length] = 0;
        c.pos += length;
        t->PictureStrLen = length;
        t->PictureString = text;
        break;
    }
    case 0x65: case 0x72: {
        auto* t = static_cast<TN_CODELABEL*>(
            e = make(sizeof(TN_CODELABEL), code == 0x65 ? TN_NODE_ENTRY : TN_NODE_CODELABEL));
        if (!t) break;
        t->Flags = scan_byte(c) & 3;
        break;
    }
    case 0x67:
        if (!make(sizeof(TN_FILE), TN_NODE_FILE)) break;
        e = type->type_entry();
        scan_byte(c);
        break;
    case 0x6F: {
        auto* t = static_cast<TN_SUBRANGE*>(e = make(sizeof(TN_SUBRANGE), TN_NODE_SUBRANGE));
        if (!t) break;
        scan_byte(c);
        get_HLF_index(c, t->TypeIndex);
        get_HLF_span(c, t->StartValue, t->StartValSign);
        if (!get_HLF_span(c, t->EndValue, t->EndValSign)) t->EndValue = 0xFFFFFFFF;
        get_name(c, ENC_FID_1BYTE, t->Name);
        break;
    }
    case 0x78: {
        auto* t = static_cast<TN_ARRAY*>(e = make(sizeof(TN_ARRAY), TN_NODE_ARRAY));
        if (!t) break;
        uint32_t flags = scan_byte(c);
        t->Flags = (flags & 7) | ((flags & 8) << 1);
        t->SizeOfArray = scan_dword(c);
        get_HLF_index_fid(c, t->BoundIndex);
        get_HLF_index_fid(c, t->TypeIndex);
        get_name(c, ENC_FID, t->Name);
        break;
    }
    case 0x79: {
        auto* t = static_cast<TN_STRUCTURE*>(e = make(sizeof(TN_STRUCTURE), TN_NODE_STRUCTURE));
        if (!t) break;
        t->Flags = scan_byte(c) & 1;
        t->SizeOfStructure = scan_dword(c);
        t->NumFields = static_cast<UBYTE2>(scan_word(c));
        get_HLF_index_fid(c, t->TypeListIndex);
        get_HLF_index_fid(c, t->NameListIndex);
        get_name(c, ENC_FID, t->Name);
        break;
    }
    case 0x7A: {
        auto* t = static_cast<TN_POINTER*>(e = make(sizeof(TN_POINTER), TN_NODE_POINTER));
        if (!t) break;
        t->Flags = scan_byte(c) & 3;
        get_HLF_index_fid(c, t->TypeIndex);
        get_name(c, ENC_FID, t->Name);
        break;
    }
    case 0x7B: {
        auto* t = static_cast<TN_ENUM*>(e = make(sizeof(TN_ENUM), TN_NODE_ENUM));
        if (!t) break;
        scan_byte(c);
        get_HLF_index_fid(c, t->TypeIndex);
        get_HLF_index_fid(c, t->NameAtIndex);
        get_HLF_span(c, t->StartIndex, t->StartNdxSign);
        get_HLF_span(c, t->EndIndex, t->EndNdxSign);
        get_name(c, ENC_FID, t->Name);
        break;
    }
    case 0x7C: {
        auto* t = static_cast<TN_USING_DECLARATION*>(
            e = make(sizeof(TN_USING_DECLARATION), TN_NODE_USING_DECLARATION));
        if (!t) break;
        scan_byte(c);
        protection(t->Protection);
        get_HLF_index(c, t->BaseClass);
        get_name(c, ENC_FID_ENC, t->Name);
        break;
    }
    case 0x7F: {
        auto* t = static_cast<TN_LIST*>(e = make(sizeof(TN_LIST), TN_NODE_LIST));
        if (!t) break;
        uint32_t kind = scan_byte(c);
        static const LIST_TYPE kinds[] = {0, TN_LIST_TYPES, TN_LIST_NAMES, TN_LIST_INDICES, TN_LIST_PARAMETERS};
        if (kind < 1 || kind > 4) {
            ok = false;
            break;
        }
        t->ListType = kinds[kind];
        // Items are linked through their last field, each appended in order.
        void** link = &t->Next;
        while (c.pos < c.end && ok) {
            void* item = nullptr;
            switch (kind) {
            case 1: {
                auto* i = reinterpret_cast<TN_TYPELIST*>(allocate_name_buffer(sizeof(TN_TYPELIST)));
                if (!i) break;
                *i = TN_TYPELIST{};
                get_HLF_index_fid(c, i->TypeIndex);
                item = i;
                *link = i;
                link = reinterpret_cast<void**>(&i->Next);
                break;
            }
            case 2: case 3: {
                // A name and a value; the two item kinds share their layout.
                auto* i = reinterpret_cast<TN_NAMELIST*>(allocate_name_buffer(sizeof(TN_NAMELIST)));
                if (!i) break;
                *i = TN_NAMELIST{};
                get_name(c, ENC_FID, i->Name);
                get_HLF_span(c, i->Offset, i->OffsetSign);
                item = i;
                *link = i;
                link = reinterpret_cast<void**>(&i->Next);
                break;
            }
            default: {
                auto* i = reinterpret_cast<TN_PARMLIST*>(allocate_name_buffer(sizeof(TN_PARMLIST)));
                if (!i) break;
                *i = TN_PARMLIST{};
                i->Flags = scan_byte(c) & 3;
                get_HLF_index_fid(c, i->TypeIndex);
                item = i;
                *link = i;
                link = reinterpret_cast<void**>(&i->Next);
                break;
            }
            }
            if (!item) ok = false;
        }
        break;
    }
    default:
        return nullptr;  // 0x59 (macros) and unknown codes make no type
    }
    if (!type) return nullptr;
    if (!e || !ok || !c.at_end()) {
        delete type;
        return nullptr;
    }
    return type;
}

// A base class of an object-model class is marked as such: the walk follows
// class-defs and typedefs, each index once (a cycle is a missing entry).
void HLL_Object_Module_Reader::update_HLT_baseclass(TN_BASECLASS& entry) const {
    std::unordered_set<uint32_t> seen;
    TYPE_INDEX index = entry.TypeIndex;
    while (index.Table && seen.insert(index.Index).second) {
        const auto* t = static_cast<const TYPE_ENTRY*>(get_type_entry(index));
        if (!t) return;
        if (t->NodeType == TN_NODE_CLASSDEF) {
            index = reinterpret_cast<const TN_CLASSDEF*>(t)->TypeIndex;
        } else if (t->NodeType == TN_NODE_USERDEF) {
            index = reinterpret_cast<const TN_USERDEF*>(t)->TypeIndex;
        } else {
            if (t->NodeType == TN_NODE_CLASS && (reinterpret_cast<const TN_CLASS*>(t)->Flags & 0x04))
                entry.Flags = (entry.Flags & ~1u) | 2u;
            return;
        }
    }
}

void HLL_Object_Module_Reader::update_HLT_class_def(TN_CLASSDEF& entry) const {
    if (entry.pQualifiedName) return;
    if (_class_name_depth >= kMaxClassNesting) return;
    // Marked while it is named: a class-def reached again on the way is a cycle.
    entry.pQualifiedName = nullptr;
    ++_class_name_depth;
    static const char kBeingNamed[] = "";
    entry.pQualifiedName = kBeingNamed;
    const char* outer = get_name_for_class(entry.DefClassIndex);
    const char* inner = outer ? get_name_for_class(entry.TypeIndex) : nullptr;
    entry.pQualifiedName = nullptr;
    --_class_name_depth;
    if (!outer || !inner || !*outer || !*inner) return;
    const char* name = keep_name(std::string(outer) + "::" + inner);
    if (*name) entry.pQualifiedName = name;
}

const char* HLL_Object_Module_Reader::get_name_for_class(const TYPE_INDEX& index) const {
    const auto* t = static_cast<const TYPE_ENTRY*>(get_type_entry(index));
    if (!t) return nullptr;
    if (t->NodeType == TN_NODE_CLASS) return reinterpret_cast<const TN_CLASS*>(t)->DemangledName;
    if (t->NodeType != TN_NODE_CLASSDEF) return nullptr;
    auto* def = const_cast<TN_CLASSDEF*>(reinterpret_cast<const TN_CLASSDEF*>(t));
    if (!def->pQualifiedName) update_HLT_class_def(*def);
    return def->pQualifiedName && *def->pQualifiedName ? def->pQualifiedName : nullptr;
}
