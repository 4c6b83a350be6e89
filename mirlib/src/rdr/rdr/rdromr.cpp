// The object-module reader base: the line table with its offset and
// file-inclusion chains, the address and line queries, the prolog test, the
// default procedure list and the demangler choice.
#include <algorithm>
#include <new>
#include <unordered_set>
#include <vector>

#include "mirlib/cul_demangler.hpp"
#include "mirlib/omr_entries.hpp"
#include "mirlib/rdr_object_module_reader.hpp"

namespace {

// Offset of an entry's line in its section: the key of the subsection chains and of every span.
// The entry's source line must not be null.
uint32_t offset_of(const LINE_INFO* e) { return e->source_line->_relative_location._section_offset; }
// Line number of an entry's line: the key of the file-inclusion chains.
uint32_t line_of(const LINE_INFO* e) { return e->source_line->_file_location._line_number; }

// The end is summed in 64 bits so that a subsection reaching 2^32 does not wrap. With _offset
// 0xFFFFFFF0 and _size 0x20 the end is 0x1_00000010, so offset 0xFFFFFFFF is covered; in 32 bits
// the end would be 0x10 and nothing would be.
bool covers(const RDR_Subsection& s, const RDR_Section* section, uint32_t offset) {
    return s._section == section && offset >= s._offset && uint64_t{offset} < uint64_t{s._offset} + s._size;
}

// A null name gives an empty string.
std::string text(EVLSTRING* s) { return s ? std::string(s) : std::string(); }

// The three node kinds whose fields are read through the SN_PROCEDURE layout.
bool is_procedure(uint32_t node) {
    return node == SN_NODE_PROCEDURE || node == SN_NODE_SECONDARY_PROCEDURE || node == SN_NODE_NAMESPACE_PROC;
}

// Links entries (already in chain order) through the given link, returning head and tail.
template <class Info>
void link_chain(Info& info, const std::vector<LINE_INFO*>& entries, size_t begin, size_t end,
                LINE_INFO* LINE_INFO::*link) {
    // Entries [begin, end) must be non-empty. The tail's link is not written: it is still null
    // from the line table's construction, and that ends the chain.
    info.first_source_line = entries[begin];
    for (size_t k = begin; k + 1 < end; ++k) entries[k]->*link = entries[k + 1];
    info.last_source_line = entries[end - 1];
}

}  // namespace

RDR_Symbol::~RDR_Symbol() = default;

RDR_Object_Module_Reader::RDR_Object_Module_Reader(const List<const CUL_Demangler*>* demanglers)
    : _demanglers(demanglers) {}

// The reader owns the line-table array, the subsection-info array, the singly linked
// inclusion-info list and the link symbols built by function_entries.
RDR_Object_Module_Reader::~RDR_Object_Module_Reader() {
    delete[] _line_entries;
    delete[] _subsection_info;
    while (_file_inclusion_info) {
        FILE_INCLUSION_INFO* next = _file_inclusion_info->next;
        delete _file_inclusion_info;
        _file_inclusion_info = next;
    }
    for (unsigned i = 0; i < _function_entries.num_items(); ++i) delete _function_entries[i];
}

