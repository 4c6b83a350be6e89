// The HLL symbol section: the symbol tree, its fixups, the language and the
// raw procedure scan.
#include <cstring>

#include "mirlib/rdr_debug_section.hpp"
#include "mirlib/rdr_executable_module_reader.hpp"
#include "rdr/irdr/omr/hll/hllomr.hpp"

namespace {

enum : uint32_t {
    kBuiltLanguage = 0x01,
    kBuiltFunctions = 0x10,
    kFixupRunning = 0x80,
};

const char* const kRegisterNames[] = {"AL", "CL", "DL", "BL", "AH", "CH", "DH", "BH", "AX", "CX", "DX", "BX",
                                      "SP", "BP", "SI", "DI", "EAX", "ECX", "EDX", "EBX", "ESP", "EBP", "ESI",
                                      "EDI"};

bool is_procedure_record(uint8_t type) { return type == 0x01 || type == 0x0F || type == 0x1D || type == 0x35; }

// The records that open a scope while a level is built (0x0F, which skip
// mode counts as well, does not).
bool opens_scope(uint8_t type) {
    return type == 0x00 || type == 0x01 || type == 0x1A || type == 0x1D || type == 0x30 || type == 0x35;
}

// The fields of the procedure records (0x01, 0x0F, 0x1D, 0x1A, 0x35).
struct Procedure_Fields {
    uint32_t offset = 0, type_index = 0, length = 0, prolog = 0, body = 0, flag = 0, near_far = 0,
             class_type = 0, name_space = 0;
    const char* name = nullptr;
};

// The section buffer and its size, or false when there is none.
bool section_bytes(RDR_Debug_Section* section, const uint8_t*& data, uint32_t& size) {
    if (!section) return false;
    unsigned long got = 0;
    data = reinterpret_cast<const uint8_t*>(section->get_section_buffer(got));
    if (!data) return false;
    size = got > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(got);
    return true;
}

}  // namespace

// Decodes a procedure record's fields; true when they end exactly at the record end.
static bool decode_procedure(const HLL_Object_Module_Reader& r, uint8_t type, HLL_Cursor& c, Procedure_Fields& f) {
    using R = HLL_Object_Module_Reader;
    f.offset = R::scan_dword(c);
    if (type == 0x35) {
        f.type_index = R::scan_dword(c);
        f.length = R::scan_dword(c);
        f.prolog = R::scan_word(c);
        f.body = R::scan_word(c);
        f.name_space = R::scan_dword(c);
        f.near_far = R::scan_byte(c);
    } else {
        f.type_index = r.scan_type_index(c);
        f.length = R::scan_dword(c);
        f.prolog = R::scan_word(c);
        f.body = R::scan_dword(c);
        if (type == 0x1A) {
            f.class_type = r.scan_type_index(c);
        } else {
            f.flag = R::scan_byte(c);
            R::scan_byte(c);
            if (r.debug_version() == 5) R::scan_word(c);
        }
        f.near_far = R::scan_byte(c);
    }
    bool encoded = type == 0x1D || type == 0x1A || type == 0x35;
    r.get_name(c, encoded ? ENC_ENC : ENC_1BYTE, f.name);
    return c.at_end();
}

RDR_Symbol* HLL_Object_Module_Reader::first_symbol_entry() const {
    if (!_first_symbol_entry) _first_symbol_entry = build_symbol_info(nullptr, 0);
    return _first_symbol_entry;
}

RDR_Symbol* HLL_Object_Module_Reader::first_child(const RDR_Symbol& symbol, unsigned int location) const {
    return build_symbol_info(const_cast<OMR_Symbol*>(dynamic_cast<const OMR_Symbol*>(&symbol)), location);
}

RDR_Language HLL_Object_Module_Reader::language() const {
    if (!(_build_flags & kBuiltLanguage)) build_language_info();
    return _language;
}

