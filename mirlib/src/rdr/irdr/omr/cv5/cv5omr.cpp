/*
 * Turns one compiled unit's CodeView debug data into the normalised symbol, type, line and public
 * model that RDR readers expose, and registers itself as the factory for the CV5 format. Each
 * product is built once, on first request, with a _build_flags bit that is set before building.
 * Character pointers handed to entries come from keep, which stores the strings in the reader.
 * Symbols are built level by level: the root level together with the global symbols, and deeper
 * levels through first_child using each node's record location. Types are built on demand by
 * type_entry through build_cv_type and stored with the CV5_Type_Stores fillers.
 */
#include "rdr/irdr/omr/cv5/cv5omr.hpp"

#include <algorithm>
#include <new>

#include "mirlib/cul_demangler.hpp"
#include "mirlib/cul_file_system.hpp"
#include "mirlib/omr_reader_factory.hpp"
#include "mirlib/pe_executable_module_reader.hpp"
#include "mirlib/rdr_module.hpp"
#include "rdr/irdr/omr/omr_new_entry.hpp"
#include "rdr/irdr/omr/omr_sections.hpp"

using namespace cv5;

namespace {

// Flags of what has been built.
constexpr uint32_t kBuiltSourceFiles = 0x02, kBuiltInclusions = 0x04, kBuiltLines = 0x08, kBuiltFunctions = 0x10,
                   kBuiltSymbols = 0x20, kBuiltPublics = 0x100;

// Registers a factory for OMR_Format::CV5 during static initialisation; the factory forwards the
// arguments to the constructor.
OMR_Reader_Registration registration(OMR_Format::CV5, [](const OMR_Reader_Arguments& a) -> RDR_Object_Module_Reader* {
    return new CV5_Object_Module_Reader(a.module, a.unit, a.version, a.symbols, a.lines, a.publics, a.companion,
                                        a.demanglers);
});

}  // namespace

// type_entry builds and stores a missing type, so this is true whenever the index resolves.
bool CV_Debug_Type_Table::build_type(unsigned long index) const { return _omr.type_entry(index) != nullptr; }

// When a types unit with a reader is given, its type table is borrowed and this reader makes none.
// Otherwise it makes its own table and reads the global types only when the module's executable
// reader is a PE reader with global info. A non-PE reader makes the dynamic_cast null, which
// leaves no table at all.
CV5_Object_Module_Reader::CV5_Object_Module_Reader(const RDR_Module& module, const RDR_Compiled_Unit& unit,
                                                   uint16_t debug_version, RDR_Debug_Section* symbols,
                                                   RDR_Debug_Section* lines, RDR_Debug_Section* publics,
                                                   const RDR_Compiled_Unit* types_unit,
                                                   const List<const CUL_Demangler*>* demanglers)
    : RDR_Object_Module_Reader(demanglers),
      _module(module),
      _compiled_unit(unit),
      _debug_version(debug_version),
      _symbol_section(symbols),
      _line_number_section(lines),
      _pub_section(publics) {
    _emr = dynamic_cast<PE_Executable_Module_Reader*>(module.executable_module_reader());
    _cv_global_info = _emr ? _emr->get_cv_global_info() : nullptr;
    if (types_unit && types_unit->object_module_reader()) {
        _alternate_debug_type_table = types_unit->object_module_reader()->debug_type_table();
        return;
    }
    if (_cv_global_info) {
        _cv_debug_type_table = new CV_Debug_Type_Table(*this);
        _language = LANGUAGE_C;
        _global_types = Global_Types(_cv_global_info->global_types_bytes());
    }
}

// The borrowed type table is not deleted here; only the table this reader made is. Source lines
// point into _source_line_buffers and are not deleted one by one.
CV5_Object_Module_Reader::~CV5_Object_Module_Reader() {
    if (_first_symbol_entry) _first_symbol_entry->delete_tree();
    delete _cv_debug_type_table;
    for (unsigned i = 0; i < _source_files.num_items(); ++i) delete _source_files[i];
    for (unsigned i = 0; i < _file_inclusions.num_items(); ++i) delete _file_inclusions[i];
    for (unsigned i = 0; i < _public_symbols.num_items(); ++i) delete _public_symbols[i];
}

// Stores a copy of the text in the reader and returns a pointer into that copy, not into the
// argument.
const char* CV5_Object_Module_Reader::keep(const std::string& text) const {
    _name_buffers.push_back(text);
    return _name_buffers.back().c_str();
}

// The read flag is set before reading, so a missing section or an empty buffer is not tried again
// and the cache stays empty. The section buffer is freed as soon as it has been copied.
const std::vector<uint8_t>& CV5_Object_Module_Reader::unit_bytes(RDR_Debug_Section* section,
                                                                 std::vector<uint8_t>& cache, bool& read) const {
    if (read) return cache;
    read = true;
    if (!section) return cache;
    unsigned long size = 0;
    const char* buffer = section->get_section_buffer(size);
    if (buffer && size) cache.assign(buffer, buffer + size);
    section->free_section_buffer();
    return cache;
}

