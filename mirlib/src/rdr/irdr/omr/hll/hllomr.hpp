// The object-module reader of compile units in the HLL debug format: the
// symbol tree, the procedures, the types, the source files and lines and the
// public symbols of one unit, each read from the unit's subsections on first
// use.  Every count, length and offset comes from the file: the decoders read
// through a ByteReader that ends at the record's end (its positions are
// offsets in the subsection), and a record whose fields do not end exactly
// at its end (complete()) yields nothing.  Once a read has failed, every
// decoder of this reader fails on that cursor too.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "mirlib/list.hpp"
#include "mirlib/omr_entries.hpp"
#include "mirlib/rdr_object_module_reader.hpp"
#include "platform/bytes.hpp"

class RDR_Compiled_Unit;
class RDR_Debug_Section;
class RDR_Module;

enum HLL_Name_Encoding {
    ENC_FID = 0,
    ENC_1BYTE = 1,
    ENC_12BYTE = 2,
    ENC_14BYTE = 3,
    ENC_FID_1BYTE = 4,
    ENC_FID_ENC = 5,
    ENC_ENC = 6
};

class HLL_Object_Module_Reader : public RDR_Object_Module_Reader {
public:
    using Reader = platform::bytes::ByteReader;

    HLL_Object_Module_Reader(const RDR_Module& module, RDR_Compiled_Unit& unit, unsigned short version,
                             RDR_Debug_Section* symbols, RDR_Debug_Section* types, RDR_Debug_Section* lines,
                             RDR_Debug_Section* publics, RDR_Compiled_Unit* types_unit,
                             const List<const CUL_Demangler*>* demanglers, unsigned short exe_signature);
    ~HLL_Object_Module_Reader() override;

    const List<const RDR_Link_Symbol*>& function_entries(const List<const RDR_Section*>& sections) const override;
    RDR_Symbol* first_symbol_entry() const override;
    RDR_Symbol* first_child(const RDR_Symbol& symbol, unsigned int location) const override;
    RDR_Symbol* next_sibling(const RDR_Symbol&, unsigned int) const override { return nullptr; }
    const List<const RDR_Source_File*>& source_files() const override;
    const RDR_File_Inclusion* root_file_inclusion() const override;
    const List<const RDR_File_Inclusion*>& file_inclusions() const override;
    const RDR_Debug_Type* type_entry(unsigned long index) const override;
    RDR_Debug_Type_Table* debug_type_table() const override;
    bool has_file_inclusion_relationship() const override { return false; }
    RDR_Language language() const override;
    int read_public_symbols(List<const RDR_Link_Symbol*>& out, const List<const RDR_Section*>& sections) override;
    const List<const RDR_Source_Line*>& source_lines() const override;
    const List<const RDR_Subsection*>& subsections() const override;

    // Primitive decoders; each advances the cursor, or fails it (the result
    // then 0) when the bytes are not there.
    static uint32_t scan_byte(Reader& c);
    static uint32_t scan_word(Reader& c);
    static uint32_t scan_dword(Reader& c);
    static uint32_t scan_1_2_encoded(Reader& c);
    static uint32_t scan_1_4_encoded(Reader& c);
    static uint32_t scan_2_4_encoded(Reader& c);
    uint32_t scan_type_index(Reader& c) const;
    uint32_t get_sym_rec_len(Reader& c) const;
    // A name of the encoding (resolved by level) into a new name buffer, or
    // the empty string; 0 on success.
    int get_name(Reader& c, int encoding, const char*& out) const;
    int get_name(Reader& c, int encoding, std::string& out) const;