void HLL_Object_Module_Reader::build_language_info() const {
    _build_flags |= kBuiltLanguage;
    if (!_symbol_section) return;
    uint8_t bytes[30];
    unsigned long wanted = _symbol_section->section_size() < 30 ? _symbol_section->section_size() : 30;
    unsigned long got = _symbol_section->read(0, wanted, bytes);
    if (got <= 2) return;
    HLL_Cursor c{bytes, 0, static_cast<uint32_t>(got)};
    uint32_t length = get_sym_rec_len(c);
    if (c.overrun() || length > c.left() || length == 0) return;
    c.end = c.pos + length;
    if (scan_byte(c) == 0x40) process_HLS_cuinfo(c);
}

void HLL_Object_Module_Reader::process_HLS_cuinfo(HLL_Cursor& c) const {
    // The compiler id leads the record; what follows it is not read.
    static const RDR_Language languages[] = {LANGUAGE_UNKNOWN, LANGUAGE_C, LANGUAGE_CPP, LANGUAGE_UNKNOWN,
                                             LANGUAGE_PLI, LANGUAGE_RPG, LANGUAGE_COBOL, LANGUAGE_ALP_ASM,
                                             LANGUAGE_JAVA};
    uint32_t id = scan_byte(c);
    if (!c.overrun()) _language = id < 9 ? languages[id] : LANGUAGE_UNKNOWN;
}

void HLL_Object_Module_Reader::set_location(uint32_t offset, uint32_t section_id, UBYTE4& id, UBYTE4& off) const {
    if (_offset_translation) {
        find_base_offset(offset, id, off);
    } else {
        id = section_id;
        off = offset;
    }
}

