// A module: one executable file on disk (or the separate debug file that
// extends one), read through a small process-wide cache of open files, and
// the factory through which outside code gets modules.  Files are opened
// through the platform layer (platform/read_only_file.hpp), so a name that
// platform::memoryFiles() holds is read from memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "mirlib/list.hpp"

namespace platform {
class ReadOnlyFile;
}
class CUL_File_System;
class CUL_Demangler;
class CUL_Time_Date_Stamp;
class RDR_Executable_Module_Reader;

class RDR_Module {
public:
    RDR_Module(const std::string& name, const std::string& search_path, const CUL_File_System& file_system,
               const List<const CUL_Demangler*>* demanglers);
    RDR_Module(const RDR_Module&) = delete;
    RDR_Module& operator=(const RDR_Module&) = delete;
    virtual ~RDR_Module();

    virtual const std::string& base_name() const;
    virtual std::string& base_name(std::string& out) const;
    virtual const std::string& name() const;
    virtual std::string& name(std::string& out) const;
    // Size of the file in bytes; 0 when it cannot be opened or measured.
    virtual int size() const;
    virtual const CUL_Time_Date_Stamp* time_date_stamp() const;
    // length bytes read at offset into a new C-heap buffer (null for length 0);
    // bytes_read tells how many arrived.  The allocation never exceeds what the
    // file holds from offset on.
    virtual const char* create_buffer(int offset, int length, int& bytes_read) const;
    virtual bool delete_buffer(const char* buffer) const;
    virtual RDR_Executable_Module_Reader* executable_module_reader() const;
    virtual bool is_kernel_module() const;
    virtual bool is_nostep_module() const;
    // Number of bytes read; offsets of the extension file go to it.
    virtual int read(void* buffer, int offset, int length) const;
    virtual void* load(const std::string& library, const std::string& procedure) const;
    virtual const CUL_File_System& file_system() const;
    virtual const std::string& search_path() const;
    virtual const std::string& file_name() const;
    virtual bool open() const;
    virtual void close() const;

    void set_extension_file(const std::string& name, const std::string& search_path);
    const RDR_Module* extension_file() const { return _extension_file; }
    const List<const CUL_Demangler*>* demanglers() const { return _demanglers; }
    int open_count() const { return _open_count; }

    // Module offset 0x80000001 + k addresses byte k of the extension file.
    bool is_module_offset_associated_with_extension_file(int offset) const {
        return _extension_file != nullptr && offset < 0;
    }
    static int normalize_module_offset(int offset) {
        return static_cast<int>(static_cast<uint32_t>(offset) - 0x80000001u);
    }
    static int extension_file_origin() { return static_cast<int>(0x80000001u); }

    // The cache of parked files (files of closed modules kept open).
    static int file_cache_count();
    // Closes every parked file; tests call it so that no file stays locked.
    static void empty_file_cache();

protected:
    bool open_file() const;
    void close_file() const;
    // Bytes the file holds from offset on (through the extension file for its offsets).
    int bytes_available(int offset) const;

    mutable std::string _base_name;
    std::string _file_name;
    mutable RDR_Executable_Module_Reader* _emr = nullptr;
    mutable platform::ReadOnlyFile* _file_descriptor = nullptr;  // the open file (owned), or null
    std::string _module_name;
    std::string _search_path;
    const CUL_File_System& _file_system;
    mutable int32_t _open_count = 0;
    RDR_Module* _extension_file = nullptr;
    const List<const CUL_Demangler*>* _demanglers;
    RDR_Executable_Module_Reader* _default_emr = nullptr;
};

class RDR_Module_Reader {
public:
    RDR_Module_Reader(const std::string& search_path, const CUL_File_System& file_system);
    RDR_Module_Reader(const RDR_Module_Reader&) = delete;
    RDR_Module_Reader& operator=(const RDR_Module_Reader&) = delete;
    virtual ~RDR_Module_Reader();
    // A module for name; file (may be null) is an open file the module adopts.
    virtual RDR_Module* qualified_module(const std::string& name, FILE* file) const = 0;
    virtual RDR_Module* module(const std::string& name) const = 0;

    const List<const CUL_Demangler*>* demanglers() const;
    const CUL_File_System& file_system() const { return _file_system; }
    const std::string& search_path() const { return _search_path; }

protected:
    std::string _search_path;
    const CUL_File_System& _file_system;
    mutable const List<const CUL_Demangler*>* _demanglers = nullptr;
};