    char* allocate_name_buffer(size_t size) const;
    // The demangled and base names by the unit's demangler, each in a new
    // name buffer; the empty string for a result that is empty or missing.
    void demangle_name(const char* mangled, const char*& demangled, const char*& base) const;
    // The demangled name alone.
    void demangle_name(const char* mangled, const char*& demangled) const;
    // The demangler's two results; the outputs stay as they are without one.
    void demangle_name(const std::string& mangled, std::string& demangled, std::string& base) const;
    // Drops one leading underscore.
    static void remove_leading_underscore(std::string& name);
    // HLL units are 32-bit parts.
    bool is_16_bit_part() const { return false; }
    void build_type_index(unsigned long index, TYPE_INDEX& out) const;
    // The section holding the address (or its id, or its id as a 16-bit
    // segment number), and the address's offset in it; status 0, else 1.
    int find_base_offset(uint32_t address, const RDR_Section*& section, uint32_t& offset) const;
    int find_base_offset(uint32_t address, uint32_t& section_id, uint32_t& offset) const;
    int find_base_offset(uint32_t address, uint16_t& segment, uint32_t& offset) const;

    // Type decoders.
    bool get_HLF_index(Reader& c, TYPE_INDEX& out) const;
    bool get_HLF_index_fid(Reader& c, TYPE_INDEX& out) const;
    static bool get_HLF_span(Reader& c, uint32_t& value, SIGN_TYPE& sign);
    const void* get_type_entry(const TYPE_INDEX& index) const;
    const char* get_name_for_class(const TYPE_INDEX& index) const;

    unsigned short debug_version() const { return _debug_version; }
    unsigned name_buffer_count() const { return _name_buffers.num_items(); }
    int32_t offset_translation() const { return _offset_translation; }
    uint32_t type_scale() const { return _type_scale; }
    uint32_t type_map_max() const { return _type_map_max; }

    // Decodes one public record at the unit's level, or at the level given
    // (the 32-bit record's name length is 1-or-4 encoded at level 6); false
    // when it does not fit.
    bool read_public_symbol_16(Reader& c, std::string& name, uint16_t& segment, uint32_t& offset) const;
    bool read_public_symbol_32(Reader& c, std::string& name, uint16_t& segment, uint32_t& offset) const;
    static bool read_public_symbol_16(Reader& c, unsigned level, std::string& name, uint16_t& segment,
                                      uint32_t& offset);
    static bool read_public_symbol_32(Reader& c, unsigned level, std::string& name, uint16_t& segment,
                                      uint32_t& offset);

private:
    friend struct HLL_Symbol_Builders;
    friend struct HLL_Type_Builders;