// One range per subsection that has a section; null entries are skipped.
std::vector<Unit_Range> CV5_Object_Module_Reader::unit_ranges() const {
    std::vector<Unit_Range> out;
    const List<const RDR_Subsection*>& subs = _compiled_unit.subsections();
    for (unsigned i = 0; i < subs.num_items(); ++i)
        if (subs[i] && subs[i]->_section) out.push_back({subs[i]->_section->_id, subs[i]->_offset, subs[i]->_size});
    return out;
}

const List<const RDR_Subsection*>& CV5_Object_Module_Reader::subsections() const {
    return _compiled_unit.subsections();
}

void CV5_Object_Module_Reader::remangle_name(const std::string& name, std::string& mangled, std::string& demangled,
                                             std::string& base) const {
    // Without a demangler, all three names are the name as given.
    if (const CUL_Demangler* d = demangler())
        d->remangle_name(1, 0, name, mangled, demangled, base);
    else
        mangled = demangled = base = name;
}

void CV5_Object_Module_Reader::remangle_name(const char* name, const char*& mangled, const char*& demangled,
                                             const char*& base) const {
    // A null name counts as an empty one, and the results are kept so the pointers outlive this
    // call.
    std::string m, d, b;
    remangle_name(std::string(name ? name : ""), m, d, b);
    mangled = keep(m);
    demangled = keep(d);
    base = keep(b);
}

int CV5_Object_Module_Reader::find_base_offset(uint32_t address, const RDR_Section*& section, uint32_t& offset) const {
    // Each of the three overloads forwards to the shared helper with this reader's executable
    // module reader.
    return omr::find_base_offset(_emr, address, section, offset);
}

int CV5_Object_Module_Reader::find_base_offset(uint32_t address, uint32_t& section_id, uint32_t& offset) const {
    return omr::find_base_offset(_emr, address, section_id, offset);
}

int CV5_Object_Module_Reader::find_base_offset(uint32_t address, uint16_t& segment, uint32_t& offset) const {
    return omr::find_base_offset(_emr, address, segment, offset);
}

const RDR_Link_Symbol* CV5_Object_Module_Reader::find_public_symbol(unsigned section_id, unsigned offset) const {
    // Looks a public up by section id and offset among the unit's link symbols.
    return _compiled_unit.find_link_symbol(section_id, offset);
}

// A linear search that returns the first link symbol with that demangled name, skipping null
// entries.
const RDR_Link_Symbol* CV5_Object_Module_Reader::find_public_symbol(const std::string& demangled) const {
    const List<const RDR_Link_Symbol*>& links = _compiled_unit.link_symbols();
    for (unsigned i = 0; i < links.num_items(); ++i)
        if (links[i] && links[i]->_demangled_name == demangled) return links[i];
    return nullptr;
}

// Indices below 0x1000 are primitives: they are converted and get no table. Other indices are kept
// unchanged and point at this reader's table, own or borrowed; for example, 0x1005 stays 0x1005.
TYPE_INDEX CV5_Object_Module_Reader::build_type_index(uint32_t index) const {
    TYPE_INDEX t{};
    t.Index = convert_primitive_type(index);
    t.Table = index < 0x1000 ? nullptr : debug_type_table();
    return t;
}

// ---- symbols ----

// The builders of the symbol entries, one per kind of level symbol: each
// fills the entry that make_symbol made for the row's node kind (`name` is
// the symbol's name in a name buffer).  Blocks and procedures are scopes
// whose children the reader reads.
struct CV5_Symbol_Builders {
    using R = CV5_Object_Module_Reader;
    // What one builder gets: the reader, the level symbol, its kept name, the node to fill, and
    // whether that node reads its children.
    struct Symbol {
        const R& r;
        const Level_Symbol& s;
        const char* name;
        OMR_Symbol& node;
        bool with_reader;  // the node reads its children through the reader
    };
    using Fill = void (*)(Symbol&);
    // Maps a level-symbol kind to the node kind to create, whether that node is a scope, and the
    // function that fills it.
    struct Row {
        Level_Symbol::Kind kind;
        uint32_t node;
        bool scope;
        Fill fill;
    };

