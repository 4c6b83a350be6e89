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

// Whether the reader library maps addresses to source lines for the
// generator (the object-module reader's address query).
template <class Reader>
inline constexpr bool kMapsSourceLocations =
    requires(const Reader& reader, List<const RDR_Source_File_Location*>& out,
             const RDR_Source_Relative_Location& where) { reader.map_relative_loc_to_source_loc(out, where); };
inline constexpr bool kReaderMapsSourceLocations = kMapsSourceLocations<RDR_Object_Module_Reader>;

class FakeObjectModuleReader : public RDR_Object_Module_Reader {
public:
    // Every query appends these locations (null entries included).
    std::vector<const RDR_Source_File_Location*> locations;
    mutable std::vector<RDR_Source_Relative_Location> asked;

    void map_relative_loc_to_source_loc(List<const RDR_Source_File_Location*>& out,
                                        const RDR_Source_Relative_Location& where) const {
        asked.push_back(where);
        for (const RDR_Source_File_Location* l : locations) out.append(l);
    }
};

class FakeUnit : public RDR_Compiled_Unit {
public:
    FakeUnit(RDR_Executable_Module_Reader& emr, const RDR_Object_Module_Reader* reader)
        : RDR_Compiled_Unit(emr, nullptr), _reader(const_cast<RDR_Object_Module_Reader*>(reader)) {}
    std::string& base_name(std::string& out) const override { return out = _name; }
    const std::string& base_name() const override { return _name; }
    std::string& name(std::string& out) const override { return out = _name; }
    const std::string& name() const override { return _name; }
    bool has_debug_information() const override { return _reader != nullptr; }
    RDR_Object_Module_Reader* object_module_reader() const override { return _reader; }
    const List<const RDR_Link_Symbol*>& link_symbols() const override { return _symbols; }
    const List<const RDR_Subsection*>& subsections() const override { return _subsections; }

private:
    std::string _name = "unit.obj";
    RDR_Object_Module_Reader* _reader;
    List<const RDR_Link_Symbol*> _symbols;
    List<const RDR_Subsection*> _subsections;
};

// A module and its executable reader, enough to make units.
struct FakeImage {
    NT_File_System fileSystem;
    RDR_Module module{"app.exe", "", fileSystem, nullptr};
    RDR_Executable_Module_Reader emr{module, nullptr};
};

inline RDR_Link_Symbol linkSymbol(const std::string& mangled, const RDR_Section* section, uint32_t offset,
                                  uint32_t size) {
    RDR_Link_Symbol s;
    s._mangled_name = mangled;
    s._section = section;
    s._offset = offset;
    s._size = size;
    return s;
}

}  // namespace generator_fakes