// Walks the sibling list from first_symbol_entry and keeps a link symbol for each procedure or
// member function.
const List<const RDR_Link_Symbol*>& RDR_Object_Module_Reader::function_entries(
    const List<const RDR_Section*>& sections) const {
    // The list is built once. A later call gets the sections of the first call, whatever it
    // passes. If the first walk found no function, the walk repeats on every call.
    if (!_function_entries.is_empty()) return _function_entries;
    for (const RDR_Symbol* s = first_symbol_entry(); s; s = s->next_sibling()) {
        const void* entry = s->symbol_entry();
        if (!entry) continue;
        // NodeType sits in the header shared by every entry layout and picks which layout to read.
        uint32_t node = static_cast<const SYMBOL_ENTRY*>(entry)->NodeType;
        // Allocated before the kind is known; deleted again below for any other kind.
        auto* symbol = new RDR_Link_Symbol;
        if (is_procedure(node)) {
            // The three procedure kinds share the fields read here.
            const auto* p = static_cast<const SN_PROCEDURE*>(entry);
            // Only the names come through the namespace-procedure layout; offset, section and
            // length come from the SN_PROCEDURE view.
            const auto* n = static_cast<const SN_NAMESPACE_PROC*>(entry);
            symbol->_base_name = text(p->SymbolHdr.Name);
            symbol->_demangled_name = text(node == SN_NODE_NAMESPACE_PROC ? n->DemangledName : p->DemangledName);
            symbol->_mangled_name = text(node == SN_NODE_NAMESPACE_PROC ? n->MangledName : p->MangledName);
            symbol->_offset = p->SectionOffset;
            // Null when no listed section has this id.
            symbol->_section = find_section(sections, p->SectionID);
            symbol->_size = p->Length;
        } else if (node == SN_NODE_MEMBER_FUNCTION) {
            const auto* m = static_cast<const SN_MEMBER_FUNCTION*>(entry);
            symbol->_base_name = text(m->SymbolHdr.Name);
            symbol->_demangled_name = text(m->DemangledName);
            symbol->_mangled_name = text(m->MangledName);
            symbol->_offset = m->SectionOffset;
            symbol->_section = find_section(sections, m->SectionID);
            symbol->_size = m->Length;
        } else {
            delete symbol;
            continue;
        }
        _function_entries.append(symbol);
    }
    return _function_entries;
}

// Linear scan that skips null entries and returns the first section with a matching id.
const RDR_Section* RDR_Object_Module_Reader::find_section(const List<const RDR_Section*>& sections, unsigned id) {
    for (unsigned i = 0; i < sections.num_items(); ++i)
        if (sections[i] && sections[i]->_id == id) return sections[i];
    return nullptr;
}

// The base reader appends no public symbols and reports 0.
int RDR_Object_Module_Reader::read_public_symbols(List<const RDR_Link_Symbol*>&, const List<const RDR_Section*>&) {
    return 0;
}

// Climbs the parent links from the first inclusion in the list to reach the outermost one.
const RDR_File_Inclusion* RDR_Object_Module_Reader::root_file_inclusion() const {
    const List<const RDR_File_Inclusion*>& list = file_inclusions();
    if (list.is_empty() || !list[0]) return nullptr;
    const RDR_File_Inclusion* f = list[0];
    // Parents come from the debug information: a damaged one may loop.
    std::unordered_set<const RDR_File_Inclusion*> seen{f};
    while (f->_parent_file_inclusion && seen.insert(f->_parent_file_inclusion).second) f = f->_parent_file_inclusion;
    // On a parent loop, this is the inclusion whose parent had already been visited.
    return f;
}

// Appends without clearing out. The match is by object identity, not by file name.
void RDR_Object_Module_Reader::file_inclusions(List<const RDR_File_Inclusion*>& out,
                                               const RDR_Source_File& source_file) const {
    const List<const RDR_File_Inclusion*>& list = file_inclusions();
    for (unsigned i = 0; i < list.num_items(); ++i)
        if (list[i] && list[i]->_source_file == &source_file) out.append(list[i]);
}

// True when at least one line entry was chained into this inclusion; building the chains on first
// use.
bool RDR_Object_Module_Reader::has_executable_lines(const RDR_File_Inclusion& inclusion) const {
    const FILE_INCLUSION_INFO* info = find_file_inclusion_info(inclusion);
    return info && info->first_source_line;
}

// The chain ascends by line number, so its tail holds the highest line; 0 when the inclusion has
// no lines.
unsigned RDR_Object_Module_Reader::last_executable_line(const RDR_File_Inclusion& inclusion) const {
    const FILE_INCLUSION_INFO* info = find_file_inclusion_info(inclusion);
    return info && info->last_source_line ? line_of(info->last_source_line) : 0;
}

// Appends the inclusion's lines in ascending line number; lines with equal numbers keep line-table
// order.
void RDR_Object_Module_Reader::line_number_info(List<const RDR_Source_Line*>& out,
                                                const RDR_File_Inclusion& inclusion) const {
    const FILE_INCLUSION_INFO* info = find_file_inclusion_info(inclusion);
    if (!info) return;
    for (const LINE_INFO* e = info->first_source_line; e; e = e->next_source_line) out.append(e->source_line);
}