    // A block takes its section, offset, length and the kept name.
    static void block(Symbol& x) {
        auto& e = omr::entry_of<SN_BLOCK>(x.node);
        e.SymbolHdr.Name = x.name;
        e.SectionID = x.s.section_id;
        e.SectionOffset = x.s.offset;
        e.Length = x.s.length;
    }
    // The fields the procedure entries share, named after the unit's public
    // at the procedure's address or else by the remangler; the procedure's
    // locals become the children of a block over its body.
    template <class Entry>
    static void procedure_fields(Symbol& x, Entry& e) {
        // Name is the base name, and the mangled and demangled names sit beside it. With
        // debug_start 5 and debug_end 40, PrologLen is 5 and BodyLen is 35.
        const Level_Symbol& s = x.s;
        std::string mangled, demangled, base;
        if (const RDR_Link_Symbol* pub = x.r.find_public_symbol(s.section_id, s.offset)) {
            mangled = pub->_mangled_name;
            demangled = pub->_demangled_name;
            base = pub->_base_name;
        } else {
            x.r.remangle_name(s.name, mangled, demangled, base);
        }
        uint32_t prolog = s.debug_start;
        uint32_t body = s.debug_end - s.debug_start;
        e.SymbolHdr.Name = x.r.keep(base);
        e.SectionID = s.section_id;
        e.SectionOffset = s.offset;
        e.TypeIndex = x.r.build_type_index(s.type);
        e.Length = s.length;
        e.PrologLen = static_cast<UBYTE2>(prolog);
        e.BodyLen = body;
        e.Flag = s.flags;
        e.DemangledName = x.r.keep(demangled);
        e.MangledName = x.r.keep(mangled);
    }
    // The body block starts debug_start bytes into the procedure and has the procedure's record
    // location. A body block built with the reader therefore reads its children from the records
    // after the procedure record, which are the procedure's locals. For a procedure at 0x100 with
    // debug_start 5 and debug_end 40, the body covers 0x105 for 35 bytes.
    static void add_body(Symbol& x) {
        Level_Symbol body;
        body.kind = Level_Symbol::Block;
        body.location = x.s.location;
        body.section_id = x.s.section_id;
        body.offset = x.s.offset + static_cast<UBYTE2>(x.s.debug_start);
        body.length = x.s.debug_end - x.s.debug_start;
        if (OMR_Symbol* child = x.r.make_symbol(body, x.with_reader)) x.node.add_first_child(*child);
    }
    static void procedure(Symbol& x) {
        procedure_fields(x, omr::entry_of<SN_PROCEDURE>(x.node));
        add_body(x);
    }
    // procedure_kind gives Member_Function only when the type entry is a member-function node,
    // which is what makes this cast match. An index that does not resolve gives class index 0.
    static void member_function(Symbol& x) {
        auto& e = omr::entry_of<SN_MEMBER_FUNCTION>(x.node);
        procedure_fields(x, e);
        const RDR_Debug_Type* t = x.r.type_entry(x.s.type);
        const auto* mf = t ? static_cast<const TN_MEMBERFUNCTION*>(t->type_entry()) : nullptr;
        e.ClassTypeIndex = x.r.build_type_index(mf ? mf->ClassIndex : 0);
        add_body(x);
    }
    // An automatic variable keeps its frame offset, not a section address.
    static void automatic(Symbol& x) {
        auto& e = omr::entry_of<SN_AUTO>(x.node);
        e.SymbolHdr.Name = x.name;
        e.FrameOffset = x.s.frame_offset;
        e.TypeIndex = x.r.build_type_index(x.s.type);
    }
    // The record's name is the demangled one; the unit's public at the
    // address gives the mangled and base names.
    static void static_data(Symbol& x) {
        auto& e = omr::entry_of<SN_STATIC>(x.node);
        e.SectionID = x.s.section_id;
        e.SectionOffset = x.s.offset;
        e.TypeIndex = x.r.build_type_index(x.s.type);
        e.DemangledName = x.name;
        if (const RDR_Link_Symbol* pub = x.r.find_public_symbol(x.s.section_id, x.s.offset)) {
            e.MangledName = x.r.keep(pub->_mangled_name);
            e.SymbolHdr.Name = x.r.keep(pub->_base_name);
        } else {
            e.MangledName = x.name;
            e.SymbolHdr.Name = x.name;
        }
    }
    // The register number is turned into a name by the shared omr helper.
    static void register_variable(Symbol& x) {
        auto& e = omr::entry_of<SN_REGISTER>(x.node);
        e.SymbolHdr.Name = x.name;
        e.TypeIndex = x.r.build_type_index(x.s.type);
        e.RegisterName = omr::register_name(x.s.register_number);
    }
    // The value is stored as decimal text, so a value of 42 becomes "42".
    static void constant(Symbol& x) {
        auto& e = omr::entry_of<SN_CONSTANT>(x.node);
        e.SymbolHdr.Name = x.name;
        e.TypeIndex = x.r.build_type_index(x.s.type);
        e.Value = x.r.keep(std::to_string(x.s.value));
    }
    static void tag(Symbol& x) {
        auto& e = omr::entry_of<SN_TAG>(x.node);
        e.SymbolHdr.Name = x.name;
        e.TypeIndex = x.r.build_type_index(x.s.type);
    }

