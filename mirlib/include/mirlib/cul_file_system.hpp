// File names and files as the reader library sees them: splitting names,
// searching files along paths, loading further libraries, message texts
// and whole source files.
#pragma once

#include <string>

#include "mirlib/list.hpp"

class CUL_Product;

class CUL_File_System {
public:
    CUL_File_System();
    virtual ~CUL_File_System();
    CUL_File_System(const CUL_File_System&) = delete;
    CUL_File_System& operator=(const CUL_File_System&) = delete;

    // Name operations assign their result to out and return it.
    virtual std::string& base_name(std::string& out, const std::string& name) const = 0;
    virtual std::string& convert_file_name(std::string& name) const = 0;
    virtual std::string& directory_path(std::string& out, const std::string& name) const = 0;
    virtual std::string& file_extension(std::string& out, const std::string& name) const = 0;
    virtual std::string& root_name(std::string& out, const std::string& name) const = 0;
    virtual std::string& find_file(std::string& out, const std::string& name, const std::string& path) const = 0;
    virtual std::string& find_breakpoint_module(std::string& out, const std::string& name) const = 0;
    virtual std::string& find_executable(std::string& out, const std::string& name) const = 0;
    virtual std::string& find_load_module(std::string& out, const std::string& name) const = 0;
    virtual std::string& make_name_load_module(std::string& out, const std::string& name) const = 0;
    virtual std::string& product_find_file(std::string& out, const std::string& name,
                                           const std::string& path) const = 0;
    virtual std::string& user_attach_path(std::string& out, const std::string& name, const std::string& path) const;
    virtual bool is_valid_path(std::string& name) const = 0;
    // A library of the reader library, loaded once per base name; null when
    // it cannot be found or loaded.
    virtual void* get_mirl_module(const std::string& name, const std::string& path) const = 0;
    virtual void* get_procedure_entry(void* module, const std::string& name) const = 0;
    virtual bool is_case_sensitive() const = 0;
    virtual bool is_DBCS_active() const;
    virtual bool is_DBCS_char(char c) const;
    // Reads a whole text file: line ends CR LF arrive as LF, a final LF is
    // added when missing, the text is NUL-terminated; lines = number of LFs.
    // Returns 1 (outputs untouched) when the file cannot be read, else 0.
    // The caller owns text and frees it with delete[].
    virtual int read_source_file(const std::string& name, char*& text, int& length, int& lines) const;
    virtual void set_executable_path(const std::string& command) = 0;
    virtual void append_executable_path(const std::string& path);
    virtual void set_last_source_path(const std::string& path);
    virtual const std::string& get_last_source_path() const;
    virtual std::string& get_message(std::string& out, unsigned id) const = 0;
    virtual std::string& get_message(std::string& out, unsigned id, List<std::string*>& inserts) const = 0;
    virtual void reset_message_file() = 0;
    virtual CUL_Product* product_object() const = 0;

    // Tries base + the part of name from the mask on, for each base+mask
    // entry of the tree path; out = the first candidate that is found.
    std::string& find_relative_file(std::string& out, const std::string& name) const;

    const List<std::string*>& source_search_paths() const { return _source_search_paths; }
    const std::string& user_path() const { return _user_path; }

protected:
    // Splits one tree-path entry at its "+"; false when it has none (the
    // entry is then a base alone).
    bool extract_base_and_mask(const std::string& entry, std::string& base, std::string& mask) const;

    List<std::string*> _source_search_paths;
    std::string _last_source_path;
    std::string _tree_path;
    std::string _user_path;
};