// Appends the subsection's lines in ascending offset. The subsection must be the same object that
// subsections() lists, since it is found by address.
void RDR_Object_Module_Reader::line_number_info(List<const RDR_Source_Line*>& out,
                                                const RDR_Subsection& subsection) const {
    const SUBSECTION_INFO* info = find_subsection_info(subsection);
    if (!info) return;
    for (const LINE_INFO* e = info->first_source_line; e; e = e->next_offset) out.append(e->source_line);
}

// Appends the location of every line whose number equals the requested one exactly; other numbers
// match nothing.
void RDR_Object_Module_Reader::source_line_entry_points(List<const RDR_Source_Relative_Location*>& out,
                                                        const RDR_Source_File_Location& location) const {
    if (!location._file_inclusion) return;
    List<const LINE_INFO*> lines;
    find_source_lines(lines, *location._file_inclusion, location._line_number);
    for (unsigned i = 0; i < lines.num_items(); ++i) out.append(&lines[i]->source_line->_relative_location);
}

// Each range is a new object appended to out, starting at the matching line's own offset and
// running for its span.
void RDR_Object_Module_Reader::source_line_ranges(List<RDR_Source_Range*>& out,
                                                  const RDR_Source_File_Location& location) const {
    if (!location._file_inclusion) return;
    List<const LINE_INFO*> lines;
    find_source_lines(lines, *location._file_inclusion, location._line_number);
    for (unsigned i = 0; i < lines.num_items(); ++i)
        out.append(new RDR_Source_Range{lines[i]->source_line->_relative_location, find_line_span(lines[i])});
}

// Finds the lines at the greatest chained offset not above the location, within the first covering
// subsection. Each range starts at that line's offset, which can be below the queried offset.
void RDR_Object_Module_Reader::source_location_ranges(List<RDR_Source_Range*>& out,
                                                      const RDR_Source_Relative_Location& location) const {
    List<const LINE_INFO*> lines;
    find_source_lines(lines, location._section, location._section_offset);
    for (unsigned i = 0; i < lines.num_items(); ++i)
        out.append(new RDR_Source_Range{lines[i]->source_line->_relative_location, find_line_span(lines[i])});
}

// Same lookup as source_location_ranges, giving the file locations of the matching lines.
void RDR_Object_Module_Reader::map_relative_loc_to_source_loc(List<const RDR_Source_File_Location*>& out,
                                                              const RDR_Source_Relative_Location& location) const {
    List<const LINE_INFO*> lines;
    find_source_lines(lines, location._section, location._section_offset);
    for (unsigned i = 0; i < lines.num_items(); ++i) out.append(&lines[i]->source_line->_file_location);
}

// Scans every procedure and member function in the location's section. Example: a procedure at
// 0x100 with PrologLen 0x10 holds offsets 0x100 to 0x10F in its prolog, and 0x110 lies outside.
bool RDR_Object_Module_Reader::location_is_in_prolog(RDR_Source_Range& range,
                                                     const RDR_Source_Relative_Location& location) const {
    if (!location._section) return false;
    for (const RDR_Symbol* s = first_symbol_entry(); s; s = s->next_sibling()) {
        const void* entry = s->symbol_entry();
        if (!entry) continue;
        uint32_t node = static_cast<const SYMBOL_ENTRY*>(entry)->NodeType;
        uint32_t id, offset, prolog;
        if (is_procedure(node)) {
            const auto* p = static_cast<const SN_PROCEDURE*>(entry);
            id = p->SectionID, offset = p->SectionOffset, prolog = p->PrologLen;
        } else if (node == SN_NODE_MEMBER_FUNCTION) {
            const auto* m = static_cast<const SN_MEMBER_FUNCTION*>(entry);
            id = m->SectionID, offset = m->SectionOffset, prolog = m->PrologLen;
        } else {
            continue;
        }
        if (id != location._section->_id) continue;
        // Overwritten for each procedure of the section before the test. On false, range holds the
        // last such procedure met, or is untouched if the section has none.
        range = RDR_Source_Range{{location._section, offset}, prolog};
        if (location._section_offset >= offset && uint64_t{location._section_offset} < uint64_t{offset} + prolog)
            return true;
    }
    return false;
}

