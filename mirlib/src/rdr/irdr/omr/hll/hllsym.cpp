// The HLL symbol section: the symbol tree, its fixups, the language and the
// raw procedure scan.
#include <algorithm>
#include <cstring>
#include <vector>

#include "mirlib/rdr_debug_section.hpp"
#include "mirlib/rdr_executable_module_reader.hpp"
#include "rdr/irdr/omr/hll/hllomr.hpp"
#include "rdr/irdr/omr/omr_new_entry.hpp"

namespace {

enum : uint32_t {
    kBuiltLanguage = 0x01,
    kBuiltFunctions = 0x10,
    kFixupRunning = 0x80,
};

bool is_procedure_record(uint8_t type) { return type == 0x01 || type == 0x0F || type == 0x1D || type == 0x35; }

// The records that open a scope while a level is built (0x0F, which skip
// mode counts as well, does not).
bool opens_scope(uint8_t type) {
    return type == 0x00 || type == 0x01 || type == 0x1A || type == 0x1D || type == 0x30 || type == 0x35;
}

// The records skip mode counts as opening and closing a scope (the level
// scan and the table of scope regions alike).
bool opens_scope_in_skip_mode(uint8_t type) { return opens_scope(type) || type == 0x0F; }
bool closes_scope(uint8_t type) { return type == 0x02 || type == 0x31; }

// The fields of the procedure records (0x01, 0x0F, 0x1D, 0x1A, 0x35).
struct Procedure_Fields {
    uint32_t offset = 0, type_index = 0, length = 0, prolog = 0, body = 0, flag = 0, near_far = 0, class_type = 0,
             name_space = 0;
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
static bool decode_procedure(const HLL_Object_Module_Reader& r, uint8_t type, HLL_Object_Module_Reader::Reader& c,
                             Procedure_Fields& f) {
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
    return c.complete();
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
    uint32_t pos = 0;
    Reader c;
    if (next_symbol_record(bytes, static_cast<uint32_t>(got), pos, c) && scan_byte(c) == 0x40) process_HLS_cuinfo(c);
}

bool HLL_Object_Module_Reader::next_symbol_record(const uint8_t* data, uint32_t size, uint32_t& pos,
                                                  Reader& record) const {
    Reader c = record_at(data, pos, size);
    uint32_t length = get_sym_rec_len(c);
    if (c.failed() || length > c.remaining()) return false;
    const auto start = static_cast<uint32_t>(c.position());
    pos = start + length;
    record = record_at(data, start, pos);
    return true;
}

void HLL_Object_Module_Reader::process_HLS_cuinfo(Reader& c) const {
    // The compiler id leads the record; what follows it is not read.
    static const RDR_Language languages[] = {LANGUAGE_UNKNOWN, LANGUAGE_C,       LANGUAGE_CPP,
                                             LANGUAGE_UNKNOWN, LANGUAGE_PLI,     LANGUAGE_RPG,
                                             LANGUAGE_COBOL,   LANGUAGE_ALP_ASM, LANGUAGE_JAVA};
    uint32_t id = scan_byte(c);
    if (c.ok()) _language = id < 9 ? languages[id] : LANGUAGE_UNKNOWN;
}

void HLL_Object_Module_Reader::set_location(uint32_t offset, uint32_t section_id, UBYTE4& id, UBYTE4& off) const {
    if (_offset_translation) {
        find_base_offset(offset, id, off);
    } else {
        id = section_id;
        off = offset;
    }
}

// The builders of the symbol entries, one per record kind: each decodes its
// record's fields (the cursor after the type byte) into the entry that
// build_symbol made for the row's node kind.
struct HLL_Symbol_Builders {
    using R = HLL_Object_Module_Reader;
    using Reader = R::Reader;

    struct Record {
        const R& r;
        uint8_t type;
        Reader& c;
        uint32_t section_id;    // the current section id
        uint32_t referred = 0;  // the record location a fixup waits for
    };
    using Build = void (*)(Record&, void* entry);
    struct Row {
        uint8_t type;
        uint32_t node;
        bool children;        // the symbol reads its children through the reader
        bool length_checked;  // the fields must end exactly at the record end
        bool fixup;           // the entry refers to the symbol at `referred`
        Build build;
    };