// Builds the symbol of one record (the cursor after its type byte); null
// when the record makes none or its fields do not match its length.
OMR_Symbol* HLL_Object_Module_Reader::build_symbol(uint8_t type, HLL_Cursor& c, unsigned int location,
                                                   uint32_t section_id) const {
    auto* self = const_cast<HLL_Object_Module_Reader*>(this);
    OMR_Symbol* symbol = nullptr;
    auto make = [&](size_t size, bool with_children) -> void* {
        symbol = new OMR_Symbol(static_cast<unsigned>(size), with_children ? self : nullptr, location);
        return symbol->symbol_entry();
    };
    bool fixup = false;
    uint32_t type_value = 0;
    auto read_type = [&](TYPE_INDEX& t) { build_type_index(scan_type_index(c), t); };
    bool length_checked = true;
    void* e = nullptr;
    switch (type) {
    case 0x00: {
        auto* s = static_cast<SN_BLOCK*>(e = make(sizeof(SN_BLOCK), true));
        if (!s) break;
        s->SymbolHdr.NodeType = SN_NODE_BLOCK;
        set_location(scan_dword(c), section_id, s->SectionID, s->SectionOffset);
        s->Length = scan_dword(c);
        get_name(c, ENC_1BYTE, s->SymbolHdr.Name);
        break;
    }
    case 0x01: case 0x0F: case 0x1D: case 0x35: case 0x1A: {
        Procedure_Fields f;
        decode_procedure(*this, type, c, f);
        if (type == 0x1A) {
            auto* s = static_cast<SN_MEMBER_FUNCTION*>(e = make(sizeof(SN_MEMBER_FUNCTION), true));
            if (!s) break;
            s->SymbolHdr.NodeType = SN_NODE_MEMBER_FUNCTION;
            set_location(f.offset, section_id, s->SectionID, s->SectionOffset);
            build_type_index(f.type_index, s->TypeIndex);
            build_type_index(f.class_type, s->ClassTypeIndex);
            s->Length = f.length;
            s->PrologLen = static_cast<UBYTE2>(f.prolog);
            s->BodyLen = f.body;
            s->NearFar = static_cast<UBYTE1>(f.near_far);
            set_names(f.name, s->SymbolHdr.Name, s->DemangledName, s->MangledName);
        } else if (type == 0x35) {
            auto* s = static_cast<SN_NAMESPACE_PROC*>(e = make(sizeof(SN_NAMESPACE_PROC), true));
            if (!s) break;
            s->SymbolHdr.NodeType = SN_NODE_NAMESPACE_PROC;
            set_location(f.offset, section_id, s->SectionID, s->SectionOffset);
            build_type_index(f.type_index, s->TypeIndex);
            s->Length = f.length;
            s->PrologLen = static_cast<UBYTE2>(f.prolog);
            s->BodyLen = f.body;
            s->Namespace = static_cast<NAMESPACE_INDEX>(f.name_space);
            s->NearFar = static_cast<UBYTE1>(f.near_far);
            set_names(f.name, s->SymbolHdr.Name, s->DemangledName, s->MangledName);
        } else {
            // A 0x0F record opens no scope here: the records after it are
            // its siblings, so it has no children of its own.
            auto* s = static_cast<SN_PROCEDURE*>(e = make(sizeof(SN_PROCEDURE), type != 0x0F));
            if (!s) break;
            s->SymbolHdr.NodeType = type == 0x0F ? SN_NODE_SECONDARY_PROCEDURE : SN_NODE_PROCEDURE;
            set_location(f.offset, section_id, s->SectionID, s->SectionOffset);
            build_type_index(f.type_index, s->TypeIndex);
            s->Length = f.length;
            s->PrologLen = static_cast<UBYTE2>(f.prolog);
            s->BodyLen = f.body;
            s->Flag = static_cast<UBYTE1>(f.flag);
            s->NearFar = static_cast<UBYTE1>(f.near_far);
            set_names(f.name, s->SymbolHdr.Name, s->DemangledName, s->MangledName);
        }
        break;
    }
    case 0x04: {
        auto* s = static_cast<SN_AUTO*>(e = make(sizeof(SN_AUTO), false));
        if (!s) break;
        s->SymbolHdr.NodeType = SN_NODE_AUTO;
        s->FrameOffset = static_cast<BYTE4>(scan_dword(c));
        read_type(s->TypeIndex);
        get_name(c, ENC_1BYTE, s->SymbolHdr.Name);
        break;
    }
    case 0x05: case 0x1E: case 0x13: {
        // SN_STATIC and SN_PUBLIC share their layout.
        auto* s = static_cast<SN_STATIC*>(e = make(sizeof(SN_STATIC), false));
        if (!s) break;
        s->SymbolHdr.NodeType = type == 0x13 ? SN_NODE_PUBLIC : SN_NODE_STATIC;
        uint32_t offset = scan_dword(c);
        uint32_t own_section = scan_word(c);
        set_location(offset, own_section, s->SectionID, s->SectionOffset);
        read_type(s->TypeIndex);
        const char* name;
        get_name(c, type == 0x1E ? ENC_ENC : ENC_1BYTE, name);
        set_names(name, s->SymbolHdr.Name, s->DemangledName, s->MangledName);
        break;
    }
    case 0x06: {
        auto* s = static_cast<SN_THREAD_STATIC*>(e = make(sizeof(SN_THREAD_STATIC), false));
        if (!s) break;
        s->SymbolHdr.NodeType = SN_NODE_THREAD_STATIC;
        s->Offset = scan_dword(c);
        scan_word(c);
        read_type(s->TypeIndex);
        const char* name;
        get_name(c, ENC_ENC, name);
        set_names(name, s->SymbolHdr.Name, s->DemangledName, s->MangledName);
        break;
    }
    case 0x0B: {
        auto* s = static_cast<SN_LABEL*>(e = make(sizeof(SN_LABEL), false));
        if (!s) break;
        s->SymbolHdr.NodeType = SN_NODE_LABEL;
        set_location(scan_dword(c), section_id, s->SectionID, s->SectionOffset);
        s->NearFar = static_cast<UBYTE1>(scan_byte(c));
        get_name(c, ENC_1BYTE, s->SymbolHdr.Name);
        break;
    }
    case 0x0D: {
        auto* s = static_cast<SN_REGISTER*>(e = make(sizeof(SN_REGISTER), false));
        if (!s) break;
        s->SymbolHdr.NodeType = SN_NODE_REGISTER;
        read_type(s->TypeIndex);
        uint32_t reg = scan_byte(c);
        s->RegisterName = reg < 24 ? kRegisterNames[reg] : reg == 34 ? "IP" : nullptr;
        get_name(c, ENC_1BYTE, s->SymbolHdr.Name);
        break;
    }
    case 0x0E: {
        auto* s = static_cast<SN_CONSTANT*>(e = make(sizeof(SN_CONSTANT), false));
        if (!s) break;
        s->SymbolHdr.NodeType = SN_NODE_CONSTANT;
        read_type(s->TypeIndex);
        get_name(c, ENC_1BYTE, s->Value);
        get_name(c, ENC_1BYTE, s->SymbolHdr.Name);
        break;
    }
    case 0x12: case 0x16: case 0x19: {
        // SN_TYPEDEF and SN_TAG share their layout.
        auto* s = static_cast<SN_TAG*>(e = make(sizeof(SN_TAG), false));
        if (!s) break;
        s->SymbolHdr.NodeType = type == 0x12 ? SN_NODE_TYPEDEF : SN_NODE_TAG;
        read_type(s->TypeIndex);
        get_name(c, type == 0x19 ? ENC_ENC : ENC_1BYTE, s->SymbolHdr.Name);
        break;
    }
    case 0x14: {
        auto* s = static_cast<SN_MEMBER*>(e = make(sizeof(SN_MEMBER), false));
        if (!s) break;
        s->SymbolHdr.NodeType = SN_NODE_MEMBER;
        type_value = scan_dword(c);
        get_name(c, ENC_1BYTE, s->SymbolHdr.Name);
        fixup = true;
        break;
    }
    case 0x15: case 0x21: {
        auto* s = static_cast<SN_BASED*>(e = make(sizeof(SN_BASED), false));
        if (!s) break;
        s->SymbolHdr.NodeType = SN_NODE_BASED;
        type_value = scan_dword(c);
        read_type(s->TypeIndex);
        s->Offset = type == 0x21 ? scan_dword(c) : 0;
        get_name(c, ENC_1BYTE, s->SymbolHdr.Name);
        fixup = true;
        break;
    }
    case 0x22: {
        auto* s = static_cast<SN_ARRAY*>(e = make(sizeof(SN_ARRAY), false));
        if (!s) break;
        s->SymbolHdr.NodeType = SN_NODE_ARRAY;
        read_type(s->TypeIndex);
        type_value = scan_dword(c);
        fixup = true;
        length_checked = false;
        break;
    }
    case 0x30: {
        auto* s = static_cast<SN_NAMESPACE*>(e = make(sizeof(SN_NAMESPACE), true));
        if (!s) break;
        s->SymbolHdr.NodeType = SN_NODE_NAMESPACE;
        s->Index = static_cast<NAMESPACE_INDEX>(scan_dword(c));
        // The record tells whether the namespace is named.
        s->IsUnnamed = scan_byte(c) == 0 ? 1 : 0;
        s->SectionID = section_id;
        const char* name;
        get_name(c, ENC_ENC, name);
        set_names(name, s->SymbolHdr.Name, s->DemangledName, s->MangledName);
        break;
    }
    case 0x32: case 0x33: {
        // Using records and aliases open no scope: they have no children.
        auto* s = static_cast<SN_USING_DECLARATION*>(
            e = make(type == 0x32 ? sizeof(SN_USING_DECLARATION) : sizeof(SN_USING_DIRECTIVE), false));
        if (!s) break;
        s->SymbolHdr.NodeType = type == 0x32 ? SN_NODE_USING_DECLARATION : SN_NODE_USING_DIRECTIVE;
        s->Namespace = static_cast<NAMESPACE_INDEX>(scan_type_index(c));
        scan_word(c);
        scan_dword(c);
        if (type == 0x32) {
            const char* name;
            get_name(c, ENC_ENC, name);
            set_names(name, s->SymbolHdr.Name, s->DemangledName, s->MangledName);
        }
        length_checked = false;
        break;
    }
    case 0x34: {
        auto* s = static_cast<SN_NAMESPACE_ALIAS*>(e = make(sizeof(SN_NAMESPACE_ALIAS), false));
        if (!s) break;
        s->SymbolHdr.NodeType = SN_NODE_NAMESPACE_ALIAS;
        s->Index = static_cast<NAMESPACE_INDEX>(scan_dword(c));
        s->Namespace = static_cast<NAMESPACE_INDEX>(scan_dword(c));
        get_name(c, ENC_ENC, s->Name);
        s->SymbolHdr.Name = s->Name;
        break;
    }
    default:
        return nullptr;
    }
    if (!symbol) return nullptr;
    if (!e || (length_checked ? !c.at_end() : c.overrun())) {
        delete symbol;
        return nullptr;
    }
    if (fixup) {
        _fixup_locations.append(type_value);
        _fixup_symbols.append(symbol);
    }
    return symbol;
}