// The choice is cached in _mydemangler. First choice is the first demangler of the module's
// language; next is the first dominant one. When neither exists, null is returned and the search
// repeats on the next call.
const CUL_Demangler* RDR_Object_Module_Reader::demangler() const {
    if (!_demanglers) return nullptr;
    if (_mydemangler) return _mydemangler;
    RDR_Language lang = language();
    for (unsigned i = 0; i < _demanglers->num_items() && !_mydemangler; ++i)
        if ((*_demanglers)[i] && (*_demanglers)[i]->language() == lang) _mydemangler = (*_demanglers)[i];
    for (unsigned i = 0; i < _demanglers->num_items() && !_mydemangler; ++i)
        if ((*_demanglers)[i] && (*_demanglers)[i]->is_dominant_language()) _mydemangler = (*_demanglers)[i];
    return _mydemangler;
}

// compare(0, n, ...) on a shorter name compares only what is there, so "_" and the empty name do
// not count as C or C++ compiler names.
bool RDR_Object_Module_Reader::is_compiler_generated_name(const std::string& name) const {
    switch (language()) {
        case LANGUAGE_C:
        case LANGUAGE_CPP: return name.compare(0, 2, "__") == 0;
        case LANGUAGE_COBOL: return name.compare(0, 1, "_") == 0;
        default: return false;
    }
}

// The line table: one entry per source line, in the derived reader's order.
void RDR_Object_Module_Reader::build_line_table() const {
    // The flag is set first. An empty source list or a failed allocation therefore leaves the
    // table empty for good and is not retried.
    if (_line_table_built) return;
    _line_table_built = true;
    const List<const RDR_Source_Line*>& lines = source_lines();
    if (lines.is_empty()) return;
    // On allocation failure, _line_entries and _num_line_entries keep the values they had.
    LINE_INFO* entries = new (std::nothrow) LINE_INFO[lines.num_items()];
    if (!entries) return;
    // Both links start null; link_chain relies on this to end each chain.
    for (unsigned i = 0; i < lines.num_items(); ++i) entries[i] = LINE_INFO{lines[i], nullptr, nullptr};
    _line_entries = entries;
    _num_line_entries = static_cast<int32_t>(lines.num_items());
}

// For every section, the first subsection (in list order) that covers each
// stretch of offsets: the boundaries of all subsections cut the section
// into stretches, and painting the subsections in list order gives each
// stretch to the first that covers it.  A lookup is then one binary search,
// however many (and however overlapping) the subsections are.
int32_t RDR_Object_Module_Reader::Covering::find(uint32_t offset) const {
    // points holds the sorted distinct boundaries, and stretch j is [points[j], points[j+1]). With
    // points {0x10, 0x20, 0x30}, offset 0x25 gives j = 1; 0x30 gives j = 2, which is not below
    // owner.size() 2, so -1; 0x08 gives -1 at once.
    auto at = std::upper_bound(points.begin(), points.end(), uint64_t{offset});
    if (at == points.begin()) return -1;
    size_t j = static_cast<size_t>(at - points.begin()) - 1;
    return j < owner.size() ? owner[j] : -1;
}