    static void type_index(Record& x, TYPE_INDEX& out) { x.r.build_type_index(x.r.scan_type_index(x.c), out); }
    static void names(Record& x, int encoding, SYMBOL_ENTRY& header, EVLSTRING*& demangled, EVLSTRING*& mangled) {
        const char* name;
        x.r.get_name(x.c, encoding, name);
        x.r.set_names(name, header.Name, demangled, mangled);
    }

    static void block(Record& x, void* entry) {
        auto& s = *static_cast<SN_BLOCK*>(entry);
        x.r.set_location(R::scan_dword(x.c), x.section_id, s.SectionID, s.SectionOffset);
        s.Length = R::scan_dword(x.c);
        x.r.get_name(x.c, ENC_1BYTE, s.SymbolHdr.Name);
    }
    // The fields that the procedure entries share; the decoded record is returned for the rest.
    template <class Entry>
    static Procedure_Fields procedure_fields(Record& x, Entry& s) {
        Procedure_Fields f;
        decode_procedure(x.r, x.type, x.c, f);
        x.r.set_location(f.offset, x.section_id, s.SectionID, s.SectionOffset);
        x.r.build_type_index(f.type_index, s.TypeIndex);
        s.Length = f.length;
        s.PrologLen = static_cast<UBYTE2>(f.prolog);
        s.BodyLen = f.body;
        s.NearFar = static_cast<UBYTE1>(f.near_far);
        x.r.set_names(f.name, s.SymbolHdr.Name, s.DemangledName, s.MangledName);
        return f;
    }
    static void procedure(Record& x, void* entry) {  // 0x01, 0x0F, 0x1D
        auto& s = *static_cast<SN_PROCEDURE*>(entry);
        s.Flag = static_cast<UBYTE1>(procedure_fields(x, s).flag);
    }
    static void member_function(Record& x, void* entry) {  // 0x1A
        auto& s = *static_cast<SN_MEMBER_FUNCTION*>(entry);
        x.r.build_type_index(procedure_fields(x, s).class_type, s.ClassTypeIndex);
    }
    static void namespace_procedure(Record& x, void* entry) {  // 0x35
        auto& s = *static_cast<SN_NAMESPACE_PROC*>(entry);
        s.Namespace = static_cast<NAMESPACE_INDEX>(procedure_fields(x, s).name_space);
    }
    static void automatic(Record& x, void* entry) {
        auto& s = *static_cast<SN_AUTO*>(entry);
        s.FrameOffset = static_cast<BYTE4>(R::scan_dword(x.c));
        type_index(x, s.TypeIndex);
        x.r.get_name(x.c, ENC_1BYTE, s.SymbolHdr.Name);
    }
    static void static_data(Record& x, void* entry) {  // 0x05, 0x1E and 0x13 (SN_PUBLIC has the same layout)
        auto& s = *static_cast<SN_STATIC*>(entry);
        uint32_t offset = R::scan_dword(x.c);
        uint32_t own_section = R::scan_word(x.c);
        x.r.set_location(offset, own_section, s.SectionID, s.SectionOffset);
        type_index(x, s.TypeIndex);
        names(x, x.type == 0x1E ? ENC_ENC : ENC_1BYTE, s.SymbolHdr, s.DemangledName, s.MangledName);
    }
    static void thread_static(Record& x, void* entry) {
        auto& s = *static_cast<SN_THREAD_STATIC*>(entry);
        s.Offset = R::scan_dword(x.c);
        R::scan_word(x.c);
        type_index(x, s.TypeIndex);
        names(x, ENC_ENC, s.SymbolHdr, s.DemangledName, s.MangledName);
    }
    static void label(Record& x, void* entry) {
        auto& s = *static_cast<SN_LABEL*>(entry);
        x.r.set_location(R::scan_dword(x.c), x.section_id, s.SectionID, s.SectionOffset);
        s.NearFar = static_cast<UBYTE1>(R::scan_byte(x.c));
        x.r.get_name(x.c, ENC_1BYTE, s.SymbolHdr.Name);
    }
    static void register_variable(Record& x, void* entry) {
        auto& s = *static_cast<SN_REGISTER*>(entry);
        type_index(x, s.TypeIndex);
        s.RegisterName = omr::register_name(R::scan_byte(x.c));
        x.r.get_name(x.c, ENC_1BYTE, s.SymbolHdr.Name);
    }
    static void constant(Record& x, void* entry) {
        auto& s = *static_cast<SN_CONSTANT*>(entry);
        type_index(x, s.TypeIndex);
        x.r.get_name(x.c, ENC_1BYTE, s.Value);
        x.r.get_name(x.c, ENC_1BYTE, s.SymbolHdr.Name);
    }
    static void tag(Record& x, void* entry) {  // 0x16, 0x19 and 0x12 (SN_TYPEDEF has the same layout)
        auto& s = *static_cast<SN_TAG*>(entry);
        type_index(x, s.TypeIndex);
        x.r.get_name(x.c, x.type == 0x19 ? ENC_ENC : ENC_1BYTE, s.SymbolHdr.Name);
    }
    static void member(Record& x, void* entry) {
        auto& s = *static_cast<SN_MEMBER*>(entry);
        x.referred = R::scan_dword(x.c);
        x.r.get_name(x.c, ENC_1BYTE, s.SymbolHdr.Name);
    }
    static void based(Record& x, void* entry) {  // 0x15, 0x21 (with a member offset)
        auto& s = *static_cast<SN_BASED*>(entry);
        x.referred = R::scan_dword(x.c);
        type_index(x, s.TypeIndex);
        s.Offset = x.type == 0x21 ? R::scan_dword(x.c) : 0;
        x.r.get_name(x.c, ENC_1BYTE, s.SymbolHdr.Name);
    }
    static void array(Record& x, void* entry) {
        auto& s = *static_cast<SN_ARRAY*>(entry);
        type_index(x, s.TypeIndex);
        x.referred = R::scan_dword(x.c);
    }
    static void name_space(Record& x, void* entry) {
        auto& s = *static_cast<SN_NAMESPACE*>(entry);
        s.Index = static_cast<NAMESPACE_INDEX>(R::scan_dword(x.c));
        // The record tells whether the namespace is named.
        s.IsUnnamed = R::scan_byte(x.c) == 0 ? 1 : 0;
        s.SectionID = x.section_id;
        names(x, ENC_ENC, s.SymbolHdr, s.DemangledName, s.MangledName);
    }
    // Using records name a namespace index and a source position.
    static NAMESPACE_INDEX using_fields(Record& x) {
        auto index = static_cast<NAMESPACE_INDEX>(x.r.scan_type_index(x.c));
        R::scan_word(x.c);
        R::scan_dword(x.c);
        return index;
    }
    static void using_declaration(Record& x, void* entry) {
        auto& s = *static_cast<SN_USING_DECLARATION*>(entry);
        s.Namespace = using_fields(x);
        names(x, ENC_ENC, s.SymbolHdr, s.DemangledName, s.MangledName);
    }
    static void using_directive(Record& x, void* entry) {
        static_cast<SN_USING_DIRECTIVE*>(entry)->Namespace = using_fields(x);
    }
    static void namespace_alias(Record& x, void* entry) {
        auto& s = *static_cast<SN_NAMESPACE_ALIAS*>(entry);
        s.Index = static_cast<NAMESPACE_INDEX>(R::scan_dword(x.c));
        s.Namespace = static_cast<NAMESPACE_INDEX>(R::scan_dword(x.c));
        x.r.get_name(x.c, ENC_ENC, s.Name);
        s.SymbolHdr.Name = s.Name;
    }

