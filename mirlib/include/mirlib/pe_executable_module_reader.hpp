// The reader of 32-bit PE images: headers, sections, entry point, where the
// debug information lies, its subsection directory, and the export table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mirlib/rdr_debug_section.hpp"
#include "mirlib/rdr_executable_module_reader.hpp"

namespace peformat {
struct ImageHeaders;
class OptionalHeader;
struct SectionHeader;
}  // namespace peformat
namespace platform {
class ReadOnlyFile;
}
class PE_Executable_Module_Reader;
struct PE_Subsection_Directory;

// The global CodeView sections of NB08/NB09/NB11 debug data (owned).
class CodeView_Global_Info {
public:
    CodeView_Global_Info() = default;
    CodeView_Global_Info(const CodeView_Global_Info&) = delete;
    CodeView_Global_Info& operator=(const CodeView_Global_Info&) = delete;
    virtual ~CodeView_Global_Info();
    // Takes the section of subsection type 0x129 (global symbols), 0x12A (global
    // publics) or 0x12B (global types); others are deleted.
    virtual void set_section(uint16_t sstype, File_Debug_Section* section);
    const File_Debug_Section* global_publics() const { return _publics; }
    const File_Debug_Section* global_symbols() const { return _symbols; }
    const File_Debug_Section* global_types() const { return _types; }

    // The bytes of the three subsections, read once and kept (empty when a
    // subsection is missing or unreadable): what the CodeView readers parse.
    const std::vector<uint8_t>& global_publics_bytes() const;
    const std::vector<uint8_t>& global_symbols_bytes() const;
    const std::vector<uint8_t>& global_types_bytes() const;
    // The number of global types (the second word of the types subsection; 0
    // when the offsets do not fit), read on first use.
    uint32_t type_count() const;
    // A new type index for entries the readers make beyond the real types:
    // type count + 4096 + 1 first, then one more each call; shared by every
    // unit of the module, never reused.
    uint32_t next_type_index();

protected:
    File_Debug_Section* _publics = nullptr;
    File_Debug_Section* _symbols = nullptr;
    File_Debug_Section* _types = nullptr;
    mutable std::vector<uint8_t> _bytes[3];
    mutable bool _read[3] = {false, false, false};
    mutable bool _types_initialized = false;
    mutable uint32_t _actual_count = 0;
    uint32_t _max_count = 0;  // last index handed out, 0 before the first
};

// One unit of the debug information of a PE image, made from its module record.
class PE_Compiled_Unit : public RDR_Compiled_Unit {
public:
    enum Debug_Format { Unknown = 0, MS_16BIT = 1, MS_32BIT = 2, HL_32BIT = 3 };

    PE_Compiled_Unit(PE_Executable_Module_Reader& emr, const List<const CUL_Demangler*>* demanglers);
    ~PE_Compiled_Unit() override;

    std::string& base_name(std::string& out) const override;
    const std::string& base_name() const override;
    std::string& name(std::string& out) const override { return out = _name; }
    const std::string& name() const override { return _name; }
    bool has_debug_information() const override;
    RDR_Object_Module_Reader* object_module_reader() const override;
    bool remove_object_module_reader() override;
    using RDR_Compiled_Unit::link_symbols;
    // The public symbols, read through the object-module reader on first use.
    const List<const RDR_Link_Symbol*>& link_symbols() const override;
    const List<const RDR_Subsection*>& subsections() const override;
    // The object-module reader's demangler (the reader is made when needed).
    const CUL_Demangler* demangler() const override;

    bool has_lineno_information() const;
    bool has_symbol_and_type_information() const;
    // Appends the public symbols that the object-module reader reads for
    // sections; the unit keeps its own copies (they outlive the reader) and
    // appends those.  The reader's status, 0 without a reader.
    int read_public_symbols(List<const RDR_Link_Symbol*>& out, const List<const RDR_Section*>& sections) const;
    // The name of the unit whose types a unit without types uses:
    // "$$CV%2.2hd" (MS_32BIT) or "$$HL%2.2hd" with the debug version.
    std::string companion_name() const;

    // Module records; each reads the whole record and fills name, format and subsections.
    void read_sstModule_NB00(File_Debug_Section& record, const List<const RDR_Section*>& sections);
    void read_sstModule_NB04(File_Debug_Section& record, const List<const RDR_Section*>& sections);
    void read_sstModule_NB09(File_Debug_Section& record, const List<const RDR_Section*>& sections,
                             uint16_t debug_version);
    // A 1-byte length and text; get_lp14_string also takes 31-bit lengths (top bit of the first byte).
    // Both return the bytes used, 0 when the text does not fit in the buffer.
    static unsigned get_lp1_string(const unsigned char* buffer, unsigned long size, std::string& out);
    static unsigned get_lp14_string(const unsigned char* buffer, unsigned long size, std::string& out);

    // The unit takes over the section; a section set twice replaces the first.
    void set_public_section(File_Debug_Section* section);
    void set_symbol_section(File_Debug_Section* section);
    void set_type_section(File_Debug_Section* section);
    void set_lineno_section(File_Debug_Section* section);