// Groups the non-null, non-empty subsections by section, each span keeping its index into
// _subsection_info, and paints one Covering per section.
void RDR_Object_Module_Reader::build_covering() const {
    struct Span {
        uint64_t begin, end;
        int32_t info;
    };
    std::unordered_map<const RDR_Section*, std::vector<Span>> spans;
    for (int32_t i = 0; i < _num_subsections; ++i) {
        const RDR_Subsection* s = _subsection_info[i].subsection;
        // The end is kept in 64 bits so that it cannot wrap, as in covers.
        if (s && s->_size) spans[s->_section].push_back({s->_offset, uint64_t{s->_offset} + s->_size, i});
    }
    for (auto& [section, list] : spans) {
        Covering& c = _covering[section];
        for (const Span& s : list) {
            c.points.push_back(s.begin);
            c.points.push_back(s.end);
        }
        std::sort(c.points.begin(), c.points.end());
        // Removing duplicate boundaries keeps every stretch non-empty. Each listed span has begin
        // < end, so at least two points remain.
        c.points.erase(std::unique(c.points.begin(), c.points.end()), c.points.end());
        // -1 marks a stretch that lies in a gap between subsections.
        c.owner.assign(c.points.size() - 1, -1);
        // next[j]: the first stretch >= j still unpainted (path-halving skip list).
        std::vector<size_t> next(c.owner.size() + 1);
        // Every stretch starts as its own representative, meaning unpainted.
        for (size_t j = 0; j < next.size(); ++j) next[j] = j;
        auto unpainted = [&](size_t j) {
            while (next[j] != j) j = next[j] = next[next[j]];
            return j;
        };
        // Each stretch is painted once. After painting, next[j] moves past it, so later spans skip
        // it and the first span in list order keeps it. Example: A = [0x10, 0x30), then B = [0x20,
        // 0x40). A paints stretches 0 and 1, B paints only stretch 2, and find(0x25) gives A.
        for (const Span& s : list) {  // in list order
            // A span's begin and end are themselves points, so lower_bound lands on them exactly
            // and the span covers stretches first to last - 1.
            size_t first = std::lower_bound(c.points.begin(), c.points.end(), s.begin) - c.points.begin();
            size_t last = std::lower_bound(c.points.begin(), c.points.end(), s.end) - c.points.begin();
            for (size_t j = unpainted(first); j < last; j = unpainted(j)) {
                c.owner[j] = s.info;
                next[j] = j + 1;
            }
        }
    }
}

// Chains of the subsections.  Each line joins the subsection of the line
// before it when that one covers it too, else the first that covers it;
// each chain is then sorted by offset, stably, so that equal offsets keep
// the line-table order.
void RDR_Object_Module_Reader::build_offset_sort_table() const {
    // Built once, with the flag set first; the line table must exist before the lines can be
    // sorted into chains.
    if (_offset_table_built) return;
    _offset_table_built = true;
    build_line_table();
    const List<const RDR_Subsection*>& subs = subsections();
    if (subs.is_empty()) return;
    SUBSECTION_INFO* infos = new (std::nothrow) SUBSECTION_INFO[subs.num_items()];
    if (!infos) return;
    // The info index equals the position in subsections(), which is the painting order of
    // build_covering.
    for (unsigned i = 0; i < subs.num_items(); ++i) infos[i] = SUBSECTION_INFO{subs[i], nullptr, nullptr, nullptr};
    _subsection_info = infos;
    _num_subsections = static_cast<int32_t>(subs.num_items());
    try {
        // build_covering and the vectors below can throw bad_alloc; the handler undoes partial
        // work.
        build_covering();
        std::vector<std::pair<int32_t, LINE_INFO*>> members;
        int32_t current = -1;
        for (int32_t i = 0; i < _num_line_entries; ++i) {
            LINE_INFO* e = &_line_entries[i];
            if (!e->source_line) continue;
            const RDR_Source_Relative_Location& at = e->source_line->_relative_location;
            // A line stays with the previous line's subsection while that one covers it. Among
            // overlapping subsections, a run of lines therefore keeps one owner; otherwise the
            // covering gives the first in list order.
            if (current < 0 || !infos[current].subsection ||
                !covers(*infos[current].subsection, at._section, at._section_offset)) {
                auto c = _covering.find(at._section);
                current = c == _covering.end() ? -1 : c->second.find(at._section_offset);
            }
            // Lines outside every subsection join no chain.
            if (current >= 0) members.emplace_back(current, e);
        }
        // Grouped by subsection index, then by offset; stability keeps line-table order among
        // equal offsets.
        std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : offset_of(a.second) < offset_of(b.second);
        });
        std::vector<LINE_INFO*> chain(members.size());
        for (size_t k = 0; k < members.size(); ++k) chain[k] = members[k].second;
        // Each group of one subsection index becomes that subsection's chain.
        for (size_t begin = 0, end; begin < members.size(); begin = end) {
            for (end = begin + 1; end < members.size() && members[end].first == members[begin].first;) ++end;
            link_chain(infos[members[begin].first], chain, begin, end, &LINE_INFO::next_offset);
        }
        // Spans once per run of equal offsets, so that a run of many lines at
        // one offset costs its length, not its square.
        _line_spans.assign(static_cast<size_t>(_num_line_entries), 0);
        for (int32_t i = 0; i < _num_subsections; ++i) {
            for (LINE_INFO* run = infos[i].first_source_line; run;) {
                // Example: chain offsets 0x10, 0x10, 0x18 in a subsection [0x10, 0x20). Both 0x10
                // lines get 8, and the 0x18 line gets 0x20 - 0x18 = 8.
                uint32_t span = span_after(run);
                LINE_INFO* e = run;
                for (; e && offset_of(e) == offset_of(run); e = e->next_offset)
                    _line_spans[static_cast<size_t>(e - _line_entries)] = span;
                run = e;
            }
        }
    } catch (const std::bad_alloc&) {
        // Undoes every partial chain and span. The subsections remain with empty chains, and the
        // cleared covering makes every offset lookup find nothing.
        _line_spans.clear();
        for (int32_t i = 0; i < _num_line_entries; ++i) _line_entries[i].next_offset = nullptr;
        for (int32_t i = 0; i < _num_subsections; ++i) infos[i] = SUBSECTION_INFO{subs[i], nullptr, nullptr, nullptr};
        _covering.clear();
    }
}