    // Every Level_Symbol::Kind has a row, so null comes only for a value outside the enum.
    static const Row* row_of(Level_Symbol::Kind kind) {
        static const Row rows[] = {
            {Level_Symbol::Block, SN_NODE_BLOCK, true, block},
            {Level_Symbol::Procedure, SN_NODE_PROCEDURE, true, procedure},
            {Level_Symbol::Member_Function, SN_NODE_MEMBER_FUNCTION, true, member_function},
            {Level_Symbol::Auto, SN_NODE_AUTO, false, automatic},
            {Level_Symbol::Static, SN_NODE_STATIC, false, static_data},
            {Level_Symbol::Register, SN_NODE_REGISTER, false, register_variable},
            {Level_Symbol::Constant, SN_NODE_CONSTANT, false, constant},
            {Level_Symbol::Tag, SN_NODE_TAG, false, tag},
        };
        for (const Row& row : rows)
            if (row.kind == kind) return &row;
        return nullptr;
    }
};

// Only scope nodes built with with_reader get the reader, which first_child later needs. The
// record location goes on the node so first_child knows where the node's level starts.
OMR_Symbol* CV5_Object_Module_Reader::make_symbol(const Level_Symbol& s, bool with_reader) const {
    const CV5_Symbol_Builders::Row* row = CV5_Symbol_Builders::row_of(s.kind);
    if (!row) return nullptr;
    auto* self = const_cast<CV5_Object_Module_Reader*>(this);
    OMR_Symbol* node = omr::new_symbol(row->node, row->scope && with_reader ? self : nullptr, s.location);
    if (!node) return nullptr;
    CV5_Symbol_Builders::Symbol symbol{*this, s, keep(s.name), *node, with_reader};
    row->fill(symbol);
    return node;
}

// The first node built becomes the parent's first child and the others follow it as siblings.
// Symbols that make_symbol refuses are skipped, and an empty result gives null.
OMR_Symbol* CV5_Object_Module_Reader::build_level(const std::vector<Level_Symbol>& level, bool children_readable,
                                                  OMR_Symbol* parent) const {
    OMR_Symbol* first = nullptr;
    OMR_Symbol* last = nullptr;
    for (const Level_Symbol& s : level) {
        OMR_Symbol* node = make_symbol(s, children_readable);
        if (!node) continue;
        if (last) {
            last->add_sibling(*node);
        } else {
            first = node;
            if (parent) parent->add_first_child(*node);  // before the siblings, which take its parent
        }
        last = node;
    }
    return first;
}

// A procedure record makes a symbol when its type is a member-function type
// or a procedure type of a procedure leaf; otherwise none.
Procedure_Kind CV5_Object_Module_Reader::procedure_kind() const {
    // The returned function calls type_entry, which can build types, so it holds this reader and
    // must not outlive it.
    return [this](uint32_t type) {
        const RDR_Debug_Type* t = type_entry(type);
        const auto* e = t ? static_cast<const TYPE_ENTRY*>(t->type_entry()) : nullptr;
        if (e && e->NodeType == TN_NODE_MEMBERFUNCTION) return Level_Symbol::Member_Function;
        if (e && e->NodeType == TN_NODE_PROCEDURE_3) return Level_Symbol::Procedure;
        return Level_Symbol::Block;
    };
}

RDR_Symbol* CV5_Object_Module_Reader::first_symbol_entry() const {
    // The flag is set before anything is read, so a failed build is not retried and later calls
    // return null.
    if (_build_flags & kBuiltSymbols) return _first_symbol_entry;
    _build_flags |= kBuiltSymbols;
    // Without a global symbols subsection, no tree is built, not even from the unit's own symbols.
    if (!_emr || !_cv_global_info || !_cv_global_info->global_symbols()) return nullptr;
    const std::vector<uint8_t>& bytes = unit_bytes(_symbol_section, _symbol_bytes, _symbols_read);
    const List<const RDR_Subsection*>& subs = _compiled_unit.subsections();
    // With no subsection the id is 0, which makes read_symbol_level pass over the unit's own
    // level, leaving only the globals.
    uint32_t section_id = subs.num_items() && subs[0] && subs[0]->_section ? subs[0]->_section->_id : 0;
    std::vector<Level_Symbol> level = read_symbol_level(bytes, -1, section_id, procedure_kind());
    std::vector<Level_Symbol> globals = read_global_symbols(_cv_global_info->global_symbols_bytes(), unit_ranges());
    // Own symbols can read their children; the global level is built without the reader.
    OMR_Symbol* own = build_level(level, true, nullptr);
    OMR_Symbol* global = build_level(globals, false, nullptr);
    if (own && global) {
        OMR_Symbol* last = own;
        while (last->next_sibling()) last = static_cast<OMR_Symbol*>(last->next_sibling());
        last->add_sibling(*global);
        // add_sibling links one node; the rest of the global level follows it already.
    }
    // Either level can be empty, and the tree then starts at the other one.
    _first_symbol_entry = own ? own : global;
    return _first_symbol_entry;
}