    Debug_Format debug_format() const { return _debug_format; }
    uint16_t debug_version() const { return _debug_version; }
    const File_Debug_Section* public_section() const { return _pub_section; }
    const File_Debug_Section* symbol_section() const { return _sym_section; }
    const File_Debug_Section* type_section() const { return _typ_section; }
    const File_Debug_Section* lineno_section() const { return _lin_section; }

protected:
    void add_subsection(const List<const RDR_Section*>& sections, uint16_t segment, uint32_t offset, uint32_t size,
                        unsigned name_number);

    mutable RDR_Object_Module_Reader* _omr = nullptr;
    mutable bool _omr_being_made = false;  // a companion request now answers null
    std::string _name = "0";
    mutable std::string _base_name = "0";
    mutable bool _base_name_built = false;
    List<const RDR_Subsection*> _subsections;  // owned
    mutable List<const RDR_Link_Symbol*> _link_symbols;
    mutable List<const RDR_Link_Symbol*> _public_copies;  // owned: every copy read_public_symbols made
    mutable bool _link_symbols_read = false;
    Debug_Format _debug_format = Unknown;
    uint16_t _debug_version = 0;
    File_Debug_Section* _pub_section = nullptr;
    File_Debug_Section* _sym_section = nullptr;
    File_Debug_Section* _typ_section = nullptr;
    File_Debug_Section* _lin_section = nullptr;
};

class PE_Executable_Module_Reader : public RDR_Executable_Module_Reader {
public:
    PE_Executable_Module_Reader(RDR_Module& module, const List<const CUL_Demangler*>* demanglers);
    ~PE_Executable_Module_Reader() override;

    const RDR_Link_Symbol* main_link_symbol(const RDR_Compiled_Unit& unit) const override;
    bool is_stripped() const override { return _is_stripped != 0; }
    bool is_shared_library() const override { return _is_shared_library != 0; }
    const List<const RDR_Section*>& sections() const override { return _sections; }
    const RDR_Section* default_data_section() const override { return _default_data_section; }
    const CUL_Relocatable_Location* section_starting_address(const RDR_Section& section) const override;
    const List<const RDR_Link_Symbol*>& export_symbols() const override;
    void subsections(List<const RDR_Subsection*>& out, const RDR_Compiled_Unit& unit) const override;
    void link_symbols(List<const RDR_Link_Symbol*>& out, const RDR_Compiled_Unit& unit) const override;
    const List<const RDR_Compiled_Unit*>& debug_compiled_units() const override;

    const List<const RDR_Link_Symbol*>& library_links() const;
    CodeView_Global_Info* get_cv_global_info() const { return _cv; }

    // Where the debug data was found: "NB" and the version word, at a module offset.
    uint16_t debug_signature() const { return _debug_signature; }
    uint16_t debug_version() const { return _debug_version; }
    uint32_t debug_offset() const { return _debug_offset; }
    uint32_t image_base() const { return _image_base; }
    uint32_t address_of_entry_point() const { return _address_of_entry_point; }

    // The upper-cased name in the export directory of the image behind a
    // file handle (platform::borrowFileHandle), or of an open file.
    static void get_module_name(void* file_handle, std::string& name);
    static void get_module_name(platform::ReadOnlyFile& file, std::string& name);
    // File offset of data directory index (and its section's header), 0 when none.
    static unsigned long image_directory_offset(void* file_handle, unsigned long index,
                                                unsigned char section_header[40]);
    static unsigned long image_directory_offset(platform::ReadOnlyFile& file, unsigned long index,
                                                unsigned char section_header[40]);

    struct Image_Directory_Info {
        uint32_t directory_offset = 0;
        int32_t section_header_offset = 0;
    };

protected:
    // Factories of what the reader hands out; the readers of the debug
    // formats make their own kinds.
    virtual PE_Compiled_Unit* create_compiled_unit() const;
    virtual CodeView_Global_Info* create_cv_global_info() const;

private:
    void read_headers();
    void read_optional_header(const peformat::OptionalHeader& header);
    void read_section_table(const peformat::ImageHeaders& headers);
    void create_section(unsigned id, const peformat::SectionHeader& header);
    void probe_debug_data(uint32_t file_offset);
    uint32_t prepare_for_debug_file(uint32_t offset, int32_t size, unsigned char sig[8]);
    void build_compiled_units() const;
    bool read_mod() const;
    bool read_dir_info(PE_Subsection_Directory& directory) const;
    void read_dirs(const PE_Subsection_Directory& directory) const;
    void build_export_symbols() const;

    uint32_t _address_of_entry_point = 0;
    mutable List<const RDR_Compiled_Unit*> _pe_compiled_units;  // owned debug units
    uint16_t _debug_signature = 0;
    uint16_t _debug_version = 0;
    mutable uint32_t _debug_offset = 0;
    RDR_Section* _default_data_section = nullptr;
    Image_Directory_Info _export_info;
    mutable List<const RDR_Link_Symbol*> _export_symbols;  // owned
    mutable bool _exports_built = false;
    mutable bool _units_built = false;
    bool _debug_probed = false;
    uint32_t _image_base = 0;
    uint32_t _is_shared_library = 0;
    uint32_t _is_stripped = 0;
    List<const CUL_Relocatable_Location*> _section_starting_addresses;  // owned
    uint32_t _text_section_offset = 0;
    uint32_t _va_debug_dir = 0;
    int32_t _debug_dir_size = 0;
    mutable CodeView_Global_Info* _cv = nullptr;
};