// Chains of the file inclusions, in ascending line number (ties keep the
// line-table order); the list of infos has the inclusion met last in front.
void RDR_Object_Module_Reader::build_file_inclusion_sort_table() const {
    // Built once, with the flag set first, after the line table.
    if (_inclusion_table_built) return;
    _inclusion_table_built = true;
    build_line_table();
    std::vector<std::pair<FILE_INCLUSION_INFO*, LINE_INFO*>> members;
    // rank records the creation order of the infos, which groups the chains in an order
    // independent of pointer values.
    std::unordered_map<const FILE_INCLUSION_INFO*, size_t> rank;
    try {
        FILE_INCLUSION_INFO* current = nullptr;
        for (int32_t i = 0; i < _num_line_entries; ++i) {
            LINE_INFO* e = &_line_entries[i];
            if (!e->source_line || !e->source_line->_file_location._file_inclusion) continue;
            const RDR_File_Inclusion* f = e->source_line->_file_location._file_inclusion;
            // Consecutive lines of one inclusion reuse the current info without a lookup.
            if (!current || current->file_inclusion != f) {
                auto found = _inclusion_index.find(f);
                if (found != _inclusion_index.end()) {
                    current = found->second;
                } else {
                    current =
                        new (std::nothrow) FILE_INCLUSION_INFO{f, nullptr, nullptr, nullptr, _file_inclusion_info};
                    // When allocation fails this line is dropped; current stays null, so the next
                    // line tries again.
                    if (!current) continue;
                    _file_inclusion_info = current;
                    rank.emplace(current, rank.size());
                    _inclusion_index.emplace(f, current);
                }
            }
            members.emplace_back(current, e);
        }
        // Stable sort, so lines with equal numbers keep line-table order.
        std::stable_sort(members.begin(), members.end(), [&](const auto& a, const auto& b) {
            if (a.first != b.first) return rank[a.first] < rank[b.first];
            return line_of(a.second) < line_of(b.second);
        });
        std::vector<LINE_INFO*> chain(members.size());
        for (size_t k = 0; k < members.size(); ++k) chain[k] = members[k].second;
        for (size_t begin = 0, end; begin < members.size(); begin = end) {
            for (end = begin + 1; end < members.size() && members[end].first == members[begin].first;) ++end;
            link_chain(*members[begin].first, chain, begin, end, &LINE_INFO::next_source_line);
        }
    } catch (const std::bad_alloc&) {
        // Clears all chains; the infos stay in the index with empty chains, so queries find no
        // lines.
        for (int32_t i = 0; i < _num_line_entries; ++i) _line_entries[i].next_source_line = nullptr;
        for (FILE_INCLUSION_INFO* f = _file_inclusion_info; f; f = f->next)
            f->first_source_line = f->last_source_line = f->last_line_info_used = nullptr;
    }
}

