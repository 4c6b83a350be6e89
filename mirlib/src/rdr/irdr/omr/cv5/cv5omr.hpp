// The object-module reader of CodeView units with 32-bit type indices (the
// units of NB09 and NB11 debug data): the unit's symbol tree with the
// module's global user-defined types and its global data, its source files
// and lines, its publics, and the module's global types as normalised
// entries.  Image-wide data comes from the module's CodeView_Global_Info.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "mirlib/omr_entries.hpp"
#include "mirlib/rdr_object_module_reader.hpp"
#include "rdr/irdr/omr/cv5/cv5level.hpp"
#include "rdr/irdr/omr/cv5/cv5types.hpp"

class CodeView_Global_Info;
class PE_Executable_Module_Reader;
class RDR_Compiled_Unit;
class RDR_Debug_Section;
class RDR_Module;

class CV5_Object_Module_Reader;

// The unit's own type table: its entries are built by the reader from the
// module's global types.
class CV_Debug_Type_Table : public RDR_Debug_Type_Table {
public:
    explicit CV_Debug_Type_Table(CV5_Object_Module_Reader& omr) : _omr(omr) {}
    bool build_type(unsigned long index) const override;

private:
    CV5_Object_Module_Reader& _omr;
};

class CV5_Object_Module_Reader : public RDR_Object_Module_Reader {
public:
    // Module, unit, debug version ("09" = 0x3930 ...), the unit's symbol,
    // line and public sections (any may be null; not owned), the unit
    // holding this unit's types (or null) and the demanglers.  The types
    // are the module's global ones: a unit's own type subsection is not read.
    CV5_Object_Module_Reader(const RDR_Module& module, const RDR_Compiled_Unit& unit, uint16_t debug_version,
                             RDR_Debug_Section* symbols, RDR_Debug_Section* lines, RDR_Debug_Section* publics,
                             const RDR_Compiled_Unit* types_unit, const List<const CUL_Demangler*>* demanglers);
    ~CV5_Object_Module_Reader() override;

    const List<const RDR_Link_Symbol*>& function_entries(const List<const RDR_Section*>& sections) const override;
    RDR_Symbol* first_symbol_entry() const override;
    RDR_Symbol* first_child(const RDR_Symbol& symbol, unsigned int location) const override;
    RDR_Symbol* next_sibling(const RDR_Symbol&, unsigned int) const override { return nullptr; }
    const List<const RDR_Source_File*>& source_files() const override;
    const List<const RDR_File_Inclusion*>& file_inclusions() const override;
    const RDR_Debug_Type* type_entry(unsigned long index) const override;
    RDR_Debug_Type_Table* debug_type_table() const override;
    bool has_file_inclusion_relationship() const override { return false; }
    RDR_Language language() const override { return _language; }
    int read_public_symbols(List<const RDR_Link_Symbol*>& out, const List<const RDR_Section*>& sections) override;
    const List<const RDR_Source_Line*>& source_lines() const override;
    const List<const RDR_Subsection*>& subsections() const override;

    // The mangled, demangled and base forms of a name, by the unit's demangler.
    void remangle_name(const std::string& name, std::string& mangled, std::string& demangled, std::string& base) const;
    // The same, each form copied into a name buffer of the reader.
    void remangle_name(const char* name, const char*& mangled, const char*& demangled, const char*& base) const;
    // The section of the module holding the address (or its id, or its id
    // as a 16-bit segment number), and the address's offset in it; status
    // 0, else null (0) and 0 with status 1.
    int find_base_offset(uint32_t address, const RDR_Section*& section, uint32_t& offset) const;
    int find_base_offset(uint32_t address, uint32_t& section_id, uint32_t& offset) const;
    int find_base_offset(uint32_t address, uint16_t& segment, uint32_t& offset) const;
    // The unit's first link symbol at that offset of the section with that id.
    const RDR_Link_Symbol* find_public_symbol(unsigned section_id, unsigned offset) const;
    // The unit's first link symbol with that demangled name.
    const RDR_Link_Symbol* find_public_symbol(const std::string& demangled) const;
    // Index pair of a CodeView type index: primitive codes without a table.
    TYPE_INDEX build_type_index(uint32_t index) const;
    uint16_t debug_version() const { return _debug_version; }

private:
    friend struct CV5_Symbol_Builders;
    friend struct CV5_Type_Stores;

    const char* keep(const std::string& text) const;
    const std::vector<uint8_t>& unit_bytes(RDR_Debug_Section* section, std::vector<uint8_t>& cache, bool& read) const;
    std::vector<cv5::Unit_Range> unit_ranges() const;
    OMR_Symbol* make_symbol(const cv5::Level_Symbol& s, bool with_reader) const;
    OMR_Symbol* build_level(const std::vector<cv5::Level_Symbol>& level, bool children_readable,
                            OMR_Symbol* parent) const;
    cv5::Procedure_Kind procedure_kind() const;
    void build_lines() const;
    const RDR_Debug_Type* build_type_entry(uint32_t index) const;
    bool store_type(uint32_t index, const cv5::Cv_Type& t) const;

    PE_Executable_Module_Reader* _emr = nullptr;
    const RDR_Module& _module;
    const RDR_Compiled_Unit& _compiled_unit;
    uint16_t _debug_version;
    RDR_Debug_Section* _symbol_section;
    RDR_Debug_Section* _line_number_section;
    RDR_Debug_Section* _pub_section;
    mutable RDR_Language _language = LANGUAGE_UNKNOWN;
    CV_Debug_Type_Table* _cv_debug_type_table = nullptr;  // owned
    RDR_Debug_Type_Table* _alternate_debug_type_table = nullptr;
    CodeView_Global_Info* _cv_global_info = nullptr;
    mutable OMR_Symbol* _first_symbol_entry = nullptr;  // owned tree
    mutable uint32_t _build_flags = 0;

    mutable std::deque<std::string> _name_buffers;
    mutable std::deque<TN_NAMELIST> _name_items;
    mutable std::deque<TN_INDEXLIST> _index_items;
    mutable std::deque<TN_TYPELIST> _type_items;
    mutable std::deque<TN_PARMLIST> _parm_items;
    mutable std::vector<uint8_t> _symbol_bytes, _line_bytes, _public_bytes;
    mutable bool _symbols_read = false, _lines_read = false, _publics_read = false;
    mutable List<const RDR_Source_File*> _source_files;        // owned
    mutable List<const RDR_File_Inclusion*> _file_inclusions;  // owned
    mutable List<const RDR_Source_Line*> _source_lines;
    mutable std::deque<RDR_Source_Line> _source_line_buffers;
    List<const RDR_Link_Symbol*> _public_symbols;  // owned
    mutable cv5::Global_Types _global_types;
};