// location is the record offset stored on the node, so the level read starts right after that
// record.
RDR_Symbol* CV5_Object_Module_Reader::first_child(const RDR_Symbol& symbol, unsigned int location) const {
    const auto* e = static_cast<const SYMBOL_ENTRY*>(symbol.symbol_entry());
    if (!e || !_emr) return nullptr;
    uint32_t section_id = 0;
    // Only blocks and procedure-like nodes have children; any other node gives null.
    switch (e->NodeType) {
        case SN_NODE_BLOCK: section_id = static_cast<const SN_BLOCK*>(symbol.symbol_entry())->SectionID; break;
        case SN_NODE_PROCEDURE:
        case SN_NODE_SECONDARY_PROCEDURE:
            section_id = static_cast<const SN_PROCEDURE*>(symbol.symbol_entry())->SectionID;
            break;
        case SN_NODE_MEMBER_FUNCTION:
            section_id = static_cast<const SN_MEMBER_FUNCTION*>(symbol.symbol_entry())->SectionID;
            break;
        default: return nullptr;
    }
    const std::vector<uint8_t>& bytes = unit_bytes(_symbol_section, _symbol_bytes, _symbols_read);
    std::vector<Level_Symbol> level = read_symbol_level(bytes, location, section_id, procedure_kind());
    // A symbol that is not an OMR_Symbol gives no parent, so its level is built but not attached.
    auto* parent = dynamic_cast<OMR_Symbol*>(const_cast<RDR_Symbol*>(&symbol));
    return build_level(level, true, parent);
}

const List<const RDR_Link_Symbol*>& CV5_Object_Module_Reader::function_entries(
    const List<const RDR_Section*>& sections) const {
    // Only the first call reaches the base class; later calls return the stored list.
    if (_build_flags & kBuiltFunctions) return _function_entries;
    _build_flags |= kBuiltFunctions;
    return RDR_Object_Module_Reader::function_entries(sections);
}

// ---- source files and lines ----

const List<const RDR_Source_File*>& CV5_Object_Module_Reader::source_files() const {
    if (_build_flags & kBuiltSourceFiles) return _source_files;
    _build_flags |= kBuiltSourceFiles;
    // Source modules are read only for debug versions "09" and "11"; other versions get an empty
    // list.
    if (_debug_version != kVersion09 && _debug_version != kVersion11) return _source_files;
    const std::vector<uint8_t>& bytes = unit_bytes(_line_number_section, _line_bytes, _lines_read);
    const CUL_File_System& fs = _module.file_system();
    for (const Source_File& f : read_source_module(bytes)) {
        auto* file = new RDR_Source_File;
        // Each name is split by the module's file system into a base name and a directory, and
        // both parts are converted.
        fs.base_name(file->_file_name, f.name);
        fs.directory_path(file->_path_name, f.name);
        fs.convert_file_name(file->_file_name);
        fs.convert_file_name(file->_path_name);
        _source_files.append(file);
    }
    return _source_files;
}

const List<const RDR_File_Inclusion*>& CV5_Object_Module_Reader::file_inclusions() const {
    if (_build_flags & kBuiltInclusions) return _file_inclusions;
    _build_flags |= kBuiltInclusions;
    const List<const RDR_Source_File*>& files = source_files();
    RDR_File_Inclusion* root = nullptr;
    for (unsigned i = 0; i < files.num_items(); ++i) {
        auto* inclusion = new RDR_File_Inclusion;
        inclusion->_source_file = files[i];
        inclusion->_parent_file_inclusion = root;
        inclusion->_inclusion_line_number = root ? 1 : 0;
        if (!root) root = inclusion;
        _file_inclusions.append(inclusion);
    }
    return _file_inclusions;
}

const List<const RDR_Source_Line*>& CV5_Object_Module_Reader::source_lines() const {
    if (!(_build_flags & kBuiltLines)) build_lines();
    return _source_lines;
}

// The flag is set first, so versions other than "09" and "11" and failed reads build nothing and
// are not retried.
void CV5_Object_Module_Reader::build_lines() const {
    _build_flags |= kBuiltLines;
    if (_debug_version != kVersion09 && _debug_version != kVersion11) return;
    const List<const RDR_File_Inclusion*>& inclusions = file_inclusions();
    const std::vector<uint8_t>& bytes = unit_bytes(_line_number_section, _line_bytes, _lines_read);
    // The files are read again from the cached bytes in the same order as source_files, so
    // position i matches inclusion i.
    std::vector<Source_File> files = read_source_module(bytes);
    const List<const RDR_Subsection*>& subs = _compiled_unit.subsections();
    for (size_t i = 0; i < files.size() && i < inclusions.num_items(); ++i) {
        for (const Line_Block& block : files[i].blocks) {
            const RDR_Section* section = nullptr;
            for (unsigned k = 0; k < subs.num_items() && !section; ++k)
                if (subs[k] && subs[k]->_section && subs[k]->_section->_id == block.segment)
                    section = subs[k]->_section;
            // A block whose segment matches no section of the unit is dropped.
            if (!section) continue;
            for (const auto& pair : block.pairs) {
                if (pair.second == 0) continue;
                RDR_Source_Line line;
                line._file_location._file_inclusion = inclusions[static_cast<unsigned>(i)];
                line._file_location._line_number = pair.second;
                line._relative_location._section = section;
                line._relative_location._section_offset = pair.first;
                // Each line is stored in the reader's buffer, and the list holds a pointer to that
                // stored copy.
                _source_line_buffers.push_back(line);
                _source_lines.append(&_source_line_buffers.back());
            }
        }
    }
}