// The first subsection, in list order, that covers the offset; null for an unknown section or a
// gap.
SUBSECTION_INFO* RDR_Object_Module_Reader::find_subsection_info(const RDR_Section* section, uint32_t offset) const {
    build_offset_sort_table();
    auto c = _covering.find(section);
    if (c == _covering.end()) return nullptr;
    int32_t i = c->second.find(offset);
    return i < 0 ? nullptr : &_subsection_info[i];
}

// Linear search by address.
SUBSECTION_INFO* RDR_Object_Module_Reader::find_subsection_info(const RDR_Subsection& subsection) const {
    build_offset_sort_table();
    for (int32_t i = 0; i < _num_subsections; ++i)
        if (_subsection_info[i].subsection == &subsection) return &_subsection_info[i];
    return nullptr;
}

FILE_INCLUSION_INFO* RDR_Object_Module_Reader::find_file_inclusion_info(const RDR_File_Inclusion& inclusion) const {
    build_file_inclusion_sort_table();
    auto found = _inclusion_index.find(&inclusion);
    return found == _inclusion_index.end() ? nullptr : found->second;
}

// Appends every entry at the greatest chained offset not above the query. The cursor resumes
// ascending queries and restarts from the head when it lies beyond the query. Example: offsets
// 0x10, 0x10, 0x18, 0x20 with query 0x1C appends the 0x18 entry; query 0x08 appends nothing.
void RDR_Object_Module_Reader::find_source_lines(List<const LINE_INFO*>& out, const RDR_Section* section,
                                                 uint32_t offset) const {
    SUBSECTION_INFO* info = find_subsection_info(section, offset);
    if (!info) return;
    LINE_INFO* cur = info->last_line_info_used;
    if (!cur || offset_of(cur) > offset) cur = info->first_source_line;
    while (cur && offset_of(cur) <= offset) {
        LINE_INFO* next = cur->next_offset;
        while (next && offset_of(next) == offset_of(cur)) next = next->next_offset;
        if (!next || offset_of(next) > offset) {
            info->last_line_info_used = cur;
            for (LINE_INFO* e = cur; e != next; e = e->next_offset) out.append(e);
            return;
        }
        cur = next;
    }
}

// Appends only entries whose line number equals the query, stepping over lower ones. The cursor
// becomes the first match and is reused while the query is not below its line.
void RDR_Object_Module_Reader::find_source_lines(List<const LINE_INFO*>& out, const RDR_File_Inclusion& inclusion,
                                                 uint32_t line_number) const {
    FILE_INCLUSION_INFO* info = find_file_inclusion_info(inclusion);
    if (!info) return;
    LINE_INFO* cur = info->last_line_info_used;
    if (!cur || line_of(cur) > line_number) cur = info->first_source_line;
    bool first = true;
    for (; cur && line_of(cur) <= line_number; cur = cur->next_source_line) {
        if (line_of(cur) != line_number) continue;
        if (first) info->last_line_info_used = cur;
        first = false;
        out.append(cur);
    }
}

// Uses the span precomputed by build_offset_sort_table when the entry lies in the table and the
// spans exist; otherwise it is computed now, for example after a failed build. A null entry or
// line gives 0.
uint32_t RDR_Object_Module_Reader::find_line_span(const LINE_INFO* entry) const {
    if (!entry || !entry->source_line) return 0;
    build_offset_sort_table();
    if (entry >= _line_entries && entry < _line_entries + _line_spans.size())
        return _line_spans[static_cast<size_t>(entry - _line_entries)];
    return span_after(entry);
}

// Up to the first later offset of the entry's chain, else to the end of the
// subsection that covers the line.
uint32_t RDR_Object_Module_Reader::span_after(const LINE_INFO* entry) const {
    // Example: a subsection at 0x100 of size 0x40, with an entry at 0x130 and no later offset in
    // its chain, gives 0x100 + 0x40 - 0x130 = 0x10.
    uint32_t own = offset_of(entry);
    for (const LINE_INFO* e = entry->next_offset; e; e = e->next_offset)
        if (offset_of(e) != own) return offset_of(e) - own;
    const SUBSECTION_INFO* info = find_subsection_info(entry->source_line->_relative_location._section, own);
    if (!info) return 0;
    return static_cast<uint32_t>(uint64_t{info->subsection->_offset} + info->subsection->_size - own);
}