    // The records that make a symbol.  A 0x0F record opens no scope while a
    // level is built: the records after it are its siblings, so it reads no
    // children; neither do the using records and aliases.
    static const Row* row_of(uint8_t type) {
        static const Row rows[] = {
            {0x00, SN_NODE_BLOCK, true, true, false, block},
            {0x01, SN_NODE_PROCEDURE, true, true, false, procedure},
            {0x04, SN_NODE_AUTO, false, true, false, automatic},
            {0x05, SN_NODE_STATIC, false, true, false, static_data},
            {0x06, SN_NODE_THREAD_STATIC, false, true, false, thread_static},
            {0x0B, SN_NODE_LABEL, false, true, false, label},
            {0x0D, SN_NODE_REGISTER, false, true, false, register_variable},
            {0x0E, SN_NODE_CONSTANT, false, true, false, constant},
            {0x0F, SN_NODE_SECONDARY_PROCEDURE, false, true, false, procedure},
            {0x12, SN_NODE_TYPEDEF, false, true, false, tag},
            {0x13, SN_NODE_PUBLIC, false, true, false, static_data},
            {0x14, SN_NODE_MEMBER, false, true, true, member},
            {0x15, SN_NODE_BASED, false, true, true, based},
            {0x16, SN_NODE_TAG, false, true, false, tag},
            {0x19, SN_NODE_TAG, false, true, false, tag},
            {0x1A, SN_NODE_MEMBER_FUNCTION, true, true, false, member_function},
            {0x1D, SN_NODE_PROCEDURE, true, true, false, procedure},
            {0x1E, SN_NODE_STATIC, false, true, false, static_data},
            {0x21, SN_NODE_BASED, false, true, true, based},
            {0x22, SN_NODE_ARRAY, false, false, true, array},
            {0x30, SN_NODE_NAMESPACE, true, true, false, name_space},
            {0x32, SN_NODE_USING_DECLARATION, false, false, false, using_declaration},
            {0x33, SN_NODE_USING_DIRECTIVE, false, false, false, using_directive},
            {0x34, SN_NODE_NAMESPACE_ALIAS, false, true, false, namespace_alias},
            {0x35, SN_NODE_NAMESPACE_PROC, true, true, false, namespace_procedure},
        };
        for (const Row& row : rows)
            if (row.type == type) return &row;
        return nullptr;
    }
};

// Builds the symbol of one record (the cursor after its type byte); null
// when the record makes none or its fields do not match its length.
OMR_Symbol* HLL_Object_Module_Reader::build_symbol(uint8_t type, Reader& c, unsigned int location,
                                                   uint32_t section_id) const {
    const HLL_Symbol_Builders::Row* row = HLL_Symbol_Builders::row_of(type);
    if (!row) return nullptr;
    auto* self = const_cast<HLL_Object_Module_Reader*>(this);
    OMR_Symbol* symbol = omr::new_symbol(row->node, row->children ? self : nullptr, location);
    if (!symbol) return nullptr;
    HLL_Symbol_Builders::Record record{*this, type, c, section_id};
    row->build(record, symbol->symbol_entry());
    if (row->length_checked ? !c.complete() : c.failed()) {
        delete symbol;
        return nullptr;
    }
    if (row->fixup) {
        _fixup_locations.append(record.referred);
        _fixup_symbols.append(symbol);
    }
    return symbol;
}

// One scan of a level of the symbol section: where it is, the section and
// scope depth it is in, the parent and the symbols made so far.
struct HLL_Object_Module_Reader::Symbol_Scan {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t pos = 0;
    uint32_t section_id = 0;
    uint16_t depth = 0;
    bool done = false;
    OMR_Symbol* parent = nullptr;
    OMR_Symbol* first = nullptr;
    OMR_Symbol* last = nullptr;
};

namespace {

// The section of a scope's symbol entry; 0 when its kind names none.
uint32_t section_id_of_scope(const void* entry) {
    uint32_t node = entry ? static_cast<const SYMBOL_ENTRY*>(entry)->NodeType : 0xFFFFFFFF;
    switch (node) {
        case SN_NODE_BLOCK: return static_cast<const SN_BLOCK*>(entry)->SectionID;
        case SN_NODE_PROCEDURE:
        case SN_NODE_SECONDARY_PROCEDURE: return static_cast<const SN_PROCEDURE*>(entry)->SectionID;
        case SN_NODE_MEMBER_FUNCTION: return static_cast<const SN_MEMBER_FUNCTION*>(entry)->SectionID;
        case SN_NODE_NAMESPACE: return static_cast<const SN_NAMESPACE*>(entry)->SectionID;
        case SN_NODE_NAMESPACE_PROC: return static_cast<const SN_NAMESPACE_PROC*>(entry)->SectionID;
        default: return 0;
    }
}

}  // namespace

// The children of a parent start behind its own record, in its section; the
// top level at the start, in the section of the unit's first subsection.
void HLL_Object_Module_Reader::start_symbol_scan(Symbol_Scan& scan, unsigned int location) const {
    scan.done = location > scan.size;
    if (scan.done) return;
    if (scan.parent) {
        scan.section_id = section_id_of_scope(scan.parent->symbol_entry());
        // Skip the parent's own record.
        Reader parent_record;
        scan.pos = location;
        scan.done = !next_symbol_record(scan.data, scan.size, scan.pos, parent_record);
    } else {
        const List<const RDR_Subsection*>& subs = _compiled_unit.subsections();
        if (subs.num_items() && subs[0] && subs[0]->_section) scan.section_id = subs[0]->_section->_id;
    }
}

// A scope's records are read as its children only: a scan passes over them
// in one step, to what follows the scope's close (as reading each one in
// skip mode would, when the depth cannot come round to 0 inside).  False
// when the scope's region is not known (or nests too deep).
bool HLL_Object_Module_Reader::pass_scope(Symbol_Scan& scan, uint32_t record) const {
    const Scope_Region* region = scope_region(scan.data, scan.size, record);
    if (!region || uint32_t{scan.depth} + region->deepest > 0xFFFFu) return false;
    if (region->sets_section) scan.section_id = region->section_id;
    if (region->sets_translation) _offset_translation = 1;
    scan.pos = region->end;
    if (!region->closed) scan.done = true;
    return true;
}

// Skip mode, inside a scope or outside any section: only the scope depth,
// the section and the offset translation change.
void HLL_Object_Module_Reader::skip_symbol_record(Symbol_Scan& scan, uint8_t type, uint32_t record, Reader& c) const {
    if (opens_scope_in_skip_mode(type)) {
        if (!pass_scope(scan, record)) ++scan.depth;
    } else if (closes_scope(type)) {
        --scan.depth;
    } else if (type == 0x11) {
        scan.section_id = c.remaining() >= 2 ? scan_word(c) : 0;
    } else if (type == 0xFF) {
        _offset_translation = 1;
    }
}

// The symbol the scan made: the parent's first child (or the root being
// built) or the sibling of the one before.
void HLL_Object_Module_Reader::add_scanned_symbol(Symbol_Scan& scan, OMR_Symbol* symbol) const {
    if (!scan.first) {
        scan.first = symbol;
        if (scan.parent)
            scan.parent->add_first_child(*symbol);
        else if (!_first_symbol_entry)
            _root_being_built = symbol;
    } else {
        scan.last->add_sibling(*symbol);
    }
    scan.last = symbol;
}

bool HLL_Object_Module_Reader::scan_symbol_record(Symbol_Scan& scan, uint32_t record, Reader& c) const {
    uint8_t type = static_cast<uint8_t>(scan_byte(c));
    // The scope's own close ends the scan whatever the section: read in
    // skip mode it would take the depth below 0, and the scan would go on
    // into the scopes that follow, their records becoming children here.
    if (scan.depth == 0 && closes_scope(type)) return !(type == 0x31 || scan.parent);
    if (scan.depth != 0 || scan.section_id == 0) {
        skip_symbol_record(scan, type, record, c);
        return true;
    }
    if (type == 0x11) {
        scan.section_id = c.remaining() >= 2 ? scan_word(c) : 0;
        return true;
    }
    if (type == 0xFF) {
        _offset_translation = 1;
        return true;
    }
    if (type == 0x40) {
        process_HLS_cuinfo(c);
        return true;
    }
    OMR_Symbol* symbol = build_symbol(type, c, record, scan.section_id);
    // A scope opens whether its record makes a symbol or not, as skip
    // mode counts it: its records are then read only as its children.
    if (opens_scope(type) && !pass_scope(scan, record)) ++scan.depth;
    if (!symbol) return true;
    if (type == 0x1A) update_HLS_member_function(*static_cast<SN_MEMBER_FUNCTION*>(symbol->symbol_entry()));
    add_scanned_symbol(scan, symbol);
    return true;
}

OMR_Symbol* HLL_Object_Module_Reader::build_symbol_info(OMR_Symbol* parent, unsigned int location) const {
    // Naming a symbol asks the language, which reads the symbol section:
    // asked first, the scan holds no pointer into the section across that read.
    language();
    Symbol_Scan scan;
    scan.parent = parent;
    if (!section_bytes(_symbol_section, scan.data, scan.size)) return nullptr;
    start_symbol_scan(scan, location);
    if (!parent && !_first_symbol_entry) _root_being_built = nullptr;
    while (!scan.done && scan.pos < scan.size) {
        uint32_t record = scan.pos;
        Reader c;
        if (!next_symbol_record(scan.data, scan.size, scan.pos, c)) break;
        if (c.atEnd()) continue;
        if (!scan_symbol_record(scan, record, c)) break;
    }
    if (!_fixup_locations.is_empty())
        update_symbol_references(_first_symbol_entry ? _first_symbol_entry : _root_being_built);
    if (!parent) _symbol_section->free_section_buffer();
    return scan.first;
}

const HLL_Object_Module_Reader::Scope_Region* HLL_Object_Module_Reader::scope_region(const uint8_t* data, uint32_t size,
                                                                                     uint32_t location) const {
    if (!_scope_regions_built || _scope_regions_size != size) build_scope_regions(data, size);
    const auto found = _scope_regions.find(location);
    return found == _scope_regions.end() ? nullptr : &found->second;
}

// One pass over the section with the scopes open at each record; a scope's
// region is complete when its close (or the end of what can be read) is met,
// and what it found counts for the scope around it too.
void HLL_Object_Module_Reader::build_scope_regions(const uint8_t* data, uint32_t size) const {
    struct Open {
        uint32_t location;
        size_t deepest_stack;  // the most scopes open at once while this one was
        Scope_Region region;
    };
    std::vector<Open> open;
    _scope_regions.clear();
    _scope_regions_size = size;
    _scope_regions_built = true;
    uint32_t pos = 0;
    auto close = [&] {
        Open scope = open.back();
        open.pop_back();
        scope.region.end = pos;
        scope.region.deepest = static_cast<uint32_t>(scope.deepest_stack - open.size());
        _scope_regions[scope.location] = scope.region;
        if (open.empty()) return;
        Open& outer = open.back();
        outer.deepest_stack = std::max(outer.deepest_stack, scope.deepest_stack);
        if (scope.region.sets_section) {
            outer.region.sets_section = true;
            outer.region.section_id = scope.region.section_id;
        }
        outer.region.sets_translation |= scope.region.sets_translation;
    };
    while (pos < size) {
        const uint32_t record = pos;
        Reader c;
        if (!next_symbol_record(data, size, pos, c)) break;
        if (c.atEnd()) continue;
        const uint8_t type = static_cast<uint8_t>(scan_byte(c));
        if (opens_scope_in_skip_mode(type)) {
            open.push_back({record, open.size() + 1, {}});
        } else if (open.empty()) {
            continue;
        } else if (closes_scope(type)) {
            open.back().region.closed = true;
            close();
        } else if (type == 0x11) {
            open.back().region.sets_section = true;
            open.back().region.section_id = c.remaining() >= 2 ? scan_word(c) : 0;
        } else if (type == 0xFF) {
            open.back().region.sets_translation = true;
        }
    }
    // Scopes never closed run to where the reading stopped.
    while (!open.empty()) close();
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
    const auto* list =
        static_cast<const TN_LIST*>(get_type_entry(reinterpret_cast<const TN_CLASS*>(cls)->ItemListIndex));
    if (!list || list->TypeHdr.NodeType != TN_NODE_LIST || list->ListType != TN_LIST_TYPES) return;
    std::string symbol_name = entry.DemangledName ? entry.DemangledName : "";
    for (auto* item = static_cast<const TN_TYPELIST*>(list->Next); item; item = item->Next) {
        const auto* m = static_cast<const TN_MEMBERFUNCTION*>(get_type_entry(item->TypeIndex));
        if (!m || m->TypeHdr.NodeType != TN_NODE_MEMBERFUNCTION) continue;
        if (m->TypeIndex.Index != entry.TypeIndex.Index) continue;
        std::string want = m->DemangledName ? m->DemangledName : "";
        if (m->Flags & 0x04) want += " const";
        if (m->Flags & 0x08) want += " volatile";
        want.insert(0, "::");
        if (symbol_name.size() > want.size() &&
            symbol_name.compare(symbol_name.size() - want.size(), want.size(), want) == 0) {
            entry.TypeIndex = item->TypeIndex;
            return;
        }
    }
}

// ---- procedures

RDR_Link_Symbol* HLL_Object_Module_Reader::build_HLE_procedure(uint8_t type, Reader& c, const RDR_Section* section,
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
        Reader c;
        if (!next_symbol_record(data, size, pos, c)) break;
        uint32_t type = c.atEnd() ? 0x100 : scan_byte(c);
        if (is_procedure_record(static_cast<uint8_t>(type)) || type == 0x1A) ++count;
    }
    _function_entries.extend(count);
    const RDR_Section* section = nullptr;
    const List<const RDR_Subsection*>& subs = _compiled_unit.subsections();
    if (subs.num_items() && subs[0] && subs[0]->_section) section = find_section(sections, subs[0]->_section->_id);
    for (uint32_t pos = 0; pos < size;) {
        Reader c;
        if (!next_symbol_record(data, size, pos, c)) break;
        if (c.atEnd()) continue;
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