    const char* keep_name(const std::string& text) const;  // a copy in a name buffer ("" shared)
    // A cursor at start of the record [start, end) of a section buffer: its
    // positions are offsets in the section, its end the record's.
    static Reader record_at(const uint8_t* data, uint32_t start, uint32_t end);
    // length characters at the cursor; false (the cursor failed) when they
    // are not all there or a read before has failed.
    static bool read_text(Reader& c, uint32_t length, std::string& out);
    // Symbols.
    void build_language_info() const;
    void process_HLS_cuinfo(Reader& c) const;
    OMR_Symbol* build_symbol_info(OMR_Symbol* parent, unsigned int location) const;
    // What a scan in skip mode meets between a scope's record and the record
    // that closes it (its nested scopes included): where the scan goes on,
    // whether a close was found, the last section id set and whether offsets
    // became translated on the way, and how deep the scopes inside nest.
    struct Scope_Region {
        uint32_t end = 0;
        uint32_t section_id = 0;
        uint32_t deepest = 1;
        bool closed = false;
        bool sets_section = false;
        bool sets_translation = false;
    };
    // The region of the scope whose record is at location, or null (the
    // table of every scope's region is built once, in one pass).
    const Scope_Region* scope_region(const uint8_t* data, uint32_t size, uint32_t location) const;
    void build_scope_regions(const uint8_t* data, uint32_t size) const;
    // The symbol record at pos: a cursor over its type byte and fields, pos
    // moved past it; false when its length does not fit before size.
    bool next_symbol_record(const uint8_t* data, uint32_t size, uint32_t& pos, Reader& record) const;
    OMR_Symbol* build_symbol(uint8_t type, Reader& c, unsigned int location, uint32_t section_id) const;
    // The steps of build_symbol_info over one level of the symbol section.
    struct Symbol_Scan;
    void start_symbol_scan(Symbol_Scan& scan, unsigned int location) const;
    bool pass_scope(Symbol_Scan& scan, uint32_t record) const;
    void skip_symbol_record(Symbol_Scan& scan, uint8_t type, uint32_t record, Reader& c) const;
    void add_scanned_symbol(Symbol_Scan& scan, OMR_Symbol* symbol) const;
    // One record of the level; false when it ends the scan.
    bool scan_symbol_record(Symbol_Scan& scan, uint32_t record, Reader& c) const;
    void set_location(uint32_t offset, uint32_t section_id, UBYTE4& id, UBYTE4& off) const;
    void set_names(const char* mangled, EVLSTRING*& name, EVLSTRING*& demangled, EVLSTRING*& mangled_out) const;
    void update_HLS_member_function(SN_MEMBER_FUNCTION& entry) const;
    void update_symbol_references(OMR_Symbol* root) const;
    OMR_Symbol* find_symbol_at(OMR_Symbol* level, unsigned int location) const;
    RDR_Link_Symbol* build_HLE_procedure(uint8_t type, Reader& c, const RDR_Section* section,
                                         const List<const RDR_Section*>& sections) const;
    // Types.
    bool find_type(Reader& record, unsigned long index) const;
    bool frame_type_record(const uint8_t* data, uint32_t size, uint32_t at, Reader& record) const;
    const RDR_Debug_Type* build_type_entry(unsigned long index) const;
    OMR_Debug_Type* build_type(uint8_t code, Reader& c) const;
    void update_HLT_baseclass(TN_BASECLASS& entry) const;
    void update_HLT_class_def(TN_CLASSDEF& entry) const;
    bool get_HLF_index_form(Reader& c, TYPE_INDEX& out, int form) const;
    // Lines.
    void build_source_file_info(int mode) const;
    void build_file_inclusion_info(int mode) const;
    void read_source_files(int mode, Reader c) const;
    void build_source_line_info() const;
    void init_hll_source(Reader& c, uint32_t count, uint32_t entry_size, uint32_t section_id, bool translated,
                         uint32_t base) const;

    const RDR_Module& _module;
    RDR_Compiled_Unit& _compiled_unit;
    unsigned short _debug_version;
    RDR_Debug_Section* _symbol_section;
    RDR_Debug_Section* _type_section;
    RDR_Debug_Section* _line_number_section;
    RDR_Debug_Section* _pub_section;
    mutable List<char*> _name_buffers;
    mutable RDR_Language _language = LANGUAGE_UNKNOWN;
    Debug_Type_Table* _debug_type_table = nullptr;
    mutable OMR_Symbol* _first_symbol_entry = nullptr;
    mutable uint32_t _build_flags = 0;
    mutable List<const RDR_Source_File*> _source_files;
    mutable List<const RDR_File_Inclusion*> _file_inclusions;
    mutable RDR_Source_File* _root_source_file = nullptr;
    mutable RDR_File_Inclusion* _root_file_inclusion = nullptr;
    mutable List<const RDR_Source_Line*> _source_lines;
    mutable List<RDR_Source_Line*> _source_line_buffers;
    mutable List<const RDR_Link_Symbol*> _public_symbols;
    RDR_Debug_Type_Table* _alternate_debug_type_table = nullptr;
    mutable List<unsigned int> _fixup_locations;
    mutable List<OMR_Symbol*> _fixup_symbols;
    mutable int32_t _offset_translation = 0;
    mutable uint32_t* _type_map = nullptr;
    mutable uint32_t _type_map_max = 0;
    mutable uint32_t _type_scale = 0;
    mutable bool _type_map_built = false;
    unsigned short _exe_signature;
    mutable OMR_Symbol* _root_being_built = nullptr;
    // By the location of the scope's record; for a symbol section of _scope_regions_size bytes.
    mutable std::unordered_map<uint32_t, Scope_Region> _scope_regions;
    mutable uint32_t _scope_regions_size = 0;
    mutable bool _scope_regions_built = false;
    mutable unsigned _class_name_depth = 0;  // nesting of qualified class names being built
};
