// The file system with the Windows rules for names: drives, "\" and "/" as
// separators, names compared ignoring case.  Searching and loading go
// through the platform layer, so the same rules serve on every host.
#pragma once

#include "mirlib/cul_file_system.hpp"

class NT_File_System : public CUL_File_System {
public:
    // The form the module reader uses: no product, no message module.
    NT_File_System();
    // The product's form: loads the product's message module found along
    // message_search_path.
    NT_File_System(CUL_Product& product, const std::string& message_search_path);
    ~NT_File_System() override;

    std::string& base_name(std::string& out, const std::string& name) const override;
    std::string& convert_file_name(std::string& name) const override;
    std::string& directory_path(std::string& out, const std::string& name) const override;
    std::string& file_extension(std::string& out, const std::string& name) const override;
    std::string& root_name(std::string& out, const std::string& name) const override;
    std::string& find_file(std::string& out, const std::string& name, const std::string& path) const override;
    std::string& find_breakpoint_module(std::string& out, const std::string& name) const override;
    std::string& find_executable(std::string& out, const std::string& name) const override;
    std::string& find_load_module(std::string& out, const std::string& name) const override;
    std::string& make_name_load_module(std::string& out, const std::string& name) const override;
    std::string& product_find_file(std::string& out, const std::string& name, const std::string& path) const override;
    std::string& user_attach_path(std::string& out, const std::string& name, const std::string& path) const override;
    bool is_valid_path(std::string& name) const override;
    void* get_mirl_module(const std::string& name, const std::string& path) const override;
    void* get_procedure_entry(void* module, const std::string& name) const override;
    bool is_case_sensitive() const override;
    bool is_DBCS_active() const override;
    bool is_DBCS_char(char c) const override;
    void set_executable_path(const std::string& command) override;
    void append_executable_path(const std::string& path) override;
    std::string& get_message(std::string& out, unsigned id) const override;
    std::string& get_message(std::string& out, unsigned id, List<std::string*>& inserts) const override;
    void reset_message_file() override;
    CUL_Product* product_object() const override;

    // 1-based position of the last "\" or "/"; failing those, of the last
    // ":"; 0 when there is none.
    unsigned directory_path_index(const std::string& name) const;
    // 1-based position of the last "."; 0 when there is none.
    unsigned extension_index(const std::string& name) const;
    const std::string& executable_path() const { return _executable_path; }

private:
    // The message module of the product: "mg" + letter, as the product names
    // its files, found along the message search path; null when none loads.
    void* load_message_module(const std::string& name) const;

    std::string _executable_path;
    void* _message_module_handle;
    std::string _message_search_path;
    // The cache of get_mirl_module, filled by a const operation.
    mutable List<void*> _modules;
    mutable List<std::string*> _module_names;
    CUL_Product* _product;
    int _DBCS_active;
};
