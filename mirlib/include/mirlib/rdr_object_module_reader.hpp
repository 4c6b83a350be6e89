// The object-module reader of one compiled unit and the nodes of its symbol
// tree.  The readers of the debug formats derive from these and supply the
// raw information (symbols, source lines, subsections, file inclusions,
// types); the base owns everything that works on the line table: the lazily
// built line, offset and file-inclusion tables, the address-to-source and
// source-to-address queries, the prolog test, the default procedure list and
// the choice of demangler.  A compiled unit creates its reader on demand and
// owns it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "mirlib/list.hpp"
#include "mirlib/rdr_language.hpp"
#include "mirlib/rdr_records.hpp"

class CUL_Demangler;
class RDR_Debug_Type;
class RDR_Debug_Type_Table;

// A node of a symbol tree; symbol_entry() is its normalised entry.
class RDR_Symbol {
public:
    virtual ~RDR_Symbol();
    virtual RDR_Symbol* first_child() const = 0;
    // Pre-order successor.
    virtual RDR_Symbol* get_next_symbol() const = 0;
    virtual RDR_Symbol* next_sibling() const = 0;
    virtual RDR_Symbol* parent() const = 0;
    virtual RDR_Symbol* prev_sibling() const = 0;
    virtual const void* symbol_entry() const = 0;
};

// One entry per source line, linked in place into the chains of its
// subsection (ascending section offset) and of its file inclusion
// (ascending line number).
struct LINE_INFO {
    const RDR_Source_Line* source_line;
    LINE_INFO* next_offset;
    LINE_INFO* next_source_line;
};

struct SUBSECTION_INFO {
    const RDR_Subsection* subsection;
    LINE_INFO* first_source_line;
    LINE_INFO* last_source_line;
    LINE_INFO* last_line_info_used;  // search hint of the address queries
};

struct FILE_INCLUSION_INFO {
    const RDR_File_Inclusion* file_inclusion;
    LINE_INFO* first_source_line;
    LINE_INFO* last_source_line;
    LINE_INFO* last_line_info_used;  // search hint of the line queries
    FILE_INCLUSION_INFO* next;
};

class RDR_Object_Module_Reader {
public:
    explicit RDR_Object_Module_Reader(const List<const CUL_Demangler*>* demanglers);
    RDR_Object_Module_Reader(const RDR_Object_Module_Reader&) = delete;
    RDR_Object_Module_Reader& operator=(const RDR_Object_Module_Reader&) = delete;
    virtual ~RDR_Object_Module_Reader();

    // The unit's procedures as link symbols (owned by the reader).  The
    // default walks the top level of the symbol tree once it finds one.
    virtual const List<const RDR_Link_Symbol*>& function_entries(const List<const RDR_Section*>& sections) const;
    virtual RDR_Symbol* first_symbol_entry() const = 0;
    // The first child of symbol, whose record is at location in the symbol section.
    virtual RDR_Symbol* first_child(const RDR_Symbol& symbol, unsigned int location) const = 0;
    virtual RDR_Symbol* next_sibling(const RDR_Symbol& symbol, unsigned int location) const = 0;
    virtual const List<const RDR_Source_File*>& source_files() const = 0;
    // The outermost ancestor of the first file inclusion; null without one.
    virtual const RDR_File_Inclusion* root_file_inclusion() const;
    virtual const List<const RDR_File_Inclusion*>& file_inclusions() const = 0;
    virtual bool has_executable_lines(const RDR_File_Inclusion& inclusion) const;
    // The greatest line number of the inclusion's lines; 0 without lines.
    virtual unsigned last_executable_line(const RDR_File_Inclusion& inclusion) const;
    // The inclusion's lines in ascending line number.
    virtual void line_number_info(List<const RDR_Source_Line*>& out, const RDR_File_Inclusion& inclusion) const;
    // The subsection's lines in ascending section offset.
    virtual void line_number_info(List<const RDR_Source_Line*>& out, const RDR_Subsection& subsection) const;
    // Where the code of every line with that file location starts.
    virtual void source_line_entry_points(List<const RDR_Source_Relative_Location*>& out,
                                          const RDR_Source_File_Location& location) const;
    // The code of every line with that file location (new ranges, owned by the caller).
    virtual void source_line_ranges(List<RDR_Source_Range*>& out, const RDR_Source_File_Location& location) const;
    // The code of the lines the address belongs to (new ranges, owned by the caller).
    virtual void source_location_ranges(List<RDR_Source_Range*>& out,
                                        const RDR_Source_Relative_Location& location) const;
    // Appends the file locations of the lines the address belongs to; the
    // pointers stay valid while the reader lives.  The list is never cleared.
    virtual void map_relative_loc_to_source_loc(List<const RDR_Source_File_Location*>& out,
                                                const RDR_Source_Relative_Location& location) const;
    // True when the location lies in the prolog of a top-level procedure;
    // range receives that prolog.
    virtual bool location_is_in_prolog(RDR_Source_Range& range, const RDR_Source_Relative_Location& location) const;
    virtual const RDR_Debug_Type* type_entry(unsigned long index) const = 0;
    virtual RDR_Debug_Type_Table* debug_type_table() const = 0;
    virtual bool has_file_inclusion_relationship() const = 0;
    virtual RDR_Language language() const = 0;
    // Appends the unit's public symbols (owned by the reader); a status.
    virtual int read_public_symbols(List<const RDR_Link_Symbol*>& out, const List<const RDR_Section*>& sections);
    virtual const List<const RDR_Source_Line*>& source_lines() const = 0;
    virtual const List<const RDR_Subsection*>& subsections() const = 0;

