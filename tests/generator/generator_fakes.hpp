// Reader doubles for the generator's tests: a compiled unit with a fake
// object-module reader that maps every address to given source locations.
#pragma once

#include <string>
#include <vector>

#include "mirlib/list.hpp"
#include "mirlib/nt_file_system.hpp"
#include "mirlib/rdr_executable_module_reader.hpp"
#include "mirlib/rdr_module.hpp"
#include "mirlib/rdr_object_module_reader.hpp"
#include "mirlib/rdr_records.hpp"

namespace generator_fakes {

// Object-module reader double: every symbol, type and table query answers null, false or an empty
// list, and only the source-location mapping returns test data.
class FakeObjectModuleReader : public RDR_Object_Module_Reader {
public:
    // The base is built with a null argument; none of the overrides shown reads what it would
    // hold.
    FakeObjectModuleReader() : RDR_Object_Module_Reader(nullptr) {}
    // Every query appends these locations (null entries included).
    std::vector<const RDR_Source_File_Location*> locations;
    // Holds each location asked for, in call order; it is mutable because the mapping override is
    // const.
    mutable std::vector<RDR_Source_Relative_Location> asked;

    RDR_Symbol* first_symbol_entry() const override { return nullptr; }
    RDR_Symbol* first_child(const RDR_Symbol&, unsigned int) const override { return nullptr; }
    RDR_Symbol* next_sibling(const RDR_Symbol&, unsigned int) const override { return nullptr; }
    // The list overrides return references to empty lists owned by the fake, so the references
    // stay valid as long as the fake does.
    const List<const RDR_Source_File*>& source_files() const override { return _files; }
    const List<const RDR_File_Inclusion*>& file_inclusions() const override { return _inclusions; }
    const RDR_Debug_Type* type_entry(unsigned long) const override { return nullptr; }
    RDR_Debug_Type_Table* debug_type_table() const override { return nullptr; }
    bool has_file_inclusion_relationship() const override { return false; }
    RDR_Language language() const override { return LANGUAGE_CPP; }
    const List<const RDR_Source_Line*>& source_lines() const override { return _lines; }
    const List<const RDR_Subsection*>& subsections() const override { return _subsections; }

    // Appends to out without clearing it, so entries the caller already had stay in front, and the
    // same locations come back whatever address is asked.
    void map_relative_loc_to_source_loc(List<const RDR_Source_File_Location*>& out,
                                        const RDR_Source_Relative_Location& where) const override {
        asked.push_back(where);
        for (const RDR_Source_File_Location* l : locations) out.append(l);
    }

private:
    List<const RDR_Source_File*> _files;
    List<const RDR_File_Inclusion*> _inclusions;
    List<const RDR_Source_Line*> _lines;
    List<const RDR_Subsection*> _subsections;
};

// Compiled-unit double with fixed names whose debug information is whichever reader it was given.
class FakeUnit : public RDR_Compiled_Unit {
public:
    // The base gets a null second argument; the const_cast lets the stored reader be handed out
    // through the non-const-returning accessor.
    FakeUnit(RDR_Executable_Module_Reader& emr, const RDR_Object_Module_Reader* reader)
        : RDR_Compiled_Unit(emr, nullptr), _reader(const_cast<RDR_Object_Module_Reader*>(reader)) {}
    std::string& base_name(std::string& out) const override { return out = _name; }
    const std::string& base_name() const override { return _name; }
    std::string& name(std::string& out) const override { return out = _name; }
    const std::string& name() const override { return _name; }
    // A unit built with a null reader reports no debug information, which lets tests take the path
    // for units without it.
    bool has_debug_information() const override { return _reader != nullptr; }
    RDR_Object_Module_Reader* object_module_reader() const override { return _reader; }
    const List<const RDR_Link_Symbol*>& link_symbols() const override { return _symbols; }
    const List<const RDR_Subsection*>& subsections() const override { return _subsections; }

private:
    // The same text answers for both the base name and the name.
    std::string _name = "unit.obj";
    RDR_Object_Module_Reader* _reader;
    List<const RDR_Link_Symbol*> _symbols;
    List<const RDR_Subsection*> _subsections;
};

// A module and its executable reader, enough to make units.
struct FakeImage {
    // Declared before module because module takes it by reference, and members are initialised in
    // declaration order.
    NT_File_System fileSystem;
    RDR_Module module{"app.exe", "", fileSystem, nullptr};
    // Declared after module for the same reason, since the reader is built from module.
    RDR_Executable_Module_Reader emr{module, nullptr};
};

// Builds a link symbol with designated initialisers, leaving the demangled and base names empty so
// that only the mangled name identifies it.
inline RDR_Link_Symbol linkSymbol(const std::string& mangled, const RDR_Section* section, uint32_t offset,
                                  uint32_t size) {
    return {._mangled_name = mangled,
            ._demangled_name = {},
            ._base_name = {},
            ._offset = offset,
            ._section = section,
            ._size = size};
}

}  // namespace generator_fakes
