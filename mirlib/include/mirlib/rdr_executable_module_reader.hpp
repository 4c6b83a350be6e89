// The abstract view of one executable image: sections, compiled units,
// link symbols and exports, entry point; and the abstract compiled unit.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "mirlib/list.hpp"
#include "mirlib/rdr_object_module_reader.hpp"
#include "mirlib/rdr_records.hpp"

class CUL_Demangler;
class CUL_Relocatable_Location;
class RDR_Module;
class RDR_Executable_Module_Reader;

class RDR_Compiled_Unit {
public:
    RDR_Compiled_Unit(RDR_Executable_Module_Reader& emr, const List<const CUL_Demangler*>* demanglers);
    RDR_Compiled_Unit(const RDR_Compiled_Unit&) = delete;
    RDR_Compiled_Unit& operator=(const RDR_Compiled_Unit&) = delete;
    virtual ~RDR_Compiled_Unit();

    virtual std::string& base_name(std::string& out) const = 0;
    virtual const std::string& base_name() const = 0;
    virtual std::string& name(std::string& out) const = 0;
    virtual const std::string& name() const = 0;
    virtual bool has_debug_information() const = 0;
    virtual RDR_Object_Module_Reader* object_module_reader() const = 0;
    virtual bool remove_object_module_reader();
    // The unit's functions; without an object-module reader its code link symbols.
    virtual const List<const RDR_Link_Symbol*>& function_entries() const;
    virtual const List<const RDR_Link_Symbol*>& link_symbols() const = 0;
    virtual RDR_Symbol* first_public_symbol_entry() const;
    virtual const List<const RDR_Subsection*>& subsections() const = 0;
    virtual const CUL_Demangler* demangler() const;

    RDR_Executable_Module_Reader& executable_module_reader() const { return _emr; }
    // The first function entry in the section (by id, or by identity) that
    // starts at offset or whose range holds it; null when none.
    const RDR_Link_Symbol* find_function_entry(unsigned section_id, unsigned offset) const;
    const RDR_Link_Symbol* find_function_entry(const RDR_Section* section, unsigned offset) const;
    // The function entry of the section with the greatest offset <= offset
    // (of equal offsets the later one); null when none.
    const RDR_Link_Symbol* find_previous_function_entry(unsigned section_id, unsigned offset) const;
    // Appends the link symbols whose section type ANDed with mask is not 0.
    void link_symbols(List<const RDR_Link_Symbol*>& out, unsigned mask) const;
    // The first link symbol at exactly offset in the section with that id.
    const RDR_Link_Symbol* find_link_symbol(unsigned section_id, unsigned offset) const;
    // Appends the link symbols whose base name is name (case-sensitive).
    void find_link_symbols(List<const RDR_Link_Symbol*>& out, const std::string& name) const;
    const RDR_Subsection* find_subsection(unsigned section_id, unsigned offset) const;
    const RDR_Subsection* find_subsection(const RDR_Section* section, unsigned offset) const;
    bool operator==(const RDR_Compiled_Unit& other) const { return this == &other; }
    bool operator!=(const RDR_Compiled_Unit& other) const { return this != &other; }

protected:
    const List<const CUL_Demangler*>* _demanglers;
    RDR_Executable_Module_Reader& _emr;
    RDR_Module& _executable_module;
    mutable RDR_Symbol* _first_public_entry = nullptr;  // owned chain of PUBLIC_Symbol nodes
    mutable List<const RDR_Link_Symbol*> _function_entries;

private:
    // find_link_symbol's index by section id and offset (the first symbol
    // of each place), built at the first lookup and again when the list's
    // length has changed since.
    mutable std::unordered_map<uint64_t, const RDR_Link_Symbol*> _link_symbols_by_place;
    mutable unsigned _link_symbols_placed = 0;
};

// A node of the chain of public symbols that a unit builds from its link
// symbols: an SN_PUBLIC entry in an owned zero-filled buffer.
class PUBLIC_Symbol : public RDR_Symbol {
public:
    explicit PUBLIC_Symbol(unsigned int entry_size);
    PUBLIC_Symbol(const PUBLIC_Symbol&) = delete;
    PUBLIC_Symbol& operator=(const PUBLIC_Symbol&) = delete;
    ~PUBLIC_Symbol() override;
    RDR_Symbol* first_child() const override { return nullptr; }
    RDR_Symbol* get_next_symbol() const override { return _next_sibling_symbol; }
    RDR_Symbol* next_sibling() const override { return _next_sibling_symbol; }
    RDR_Symbol* parent() const override { return nullptr; }
    RDR_Symbol* prev_sibling() const override { return _previous_sibling_symbol; }
    const void* symbol_entry() const override { return _symbol_entry; }
    void* symbol_entry() { return _symbol_entry; }