OMR_Symbol* HLL_Object_Module_Reader::build_symbol_info(OMR_Symbol* parent, unsigned int location) const {
    // Naming a symbol asks the language, which reads the symbol section:
    // asked first, the scan holds no pointer into the section across that read.
    language();
    const uint8_t* data;
    uint32_t size;
    if (!section_bytes(_symbol_section, data, size)) return nullptr;
    OMR_Symbol* first = nullptr;
    OMR_Symbol* last = nullptr;
    uint32_t pos = 0;
    uint32_t section_id = 0;
    bool done = location > size;
    if (!done && parent) {
        const void* entry = parent->symbol_entry();
        uint32_t node = entry ? static_cast<const SYMBOL_ENTRY*>(entry)->NodeType : 0xFFFFFFFF;
        switch (node) {
        case SN_NODE_BLOCK: section_id = static_cast<const SN_BLOCK*>(entry)->SectionID; break;
        case SN_NODE_PROCEDURE: case SN_NODE_SECONDARY_PROCEDURE:
            section_id = static_cast<const SN_PROCEDURE*>(entry)->SectionID; break;
        case SN_NODE_MEMBER_FUNCTION: section_id = static_cast<const SN_MEMBER_FUNCTION*>(entry)->SectionID; break;
        case SN_NODE_NAMESPACE: section_id = static_cast<const SN_NAMESPACE*>(entry)->SectionID; break;
        case SN_NODE_NAMESPACE_PROC: section_id = static_cast<const SN_NAMESPACE_PROC*>(entry)->SectionID; break;
        default: break;
        }
        // Skip the parent's own record.
        HLL_Cursor c{data, location, size};
        uint32_t length = get_sym_rec_len(c);
        if (c.overrun() || length > c.left())
            done = true;
        else
            pos = c.pos + length;
    } else if (!done) {
        const List<const RDR_Subsection*>& subs = _compiled_unit.subsections();
        if (subs.num_items() && subs[0] && subs[0]->_section) section_id = subs[0]->_section->_id;
    }
    uint16_t depth = 0;
    if (!parent && !_first_symbol_entry) _root_being_built = nullptr;
    while (!done && pos < size) {
        uint32_t record = pos;
        HLL_Cursor c{data, pos, size};
        uint32_t length = get_sym_rec_len(c);
        if (c.overrun() || length > c.left()) break;
        pos = c.pos + length;
        c.end = pos;
        if (length == 0) continue;
        uint8_t type = static_cast<uint8_t>(scan_byte(c));
        if (depth != 0 || section_id == 0) {
            switch (type) {
            case 0x00: case 0x01: case 0x0F: case 0x1A: case 0x1D: case 0x30: case 0x35: ++depth; break;
            case 0x02: case 0x31: --depth; break;
            case 0x11: section_id = c.left() >= 2 ? scan_word(c) : 0; break;
            case 0xFF: _offset_translation = 1; break;
            default: break;
            }
            continue;
        }
        if (type == 0x02) {
            // The end of the parent's scope; at the top level it is passed over.
            if (parent) break;
            continue;
        }
        if (type == 0x31) break;
        if (type == 0x11) {
            section_id = c.left() >= 2 ? scan_word(c) : 0;
            continue;
        }
        if (type == 0xFF) {
            _offset_translation = 1;
            continue;
        }
        if (type == 0x40) {
            process_HLS_cuinfo(c);
            continue;
        }
        OMR_Symbol* symbol = build_symbol(type, c, record, section_id);
        // A scope opens whether its record makes a symbol or not, as skip
        // mode counts it: its records are then read only as its children.
        if (opens_scope(type)) ++depth;
        if (!symbol) continue;
        if (type == 0x1A) update_HLS_member_function(*static_cast<SN_MEMBER_FUNCTION*>(symbol->symbol_entry()));
        if (!first) {
            first = symbol;
            if (parent)
                parent->add_first_child(*symbol);
            else if (!_first_symbol_entry)
                _root_being_built = symbol;
        } else {
            last->add_sibling(*symbol);
        }
        last = symbol;
    }
    if (!_fixup_locations.is_empty()) update_symbol_references(_first_symbol_entry ? _first_symbol_entry : _root_being_built);
    if (!parent) _symbol_section->free_section_buffer();
    return first;
}