// ---- publics ----

int CV5_Object_Module_Reader::read_public_symbols(List<const RDR_Link_Symbol*>& out,
                                                  const List<const RDR_Section*>& sections) {
    // Built once; every call then appends the same kept link symbols to out and returns 0.
    if (!(_build_flags & kBuiltPublics)) {
        _build_flags |= kBuiltPublics;
        std::vector<Public_Record> records;
        bool clean = false;
        // Version "00" reads the unit's own public subsection; versions "09" and "11" read the
        // global publics limited to this unit's ranges; other versions get none.
        if (_debug_version == kVersion00) {
            records = read_unit_publics(unit_bytes(_pub_section, _public_bytes, _publics_read));
            clean = true;
        } else if ((_debug_version == kVersion09 || _debug_version == kVersion11) && _cv_global_info &&
                   _cv_global_info->global_publics()) {
            records = unit_global_publics(_cv_global_info->global_publics_bytes(), _debug_version, unit_ranges());
        }
        for (Public_Record& r : records) {
            // The section with the record's id (a list that skips a section
            // header has no section at position segment - 1 for it).
            const RDR_Section* section = r.segment ? find_section(sections, r.segment) : nullptr;
            // Segment 0, or a segment with no matching section, drops the public.
            if (!section) continue;
            std::string name = r.name;
            if (clean) {
                // For "00" publics, one leading '_' or '?' is removed and the name is cut at the
                // first '@', so "_foo@8" becomes "foo".
                if (!name.empty() && (name[0] == '_' || name[0] == '?')) name.erase(0, 1);
                size_t at = name.find('@');
                if (at != std::string::npos) name.resize(at);
            }
            auto* link = new RDR_Link_Symbol;
            remangle_name(name, link->_mangled_name, link->_demangled_name, link->_base_name);
            // When the remangler left a global public unchanged and it starts with '_', that '_'
            // is removed from all three names, so "_main" with no demangler becomes "main".
            if (!clean && link->_mangled_name == name && link->_base_name == name && !name.empty() && name[0] == '_') {
                link->_mangled_name.erase(0, 1);
                link->_demangled_name.erase(0, 1);
                link->_base_name.erase(0, 1);
            }
            link->_offset = r.offset;
            link->_section = section;
            link->_size = 0;
            _public_symbols.append(link);
        }
    }
    for (unsigned i = 0; i < _public_symbols.num_items(); ++i) out.append(_public_symbols[i]);
    return 0;
}

// ---- types ----

RDR_Debug_Type_Table* CV5_Object_Module_Reader::debug_type_table() const {
    // The reader's own table is preferred over the borrowed one.
    return _cv_debug_type_table ? _cv_debug_type_table : _alternate_debug_type_table;
}

// With its own table the reader looks the index up first and builds it on a miss; an index that
// does not fit 32 bits cannot be built. A borrowed table answers by itself, and with neither table
// the result is null.
const RDR_Debug_Type* CV5_Object_Module_Reader::type_entry(unsigned long index) const {
    if (_cv_debug_type_table) {
        if (const RDR_Debug_Type* t = _cv_debug_type_table->lookup_type(index)) return t;
        return index <= 0xFFFFFFFFul ? build_type_entry(static_cast<uint32_t>(index)) : nullptr;
    }
    if (_alternate_debug_type_table) return _alternate_debug_type_table->get_type(index);
    return nullptr;
}