    PUBLIC_Symbol* _next_sibling_symbol = nullptr;
    PUBLIC_Symbol* _previous_sibling_symbol = nullptr;

private:
    unsigned char* _symbol_entry;
};

// A unit for code that no debug unit covers (one per code section).
class RDR_No_Debug_Compiled_Unit : public RDR_Compiled_Unit {
public:
    explicit RDR_No_Debug_Compiled_Unit(RDR_Executable_Module_Reader& emr);
    ~RDR_No_Debug_Compiled_Unit() override;
    std::string& base_name(std::string& out) const override { return out = _name; }
    const std::string& base_name() const override { return _name; }
    std::string& name(std::string& out) const override { return out = _name; }
    const std::string& name() const override { return _name; }
    bool has_debug_information() const override { return false; }
    RDR_Object_Module_Reader* object_module_reader() const override { return nullptr; }
    using RDR_Compiled_Unit::link_symbols;
    const List<const RDR_Link_Symbol*>& link_symbols() const override;
    const List<const RDR_Subsection*>& subsections() const override { return _subsections; }

    std::string _name;
    List<const RDR_Subsection*> _subsections;  // owned
};

class RDR_Executable_Module_Reader {
public:
    RDR_Executable_Module_Reader(RDR_Module& module, const List<const CUL_Demangler*>* demanglers);
    RDR_Executable_Module_Reader(const RDR_Executable_Module_Reader&) = delete;
    RDR_Executable_Module_Reader& operator=(const RDR_Executable_Module_Reader&) = delete;
    virtual ~RDR_Executable_Module_Reader();

    virtual const RDR_Link_Symbol* main_link_symbol(const RDR_Compiled_Unit& unit) const;
    virtual bool is_stripped() const { return true; }
    virtual bool is_shared_library() const { return false; }
    // Debug units followed by default units for the code they leave uncovered.
    virtual const List<const RDR_Compiled_Unit*>& compiled_units() const;
    virtual const RDR_Section* get_section(unsigned id) const;
    virtual const List<const RDR_Section*>& sections() const { return _sections; }
    virtual const RDR_Section* default_data_section() const;
    virtual const CUL_Relocatable_Location* section_starting_address(const RDR_Section& section) const;
    virtual const List<const RDR_Link_Symbol*>& export_symbols() const;
    virtual void subsections(List<const RDR_Subsection*>& out, const RDR_Compiled_Unit& unit) const;
    virtual void link_symbols(List<const RDR_Link_Symbol*>& out, const RDR_Compiled_Unit& unit) const;
    virtual bool debug_compiled_units_gaps_possible() const { return true; }
    virtual RDR_Compiled_Unit* build_default_compiled_unit(const std::string& name,
                                                           List<const RDR_Subsection*>& subsections) const;
    virtual const List<const RDR_Compiled_Unit*>& debug_compiled_units() const;

    const CUL_Relocatable_Location* entry_point() const { return _entry_point; }
    RDR_Module& module() const { return _module; }
    const List<const CUL_Demangler*>* demanglers() const;
    const RDR_Compiled_Unit* find_compiled_unit(unsigned section_id, unsigned offset) const;
    // The section with that id in a section list: the one at position id - 1
    // when it has the id, else the first with it; null when none (or id 0).
    static const RDR_Section* section_with_id(const List<const RDR_Section*>& sections, unsigned id);
    void find_link_symbols(List<const RDR_Link_Symbol*>& out, const std::string& name, unsigned case_sensitive,
                           unsigned mask) const;
    void find_export_symbols(List<const RDR_Link_Symbol*>& out, const std::string& name, unsigned case_sensitive,
                             unsigned mask) const;

protected:
    RDR_Module& _module;
    List<const RDR_Section*> _sections;  // owned
    mutable const List<const CUL_Demangler*>* _demanglers = nullptr;
    mutable bool _demanglers_fetched = false;
    CUL_Relocatable_Location* _entry_point = nullptr;
    mutable List<const RDR_Compiled_Unit*> _compiled_units;
    mutable List<const RDR_Compiled_Unit*> _default_compiled_units;  // owned
};