// The symbol of the tree whose record is at location: along each level up
// to the last node below it, then into that node's children.
OMR_Symbol* HLL_Object_Module_Reader::find_symbol_at(OMR_Symbol* level, unsigned int location) const {
    // Every descent goes to a record after the last one: the walk ends.
    while (level) {
        if (level->symbol_location() > location) return nullptr;
        OMR_Symbol* below = level;
        for (OMR_Symbol* s = level; s; s = static_cast<OMR_Symbol*>(s->next_sibling())) {
            if (s->symbol_location() == location) return s;
            if (s->symbol_location() > location) break;
            below = s;
        }
        level = static_cast<OMR_Symbol*>(below->first_child());
    }
    return nullptr;
}

void HLL_Object_Module_Reader::update_symbol_references(OMR_Symbol* root) const {
    if (_build_flags & kFixupRunning) return;
    _build_flags |= kFixupRunning;
    // Reading children on the way may add pairs: go by index until none is left.
    for (unsigned i = 0; i < _fixup_locations.num_items(); ++i) {
        OMR_Symbol* found = find_symbol_at(root, _fixup_locations[i]);
        OMR_Symbol* pending = _fixup_symbols[i];
        if (!found || !pending) continue;
        auto* target = static_cast<SYMBOL_ENTRY*>(found->symbol_entry());
        auto* entry = static_cast<SYMBOL_ENTRY*>(pending->symbol_entry());
        if (!target || !entry) continue;
        switch (entry->NodeType) {
        case SN_NODE_MEMBER: reinterpret_cast<SN_MEMBER*>(entry)->ParentSymbol = target; break;
        case SN_NODE_BASED: reinterpret_cast<SN_BASED*>(entry)->BasingExpr = target; break;
        case SN_NODE_ARRAY: reinterpret_cast<SN_ARRAY*>(entry)->BoundsSymbol = target; break;
        default: break;
        }
    }
    _fixup_locations.clear();
    _fixup_symbols.clear();
    _build_flags &= ~kFixupRunning;
}