    // Appends the inclusions of source_file (compared by identity).
    void file_inclusions(List<const RDR_File_Inclusion*>& out, const RDR_Source_File& source_file) const;
    // The demangler of the unit's language, else the dominant one; null without.
    const CUL_Demangler* demangler() const;
    // C and C++: two leading underscores; COBOL: one.
    bool is_compiler_generated_name(const std::string& name) const;

    static const RDR_Section* find_section(const List<const RDR_Section*>& sections, unsigned id);
    SUBSECTION_INFO* find_subsection_info(const RDR_Section* section, uint32_t offset) const;
    SUBSECTION_INFO* find_subsection_info(const RDR_Subsection& subsection) const;
    FILE_INCLUSION_INFO* find_file_inclusion_info(const RDR_File_Inclusion& inclusion) const;
    // Every line at the greatest line offset <= offset within the subsection
    // that holds the address, in line-table order.
    void find_source_lines(List<const LINE_INFO*>& out, const RDR_Section* section, uint32_t offset) const;
    // Every line of the inclusion with that number, in line-table order.
    void find_source_lines(List<const LINE_INFO*>& out, const RDR_File_Inclusion& inclusion,
                           uint32_t line_number) const;
    // Bytes of code of the line: up to the next greater offset of its
    // subsection, or to the subsection's end.
    uint32_t find_line_span(const LINE_INFO* entry) const;
    void build_line_table() const;
    void build_offset_sort_table() const;
    void build_file_inclusion_sort_table() const;

protected:
    mutable int32_t _num_line_entries = 0;
    mutable LINE_INFO* _line_entries = nullptr;
    mutable int32_t _num_subsections = 0;
    mutable SUBSECTION_INFO* _subsection_info = nullptr;
    mutable FILE_INCLUSION_INFO* _file_inclusion_info = nullptr;
    mutable List<const RDR_Link_Symbol*> _function_entries;  // owned
    const List<const CUL_Demangler*>* _demanglers;
    mutable const CUL_Demangler* _mydemangler = nullptr;

private:
    // The first subsection (in list order) covering each stretch of a section's offsets.
    struct Covering {
        std::vector<uint64_t> points;  // sorted stretch boundaries
        std::vector<int32_t> owner;    // info of [points[j], points[j+1]), -1 none
        int32_t find(uint32_t offset) const;
    };
    void build_covering() const;
    uint32_t span_after(const LINE_INFO* entry) const;

    mutable bool _line_table_built = false;
    mutable bool _offset_table_built = false;
    mutable bool _inclusion_table_built = false;
    mutable std::unordered_map<const RDR_File_Inclusion*, FILE_INCLUSION_INFO*> _inclusion_index;
    mutable std::unordered_map<const RDR_Section*, Covering> _covering;
    mutable std::vector<uint32_t> _line_spans;  // find_line_span of each line entry
};

// A node of the symbol tree that both object-module readers build.  Nodes
// are made with new and linked as they are read; the children of a node are
// read from the symbol section the first time they are asked for.
class OMR_Symbol : public RDR_Symbol {
public:
    // A node with a zero-filled entry of entry_size bytes (null when they
    // cannot be allocated: the builder then gives up the symbol), read by
    // omr at location (byte offset of its record in the symbol section).
    OMR_Symbol(unsigned int entry_size, RDR_Object_Module_Reader* omr, unsigned int location);
    OMR_Symbol(const OMR_Symbol&) = delete;
    OMR_Symbol& operator=(const OMR_Symbol&) = delete;

    // Asks the reader for the children on first use and keeps its answer,
    // also when there are none (a leaf's scope is not read again).
    RDR_Symbol* first_child() const override;
    RDR_Symbol* get_next_symbol() const override;
    RDR_Symbol* next_sibling() const override { return _next_sibling_symbol; }
    RDR_Symbol* parent() const override { return _parent_symbol; }
    RDR_Symbol* prev_sibling() const override { return _previous_sibling_symbol; }
    const void* symbol_entry() const override { return _symbol_entry; }
    // The entry for the builder to fill.
    void* symbol_entry() { return _symbol_entry; }

    unsigned int symbol_location() const { return _symbol_location; }
    // Links s after this node (which must have no next sibling; s neither a
    // previous sibling nor a parent); otherwise nothing changes.
    void add_sibling(OMR_Symbol& s);
    // Makes s the first child (this node must have none, s no parent).
    void add_first_child(OMR_Symbol& s);
    // Deletes the whole tree from its root (no previous sibling, no parent), this node included.
    void delete_tree();
    // Deletes this level (from its first node) with every level below it,
    // this node included; without recursion, however deep the tree.
    void delete_symbol_level();
    ~OMR_Symbol() override;

protected:
    OMR_Symbol* _parent_symbol = nullptr;
    mutable OMR_Symbol* _first_child_symbol = nullptr;
    mutable bool _children_read = false;  // the reader was asked for the children
    OMR_Symbol* _next_sibling_symbol = nullptr;
    OMR_Symbol* _previous_sibling_symbol = nullptr;
    RDR_Object_Module_Reader* _omr;
    unsigned int _symbol_location;
    unsigned char* _symbol_entry;
};
