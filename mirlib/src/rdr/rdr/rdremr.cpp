// The abstract executable-module reader and compiled units: section lookup,
// link-symbol searches, and the default units that collect the code no
// debug unit covers.
#include <cctype>
#include <new>
#include <map>
#include <string>
#include <vector>

#include "mirlib/cul_location.hpp"
#include "mirlib/omr_entries.hpp"
#include "mirlib/rdr_object_module_reader.hpp"
#include "mirlib/rdr_executable_module_reader.hpp"
#include "mirlib/rdr_module.hpp"

namespace {

// Half-open range [offset, offset + size). The end is computed in 64 bits so it cannot wrap, and a
// size of 0 holds nothing.
bool holds(const RDR_Subsection& s, uint32_t offset) {
    return offset >= s._offset && uint64_t{offset} < uint64_t{s._offset} + s._size;
}

// A link symbol of size 0 covers exactly its offset.
bool holds(const RDR_Link_Symbol& s, uint32_t offset) {
    // Otherwise the range is half-open: offset 0x100 with size 0x20 holds 0x100 through 0x11F.
    return offset == s._offset || (offset > s._offset && uint64_t{offset} < uint64_t{s._offset} + s._size);
}

// Returns the first match in list order, not the closest start. Entries with no section are
// skipped.
template <class Same_Section>
const RDR_Link_Symbol* first_holding(const List<const RDR_Link_Symbol*>& list, Same_Section same, uint32_t offset) {
    for (unsigned i = 0; i < list.num_items(); ++i) {
        const RDR_Link_Symbol* s = list[i];
        if (s && s->_section && same(*s->_section) && holds(*s, offset)) return s;
    }
    return nullptr;
}

// Case-insensitive comparison goes byte by byte through toupper. The cast to unsigned char keeps
// bytes above 0x7F valid arguments.
bool same_text(const std::string& a, const std::string& b, bool case_sensitive) {
    if (a.size() != b.size()) return false;
    if (case_sensitive) return a == b;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Appends to out without clearing it. A symbol matches when its section's type shares a bit with
// mask and its base name equals name.
void find_symbols(List<const RDR_Link_Symbol*>& out, const List<const RDR_Link_Symbol*>& symbols,
                  const std::string& name, unsigned case_sensitive, unsigned mask) {
    for (unsigned i = 0; i < symbols.num_items(); ++i) {
        const RDR_Link_Symbol* s = symbols[i];
        if (s && s->_section && (s->_section->_type & mask) && same_text(s->_base_name, name, case_sensitive != 0))
            out.append(s);
    }
}

// One shared empty list, returned by reference wherever a reader has no symbols.
const List<const RDR_Link_Symbol*>& empty_symbols() {
    static const List<const RDR_Link_Symbol*> empty;
    return empty;
}

}  // namespace

RDR_Compiled_Unit::RDR_Compiled_Unit(RDR_Executable_Module_Reader& emr, const List<const CUL_Demangler*>* demanglers)
    : _demanglers(demanglers), _emr(emr), _executable_module(emr.module()) {}

// Deletes the SN_PUBLIC chain built by first_public_symbol_entry, following sibling links.
RDR_Compiled_Unit::~RDR_Compiled_Unit() {
    for (RDR_Symbol* s = _first_public_entry; s;) {
        RDR_Symbol* next = s->next_sibling();
        delete s;
        s = next;
    }
}

bool RDR_Compiled_Unit::remove_object_module_reader() { return true; }
const CUL_Demangler* RDR_Compiled_Unit::demangler() const { return nullptr; }

// The object-module reader's list is used when it is non-empty. Otherwise the code-section link
// symbols are collected once into _function_entries; a unit with none collects them again on every
// call.
const List<const RDR_Link_Symbol*>& RDR_Compiled_Unit::function_entries() const {
    if (RDR_Object_Module_Reader* omr = object_module_reader()) {
        const List<const RDR_Link_Symbol*>& entries = omr->function_entries(_emr.sections());
        if (!entries.is_empty()) return entries;
    }
    if (_function_entries.is_empty()) link_symbols(_function_entries, Code_Section);
    return _function_entries;
}

const RDR_Link_Symbol* RDR_Compiled_Unit::find_function_entry(unsigned section_id, unsigned offset) const {
    return first_holding(
        function_entries(), [&](const RDR_Section& s) { return s._id == section_id; }, offset);
}

const RDR_Link_Symbol* RDR_Compiled_Unit::find_function_entry(const RDR_Section* section, unsigned offset) const {
    return first_holding(
        function_entries(), [&](const RDR_Section& s) { return &s == section; }, offset);
}

// Picks the entry with the largest start at or below offset in that section. With entries at 0x10
// and 0x40, offset 0x30 gives 0x10. Because the test is >=, a later entry with the same start
// wins.
const RDR_Link_Symbol* RDR_Compiled_Unit::find_previous_function_entry(unsigned section_id, unsigned offset) const {
    const List<const RDR_Link_Symbol*>& list = function_entries();
    const RDR_Link_Symbol* best = nullptr;
    for (unsigned i = 0; i < list.num_items(); ++i) {
        const RDR_Link_Symbol* s = list[i];
        if (s && s->_section && s->_section->_id == section_id && s->_offset <= offset &&
            (!best || s->_offset >= best->_offset))
            best = s;
    }
    return best;
}

// A reader looks up every procedure of a unit this way, so a search of the
// list each time would make reading a unit of n functions take n^2 steps.
const RDR_Link_Symbol* RDR_Compiled_Unit::find_link_symbol(unsigned section_id, unsigned offset) const {
    // The map key packs the section id above the offset: id 2, offset 0x1000 gives
    // 0x0000000200001000. Only a symbol starting exactly at the offset is found. The map is
    // rebuilt only when the list's item count changes. emplace keeps the first symbol when two
    // share a place.
    const List<const RDR_Link_Symbol*>& list = link_symbols();
    auto place = [](unsigned id, unsigned at) { return (static_cast<uint64_t>(id) << 32) | at; };
    if (_link_symbols_placed != list.num_items()) {
        _link_symbols_by_place.clear();
        for (unsigned i = 0; i < list.num_items(); ++i) {
            const RDR_Link_Symbol* s = list[i];
            if (s && s->_section) _link_symbols_by_place.emplace(place(s->_section->_id, s->_offset), s);
        }
        _link_symbols_placed = list.num_items();
    }
    auto found = _link_symbols_by_place.find(place(section_id, offset));
    return found != _link_symbols_by_place.end() ? found->second : nullptr;
}

// Exact, case-sensitive base-name match; results are appended to out.
void RDR_Compiled_Unit::find_link_symbols(List<const RDR_Link_Symbol*>& out, const std::string& name) const {
    const List<const RDR_Link_Symbol*>& list = link_symbols();
    for (unsigned i = 0; i < list.num_items(); ++i)
        if (list[i] && list[i]->_base_name == name) out.append(list[i]);
}

// A chain of SN_PUBLIC entries, one per link symbol; the entries point at
// the link symbols' text (the symbols outlive the chain).
RDR_Symbol* RDR_Compiled_Unit::first_public_symbol_entry() const {
    // The chain is built once and cached. A node whose entry memory could not be allocated is
    // dropped and the chain continues without it.
    if (_first_public_entry) return _first_public_entry;
    const List<const RDR_Link_Symbol*>& list = link_symbols();
    PUBLIC_Symbol* last = nullptr;
    for (unsigned i = 0; i < list.num_items(); ++i) {
        const RDR_Link_Symbol* s = list[i];
        if (!s) continue;
        auto* node = new PUBLIC_Symbol(sizeof(SN_PUBLIC));
        auto* entry = static_cast<SN_PUBLIC*>(node->symbol_entry());
        if (!entry) {
            delete node;
            continue;
        }
        entry->SymbolHdr.NodeType = SN_NODE_PUBLIC;
        entry->SymbolHdr.Name = s->_base_name.c_str();
        entry->SectionID = s->_section ? s->_section->_id : 0;
        entry->SectionOffset = s->_offset;
        // Public entries carry no type.
        entry->TypeIndex = TYPE_INDEX{nullptr, 0};
        entry->DemangledName = s->_demangled_name.c_str();
        entry->MangledName = s->_mangled_name.c_str();
        // Linked directly rather than through add_sibling. The nodes get no parent and form one
        // flat sibling chain.
        if (last) {
            last->_next_sibling_symbol = node;
            node->_previous_sibling_symbol = last;
        } else {
            _first_public_entry = node;
        }
        last = node;
    }
    return _first_public_entry;
}

// The entry is zero-filled. It is null when the allocation fails, which first_public_symbol_entry
// checks.
PUBLIC_Symbol::PUBLIC_Symbol(unsigned int entry_size) : _symbol_entry(new (std::nothrow) unsigned char[entry_size]()) {}

PUBLIC_Symbol::~PUBLIC_Symbol() { delete[] _symbol_entry; }

// Appends the link symbols whose section type shares a bit with mask. Null symbols and symbols
// with no section are left out.
void RDR_Compiled_Unit::link_symbols(List<const RDR_Link_Symbol*>& out, unsigned mask) const {
    const List<const RDR_Link_Symbol*>& symbols = link_symbols();
    for (unsigned i = 0; i < symbols.num_items(); ++i) {
        const RDR_Link_Symbol* s = symbols[i];
        if (s && s->_section && (s->_section->_type & mask)) out.append(s);
    }
}

// First match in list order; the other overload compares section pointers instead of ids.
const RDR_Subsection* RDR_Compiled_Unit::find_subsection(unsigned section_id, unsigned offset) const {
    const List<const RDR_Subsection*>& list = subsections();
    for (unsigned i = 0; i < list.num_items(); ++i) {
        const RDR_Subsection* s = list[i];
        if (s && s->_section && s->_section->_id == section_id && holds(*s, offset)) return s;
    }
    return nullptr;
}

const RDR_Subsection* RDR_Compiled_Unit::find_subsection(const RDR_Section* section, unsigned offset) const {
    const List<const RDR_Subsection*>& list = subsections();
    for (unsigned i = 0; i < list.num_items(); ++i) {
        const RDR_Subsection* s = list[i];
        if (s && s->_section == section && holds(*s, offset)) return s;
    }
    return nullptr;
}

RDR_No_Debug_Compiled_Unit::RDR_No_Debug_Compiled_Unit(RDR_Executable_Module_Reader& emr)
    : RDR_Compiled_Unit(emr, nullptr) {}

// A default unit owns the subsection objects handed to it by build_default_compiled_unit.
RDR_No_Debug_Compiled_Unit::~RDR_No_Debug_Compiled_Unit() {
    for (unsigned i = 0; i < _subsections.num_items(); ++i) delete _subsections[i];
}

// With no link symbols, function_entries and the name searches of a default unit find nothing.
const List<const RDR_Link_Symbol*>& RDR_No_Debug_Compiled_Unit::link_symbols() const { return empty_symbols(); }

RDR_Executable_Module_Reader::RDR_Executable_Module_Reader(RDR_Module& module,
                                                           const List<const CUL_Demangler*>* demanglers)
    : _module(module), _demanglers(demanglers), _demanglers_fetched(demanglers != nullptr) {}

// The reader owns its default units, its entry point and its section objects.
RDR_Executable_Module_Reader::~RDR_Executable_Module_Reader() {
    for (unsigned i = 0; i < _default_compiled_units.num_items(); ++i) delete _default_compiled_units[i];
    delete _entry_point;
    for (unsigned i = 0; i < _sections.num_items(); ++i) delete _sections[i];
}

// The module is asked once, and a null answer is kept as well.
const List<const CUL_Demangler*>* RDR_Executable_Module_Reader::demanglers() const {
    if (!_demanglers_fetched) {
        _demanglers = _module.demanglers();
        _demanglers_fetched = true;
    }
    return _demanglers;
}

// Searches the unit's code-section link symbols by mangled name. The whole list is tried for
// "main" before any entry is tried for "MAIN". The filtered list has no null entries, so code[i]
// can be dereferenced.
const RDR_Link_Symbol* RDR_Executable_Module_Reader::main_link_symbol(const RDR_Compiled_Unit& unit) const {
    List<const RDR_Link_Symbol*> code;
    unit.link_symbols(code, Code_Section);
    for (const char* name : {"main", "MAIN"})
        for (unsigned i = 0; i < code.num_items(); ++i)
            if (code[i]->_mangled_name == name) return code[i];
    return nullptr;
}

const RDR_Section* RDR_Executable_Module_Reader::get_section(unsigned id) const {
    return section_with_id(sections(), id);
}

// Fast path for ids that match list positions: id 3 is first checked at list[2]. Otherwise the
// list is scanned linearly. Id 0 names no section.
const RDR_Section* RDR_Executable_Module_Reader::section_with_id(const List<const RDR_Section*>& list, unsigned id) {
    if (id == 0) return nullptr;
    if (id <= list.num_items() && list[id - 1] && list[id - 1]->_id == id) return list[id - 1];
    for (unsigned i = 0; i < list.num_items(); ++i)
        if (list[i] && list[i]->_id == id) return list[i];
    return nullptr;
}

// The first section of data type in list order.
const RDR_Section* RDR_Executable_Module_Reader::default_data_section() const {
    const List<const RDR_Section*>& list = sections();
    for (unsigned i = 0; i < list.num_items(); ++i)
        if (list[i]->_type == Data_Section) return list[i];
    return nullptr;
}

const CUL_Relocatable_Location* RDR_Executable_Module_Reader::section_starting_address(const RDR_Section&) const {
    return nullptr;
}

const List<const RDR_Link_Symbol*>& RDR_Executable_Module_Reader::export_symbols() const { return empty_symbols(); }

void RDR_Executable_Module_Reader::subsections(List<const RDR_Subsection*>&, const RDR_Compiled_Unit&) const {}
void RDR_Executable_Module_Reader::link_symbols(List<const RDR_Link_Symbol*>&, const RDR_Compiled_Unit&) const {}

const List<const RDR_Compiled_Unit*>& RDR_Executable_Module_Reader::debug_compiled_units() const {
    static const List<const RDR_Compiled_Unit*> empty;
    return empty;
}

// The unit gets a copy of the list of pointers and deletes the subsections in its destructor.
RDR_Compiled_Unit* RDR_Executable_Module_Reader::build_default_compiled_unit(
    const std::string& name, List<const RDR_Subsection*>& subsections) const {
    auto* unit = new RDR_No_Debug_Compiled_Unit(const_cast<RDR_Executable_Module_Reader&>(*this));
    unit->_name = name;
    unit->_subsections = subsections;
    return unit;
}

// The first unit in compiled_units order that holds the address. Default units are appended after
// the debug units, so a debug unit wins.
const RDR_Compiled_Unit* RDR_Executable_Module_Reader::find_compiled_unit(unsigned section_id, unsigned offset) const {
    const List<const RDR_Compiled_Unit*>& units = compiled_units();
    for (unsigned i = 0; i < units.num_items(); ++i)
        if (units[i]->find_subsection(section_id, offset)) return units[i];
    return nullptr;
}

// Results from every unit are appended in unit order; out is not cleared.
void RDR_Executable_Module_Reader::find_link_symbols(List<const RDR_Link_Symbol*>& out, const std::string& name,
                                                     unsigned case_sensitive, unsigned mask) const {
    const List<const RDR_Compiled_Unit*>& units = compiled_units();
    for (unsigned i = 0; i < units.num_items(); ++i)
        find_symbols(out, units[i]->link_symbols(), name, case_sensitive, mask);
}

void RDR_Executable_Module_Reader::find_export_symbols(List<const RDR_Link_Symbol*>& out, const std::string& name,
                                                       unsigned case_sensitive, unsigned mask) const {
    find_symbols(out, export_symbols(), name, case_sensitive, mask);
}

namespace {

// The code not yet covered: per code section in section order, its gaps
// (offset -> length; disjoint, so ordered by offset), found through the
// section in logarithmic time however many subsections the units bring.
struct Section_Gap {
    const RDR_Section* section;
    std::map<uint32_t, uint32_t> gaps;
};
struct Code_Gaps {
    std::vector<Section_Gap> code;
    std::map<const RDR_Section*, size_t> index;  // of the sections with gaps left
    // The number of sections still in index. When it reaches 0, compiled_units stops covering.
    size_t sections_left = 0;
};

// Every code section one gap as long as itself.
Code_Gaps uncovered_code(const List<const RDR_Section*>& list) {
    // A section pointer that appears twice in the list is added only once.
    Code_Gaps all;
    for (unsigned i = 0; i < list.num_items(); ++i) {
        if (list[i]->_type != Code_Section || all.index.count(list[i])) continue;
        all.index[list[i]] = all.code.size();
        all.code.push_back({list[i], {{0, list[i]->_size}}});
    }
    all.sections_left = all.code.size();
    return all;
}

// Takes the subsection's code out of its section's gaps.
void cover(Code_Gaps& all, const RDR_Subsection& s) {
    // Only the gap holding the subsection's start is trimmed. For example, gap {0: 0x1000} with a
    // subsection at 0x200 of size 0x100 becomes {0: 0x200, 0x300: 0xD00}.
    auto found = all.index.find(s._section);
    if (found == all.index.end()) return;
    std::map<uint32_t, uint32_t>& gaps = all.code[found->second].gaps;
    // Steps back from the first gap that starts after the offset, reaching the gap with the
    // greatest start at or below it.
    auto gap = gaps.upper_bound(s._offset);
    if (gap == gaps.begin()) return;
    --gap;
    uint64_t gap_end = uint64_t{gap->first} + gap->second;
    if (s._offset >= gap_end) return;  // in code already covered
    if (s._offset == gap->first) {
        // A subsection that starts the gap moves the gap's start forward: gap {0x200: 0x800}
        // covered by 0x100 bytes becomes {0x300: 0x700}. The gap is re-keyed because the key
        // changes.
        if (s._size < gap->second) {
            uint32_t offset = gap->first + s._size, length = gap->second - s._size;
            gaps.erase(gap);
            gaps.emplace(offset, length);
        } else {
            gaps.erase(gap);
            // A section with no gaps left leaves index, and later subsections in it are ignored.
            if (gaps.empty()) {
                all.index.erase(found);
                --all.sections_left;
            }
        }
    } else {
        uint64_t sub_end = uint64_t{s._offset} + s._size;
        // The part after the subsection survives only when the subsection ends inside the gap.
        if (sub_end < gap_end) gaps.emplace(static_cast<uint32_t>(sub_end), static_cast<uint32_t>(gap_end - sub_end));
        // The front part keeps its key and is only shortened.
        gap->second = s._offset - gap->first;
    }
}

// The gaps of a section as subsections named 1, 2, ... (the caller's to
// keep or delete).
List<const RDR_Subsection*> gap_subsections(const Section_Gap& sg) {
    // Numbering restarts at 1 for each section and follows offset order.
    List<const RDR_Subsection*> subs;
    unsigned n = 0;
    for (const auto& [offset, length] : sg.gaps) {
        auto* s = new RDR_Subsection;
        s->_name = std::to_string(++n);
        s->_section = sg.section;
        s->_offset = offset;
        s->_size = length;
        subs.append(s);
    }
    return subs;
}

}  // namespace

// Built once and cached after the first call. Debug units come first. When the reader says its
// debug units leave no gaps, they are the whole answer. Otherwise each subsection removes its code
// from the gaps, and the loops stop once no section has gaps left. With no debug units, every code
// section becomes one default unit.
const List<const RDR_Compiled_Unit*>& RDR_Executable_Module_Reader::compiled_units() const {
    if (!_compiled_units.is_empty()) return _compiled_units;
    const List<const RDR_Compiled_Unit*>& debug = debug_compiled_units();
    Code_Gaps uncovered = uncovered_code(sections());
    if (!debug.is_empty()) {
        _compiled_units = debug;
        if (!debug_compiled_units_gaps_possible()) return _compiled_units;
        for (unsigned u = 0; u < debug.num_items() && uncovered.sections_left; ++u) {
            const List<const RDR_Subsection*>& subs = debug[u]->subsections();
            for (unsigned k = 0; k < subs.num_items() && uncovered.sections_left; ++k)
                if (subs[k]) cover(uncovered, *subs[k]);
        }
    }
    // A default unit for each code section with code left uncovered.
    std::string prefix = _module.base_name() + ":";
    for (const Section_Gap& sg : uncovered.code) {
        if (sg.gaps.empty()) continue;
        List<const RDR_Subsection*> subs = gap_subsections(sg);
        RDR_Compiled_Unit* unit = build_default_compiled_unit(prefix + std::to_string(sg.section->_id), subs);
        if (unit) {
            _default_compiled_units.append(unit);
        } else {
            for (unsigned i = 0; i < subs.num_items(); ++i) delete subs[i];
        }
    }
    // Default units go after the debug units, which find_compiled_unit relies on for precedence.
    _compiled_units += _default_compiled_units;
    return _compiled_units;
}