void HLL_Object_Module_Reader::update_HLS_member_function(SN_MEMBER_FUNCTION& entry) const {
    const auto* type = static_cast<const TYPE_ENTRY*>(get_type_entry(entry.TypeIndex));
    if (!type || type->NodeType == TN_NODE_MEMBERFUNCTION) return;
    const auto* cls = static_cast<const TYPE_ENTRY*>(get_type_entry(entry.ClassTypeIndex));
    if (cls && cls->NodeType == TN_NODE_CLASSDEF)
        cls = static_cast<const TYPE_ENTRY*>(get_type_entry(reinterpret_cast<const TN_CLASSDEF*>(cls)->TypeIndex));
    if (!cls || cls->NodeType != TN_NODE_CLASS) return;
    const auto* list = static_cast<const TN_LIST*>(get_type_entry(reinterpret_cast<const TN_CLASS*>(cls)->ItemListIndex));
    if (!list || list->TypeHdr.NodeType != TN_NODE_LIST || list->ListType != TN_LIST_TYPES) return;
    std::string symbol_name = entry.DemangledName ? entry.DemangledName : "";
    for (auto* item = static_cast<const TN_TYPELIST*>(list->Next); item; item = item->Next) {
        const auto* m = static_cast<const TN_MEMBERFUNCTION*>(get_type_entry(item->TypeIndex));
        if (!m || m->TypeHdr.NodeType != TN_NODE_MEMBERFUNCTION) continue;
        if (m->TypeIndex.Index != entry.TypeIndex.Index) continue;
        std::string want = m->DemangledName ? m->DemangledName : "";
        if (m->Flags & 0x04) want += " const";
        if (m->Flags & 0x08) want += " volatile";
        want = "::" + want;
        if (symbol_name.size() > want.size() &&
            symbol_name.compare(symbol_name.size() - want.size(), want.size(), want) == 0) {
            entry.TypeIndex = item->TypeIndex;
            return;
        }
    }
}