// The context gives build_cv_type new type indices from the module-wide global info, so indices
// made by different units do not collide. An index resolves when the table already holds it or the
// global types have a record for it with a non-zero leaf. Seeing C++ switches this reader's
// language to LANGUAGE_CPP.
const RDR_Debug_Type* CV5_Object_Module_Reader::build_type_entry(uint32_t index) const {
    if (!_cv_global_info || !_cv_debug_type_table) return nullptr;
    Cv_Type_Context context;
    context.next_type_index = [this] { return _cv_global_info->next_type_index(); };
    context.table_holds = [this](uint32_t i) { return _cv_debug_type_table->lookup_type(i) != nullptr; };
    context.resolves = [this](uint32_t i) {
        if (_cv_debug_type_table->lookup_type(i)) return true;
        uint16_t leaf;
        ByteReader fields;
        return _global_types.record(i, leaf, fields) && leaf != 0;
    };
    context.remangle = [this](const std::string& name, std::string& mangled, std::string& demangled) {
        std::string base;
        remangle_name(name, mangled, demangled, base);
    };
    context.static_name = [this](const std::string& name) {
        const RDR_Link_Symbol* pub = find_public_symbol(name);
        return pub ? pub->_mangled_name : std::string();
    };
    context.saw_cpp = [this] { _language = LANGUAGE_CPP; };
    Cv_Types made = build_cv_type(_global_types, index, context);
    if (made.empty()) return nullptr;
    for (const auto& [i, t] : made) {
        // A failed store of a helper type is ignored, and only the requested index decides the
        // result.
        if (!store_type(i, t) && i == index) return nullptr;  // the slot was taken
    }
    // The result is read back from the table, not taken from what was made.
    return _cv_debug_type_table->lookup_type(index);
}

// The fillers of the type entries, one per node kind: each copies a
// Cv_Type into the entry that store_type made for its kind (`name` is the
// node's name in a name buffer, or null).
struct CV5_Type_Stores {
    using R = CV5_Object_Module_Reader;
    using Fill = void (*)(const R&, const Cv_Type&, const char* name, void* entry);

    // Each filler casts the raw entry to the struct of its node kind; the dispatch through fill_of
    // is what makes that cast match.
    static void array(const R& r, const Cv_Type& t, const char* name, void* entry) {
        auto& e = *static_cast<TN_ARRAY*>(entry);
        e.SizeOfArray = t.size;
        e.BoundIndex = r.build_type_index(t.bound_index);
        e.TypeIndex = r.build_type_index(t.type_index);
        e.Name = name;
    }
    // The fields a base class and a data member share: where it stands in
    // the class, its access and its type.
    template <class Entry>
    static void place_in_class(const R& r, const Cv_Type& t, Entry& e) {
        // Base classes and class members share these five fields.
        e.Flags = t.flags;
        e.Protection = t.protection;
        e.TypeIndex = r.build_type_index(t.type_index);
        e.Offset = t.offset;
        e.OffsetSign = t.offset_sign;
    }
    static void base_class(const R& r, const Cv_Type& t, const char*, void* entry) {
        place_in_class(r, t, *static_cast<TN_BASECLASS*>(entry));
    }
    static void bit_string(const R&, const Cv_Type& t, const char*, void* entry) {
        auto& e = *static_cast<TN_BITSTRING*>(entry);
        e.Flags = t.flags;
        // The offset is narrowed to the entry's UBYTE1 field.
        e.Offset = static_cast<UBYTE1>(t.offset);
        e.SizeOfBitstring = t.size;
        e.SizeSign = t.size_sign;
    }
    static void class_type(const R& r, const Cv_Type& t, const char*, void* entry) {
        auto& e = *static_cast<TN_CLASS*>(entry);
        e.SizeOfClass = t.size;
        e.NumItems = static_cast<UBYTE2>(t.count);
        e.ItemListIndex = r.build_type_index(t.list_index);
        // The class takes both of its names from the type itself, not from the name parameter.
        e.Name = r.keep(t.name);
        e.DemangledName = r.keep(t.demangled_name);
    }
    static void class_def(const R& r, const Cv_Type& t, const char*, void* entry) {
        auto& e = *static_cast<TN_CLASSDEF*>(entry);
        e.TypeIndex = r.build_type_index(t.type_index);
        e.DefClassIndex = r.build_type_index(t.class_index);
    }
    static void class_member(const R& r, const Cv_Type& t, const char* name, void* entry) {
        auto& e = *static_cast<TN_CLASSMEMBER*>(entry);
        place_in_class(r, t, e);
        // The SSName is kept only when flags is non-zero; otherwise it is null.
        e.SSName = t.flags ? r.keep(t.ss_name) : nullptr;
        e.Name = name;
    }
    static void enumeration(const R& r, const Cv_Type& t, const char* name, void* entry) {
        auto& e = *static_cast<TN_ENUM*>(entry);
        e.TypeIndex = r.build_type_index(t.type_index);
        e.Name = name;
        e.NameAtIndex = r.build_type_index(t.list_index);
        e.StartIndex = t.start;
        e.StartNdxSign = t.start_sign;
        e.EndIndex = t.end;
        e.EndNdxSign = t.end_sign;
    }
    // Items go into the reader's container for their kind, chained from the entry's Next. Two
    // names give e.Next pointing to item 1 and item 1's Next pointing to item 2.
    static void list(const R& r, const Cv_Type& t, const char*, void* entry) {
        auto& e = *static_cast<TN_LIST*>(entry);
        e.ListType = t.list_type;
        // A new item, kept by the reader with the items of its kind and
        // linked after the last one (through its last field, Next).
        void** link = &e.Next;
        // Creates the item in the container, links it from the previous Next, and moves the link
        // to the new item's Next.
        auto append = [&link](auto& items) -> auto& {
            auto& item = items.emplace_back();
            *link = &item;
            link = reinterpret_cast<void**>(&item.Next);
            return item;
        };
        for (const Cv_List_Item& it : t.items) {
            switch (t.list_type) {
                case TN_LIST_NAMES: {
                    TN_NAMELIST& n = append(r._name_items);
                    n.Name = r.keep(it.name);
                    n.Offset = it.value;
                    n.OffsetSign = it.sign;
                    break;
                }
                case TN_LIST_INDICES: {
                    TN_INDEXLIST& n = append(r._index_items);
                    n.Name = r.keep(it.name);
                    n.ElementIndex = it.value;
                    n.ElementNdxSign = it.sign;
                    break;
                }
                case TN_LIST_TYPES:
                    // Type index 0 gives an empty TYPE_INDEX, not a converted primitive.
                    append(r._type_items).TypeIndex = it.type_index ? r.build_type_index(it.type_index) : TYPE_INDEX{};
                    break;
                // Any other list type is stored as a parameter list.
                default: {
                    TN_PARMLIST& n = append(r._parm_items);
                    n.Flags = it.flags;
                    n.TypeIndex = r.build_type_index(it.type_index);
                    break;
                }
            }
        }
    }
    static void member_function(const R& r, const Cv_Type& t, const char*, void* entry) {
        auto& e = *static_cast<TN_MEMBERFUNCTION*>(entry);
        e.TypeIndex = r.build_type_index(t.type_index);
        // ClassIndex stays raw; the member-function symbol builder passes it through
        // build_type_index.
        e.ClassIndex = t.class_index;
    }
    static void pointer(const R& r, const Cv_Type& t, const char* name, void* entry) {
        auto& e = *static_cast<TN_POINTER*>(entry);
        e.Flags = t.flags;
        e.TypeIndex = r.build_type_index(t.type_index);
        e.Name = name;
    }
    static void procedure(const R& r, const Cv_Type& t, const char*, void* entry) {
        auto& e = *static_cast<TN_PROCEDURE*>(entry);
        e.Flags = t.flags;
        // Both parameter counts take the same value.
        e.ParmCount = e.MaxParmCount = static_cast<UBYTE2>(t.count);
        e.TypeIndex = r.build_type_index(t.type_index);
        e.TypeListIndex = r.build_type_index(t.list_index);
    }
    static void structure(const R& r, const Cv_Type& t, const char* name, void* entry) {
        auto& e = *static_cast<TN_STRUCTURE*>(entry);
        e.Flags = t.flags;
        e.NumFields = static_cast<UBYTE2>(t.count);
        e.SizeOfStructure = t.size;
        e.TypeListIndex = r.build_type_index(t.list_index);
        // A name-list index of 0 leaves an empty TYPE_INDEX.
        e.NameListIndex = t.name_list_index ? r.build_type_index(t.name_list_index) : TYPE_INDEX{};
        e.Name = name;
    }
    static void user_def(const R& r, const Cv_Type& t, const char*, void* entry) {
        static_cast<TN_USERDEF*>(entry)->TypeIndex = r.build_type_index(t.type_index);
    }

