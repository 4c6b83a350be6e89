// The Windows kind of module: recognises PE images and creates their
// reader, keeps the file's modification time and classifies system modules.
#pragma once

#include <ctime>
#include <string>

#include "mirlib/rdr_module.hpp"

class NT_Time_Date_Stamp;

class NT_Module : public RDR_Module {
public:
    // A non-null file is adopted: the module starts open (count 1) and closes it.
    NT_Module(const std::string& name, FILE* file, const std::string& search_path, const CUL_File_System& file_system,
              const List<const CUL_Demangler*>* demanglers);
    ~NT_Module() override;

    const CUL_Time_Date_Stamp* time_date_stamp() const override;
    // The PE reader of the image (made once); null for anything that is not a PE image.
    RDR_Executable_Module_Reader* executable_module_reader() const override;
    bool is_kernel_module() const override;
    bool is_nostep_module() const override;

    // The upper-cased name in the export directory of the PE image behind an
    // open Win32 file handle; name is left unchanged when there is none.
    static void get_module_name(void* file_handle, std::string& name);

    // File offset of the COFF file header; 0 until the image is recognised.
    int pe_header_offset() const { return _pe_header_offset; }

protected:
    // Makes the executable reader once the image is recognised as PE.
    virtual RDR_Executable_Module_Reader* create_executable_module_reader() const;

    mutable NT_Time_Date_Stamp* _time_stamp = nullptr;
    mutable int32_t _pe_header_offset = 0;
};

class NT_Module_Reader : public RDR_Module_Reader {
public:
    NT_Module_Reader(const std::string& search_path, const CUL_File_System& file_system);
    // Creates and owns its own NT_File_System.
    explicit NT_Module_Reader(const std::string& search_path);
    ~NT_Module_Reader() override;
    RDR_Module* qualified_module(const std::string& name, FILE* file) const override;
    RDR_Module* module(const std::string& name) const override;

private:
    CUL_File_System* _cul_file_system = nullptr;
};