// ---- procedures

RDR_Link_Symbol* HLL_Object_Module_Reader::build_HLE_procedure(uint8_t type, HLL_Cursor& c,
                                                               const RDR_Section* section,
                                                               const List<const RDR_Section*>& sections) const {
    Procedure_Fields f;
    if (!decode_procedure(*this, type, c, f)) return nullptr;
    auto* symbol = new RDR_Link_Symbol;
    symbol->_mangled_name = f.name ? f.name : "";
    symbol->_size = f.length;
    if (_offset_translation) {
        uint32_t id, offset;
        find_base_offset(f.offset, id, offset);
        symbol->_section = find_section(sections, id);
        symbol->_offset = offset;
    } else {
        symbol->_section = section;
        symbol->_offset = f.offset;
    }
    const char *demangled, *base;
    if (demangler()) {
        demangle_name(symbol->_mangled_name.c_str(), demangled, base);
        symbol->_demangled_name = demangled;
        symbol->_base_name = base;
    }
    return symbol;
}

const List<const RDR_Link_Symbol*>& HLL_Object_Module_Reader::function_entries(
    const List<const RDR_Section*>& sections) const {
    if (_build_flags & kBuiltFunctions) return _function_entries;
    _build_flags |= kBuiltFunctions;
    if (_first_symbol_entry) {
        unsigned count = 0;
        for (const RDR_Symbol* s = _first_symbol_entry; s; s = s->next_sibling()) ++count;
        _function_entries.extend(count);
        return RDR_Object_Module_Reader::function_entries(sections);
    }
    language();  // before the scan holds the section buffer (see build_symbol_info)
    const uint8_t* data;
    uint32_t size;
    if (!section_bytes(_symbol_section, data, size)) return _function_entries;
    unsigned count = 0;
    for (uint32_t pos = 0; pos < size;) {
        HLL_Cursor c{data, pos, size};
        uint32_t length = get_sym_rec_len(c);
        if (c.overrun() || length > c.left()) break;
        pos = c.pos + length;
        c.end = pos;
        uint32_t type = length ? scan_byte(c) : 0x100;
        if (is_procedure_record(static_cast<uint8_t>(type)) || type == 0x1A) ++count;
    }
    _function_entries.extend(count);
    const RDR_Section* section = nullptr;
    const List<const RDR_Subsection*>& subs = _compiled_unit.subsections();
    if (subs.num_items() && subs[0] && subs[0]->_section) section = find_section(sections, subs[0]->_section->_id);
    for (uint32_t pos = 0; pos < size;) {
        HLL_Cursor c{data, pos, size};
        uint32_t length = get_sym_rec_len(c);
        if (c.overrun() || length > c.left()) break;
        pos = c.pos + length;
        c.end = pos;
        if (length == 0) continue;
        uint8_t type = static_cast<uint8_t>(scan_byte(c));
        if (type == 0x11) {
            section = find_section(sections, scan_word(c));
        } else if (type == 0xFF) {
            _offset_translation = 1;
        } else if (section && (is_procedure_record(type) || type == 0x1A)) {
            if (RDR_Link_Symbol* symbol = build_HLE_procedure(type, c, section, sections))
                _function_entries.append(symbol);
        }
    }
    _symbol_section->free_section_buffer();
    return _function_entries;
}