    // The node kinds that CodeView types become.
    static Fill fill_of(uint32_t node) {
        // A node kind missing from these rows has no filler, and store_type then fails.
        static const struct {
            uint32_t node;
            Fill fill;
        } rows[] = {
            {TN_NODE_ARRAY, array},
            {TN_NODE_BASECLASS, base_class},
            {TN_NODE_BITSTRING, bit_string},
            {TN_NODE_CLASS, class_type},
            {TN_NODE_CLASSDEF, class_def},
            {TN_NODE_CLASSMEMBER, class_member},
            {TN_NODE_ENUM, enumeration},
            {TN_NODE_LIST, list},
            {TN_NODE_MEMBERFUNCTION, member_function},
            {TN_NODE_POINTER, pointer},
            {TN_NODE_PROCEDURE_3, procedure},
            {TN_NODE_STRUCTURE, structure},
            {TN_NODE_USERDEF, user_def},
        };
        for (const auto& row : rows)
            if (row.node == node) return row.fill;
        return nullptr;
    }
};

// Fails when no filler or entry exists for the node kind. When the table refuses the index, for
// example because it is already taken, the new entry is deleted here. The name is kept only when
// the type has one.
bool CV5_Object_Module_Reader::store_type(uint32_t index, const Cv_Type& t) const {
    CV5_Type_Stores::Fill fill = CV5_Type_Stores::fill_of(t.node);
    if (!fill) return false;
    OMR_Debug_Type* type = omr::new_type(t.node);
    if (!type) return false;
    fill(*this, t, t.has_name ? keep(t.name) : nullptr, type->type_entry());
    if (!_cv_debug_type_table->add_type(type, index)) {
        delete type;
        return false;
    }
    return true;
}
