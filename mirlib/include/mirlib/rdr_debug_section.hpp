// Debug sections (byte ranges of a module read piecewise through a sliding
// buffer), the sparse debug type table, and the identity demangler and
// remangler.
#pragma once

#include <cstdint>
#include <string>

class RDR_Module;

class RDR_Debug_Section {
public:
    virtual ~RDR_Debug_Section() = default;
    virtual void free_section_buffer() = 0;
    virtual const char* get_section_buffer() = 0;
    virtual const char* get_section_buffer(unsigned long& size) = 0;
    // Copies what the section holds of [offset, offset + length); the count copied.
    virtual unsigned long read(unsigned long offset, unsigned long length, void* destination) const = 0;
    virtual unsigned long section_offset() const = 0;
    virtual unsigned long section_size() const = 0;
};

class File_Debug_Section : public RDR_Debug_Section {
public:
    File_Debug_Section(const RDR_Module& module, unsigned long offset, unsigned long size);
    File_Debug_Section(const File_Debug_Section&) = delete;
    File_Debug_Section& operator=(const File_Debug_Section&) = delete;
    ~File_Debug_Section() override;

    void free_section_buffer() override;
    // The whole section; null when fewer bytes arrive (the short buffer is kept).
    const char* get_section_buffer() override;
    // The whole section even when short; size receives the bytes read.  A
    // short buffer is all the file holds: it is kept and handed out again,
    // and reads of the section take from it, until it is freed.
    const char* get_section_buffer(unsigned long& size) override;
    unsigned long read(unsigned long offset, unsigned long length, void* destination) const override;
    unsigned long section_offset() const override { return _section_offset; }
    unsigned long section_size() const override { return _section_size; }
    // A new section over [offset, offset + size) cut to this one; null past its end.
    virtual File_Debug_Section* create_subsection(unsigned long offset, unsigned long size) const;

    void fill_buffer(unsigned long offset, unsigned long length) const;
    bool section_buffer_exists() const;
    // The buffered window (for tests and readers that look at it).
    unsigned long buffer_offset() const { return _buffer_offset; }
    unsigned long buffer_size() const { return _buffer_size; }
    const RDR_Module& module() const { return _module; }

private:
    mutable const char* _buffer = nullptr;
    mutable uint32_t _buffer_offset = 0;
    mutable uint32_t _buffer_size = 0;
    mutable bool _whole_read = false;  // the buffer came from one read of the whole section
    const RDR_Module& _module;
    uint32_t _section_offset;
    uint32_t _section_size;
};

class RDR_Debug_Type {
public:
    virtual const void* type_entry() const = 0;
    virtual ~RDR_Debug_Type() = default;
};

// A marker in the type table.
class Dummy_Debug_Type : public RDR_Debug_Type {
public:
    const void* type_entry() const override { return nullptr; }
};

class RDR_Debug_Type_Table {
public:
    RDR_Debug_Type_Table();
    RDR_Debug_Type_Table(const RDR_Debug_Type_Table&) = delete;
    RDR_Debug_Type_Table& operator=(const RDR_Debug_Type_Table&) = delete;
    virtual ~RDR_Debug_Type_Table();

    // Stores type (the table owns it) in an empty or removed entry; false otherwise.
    virtual bool add_type(RDR_Debug_Type* type, unsigned long index);
    // The type, built on first request; null when it cannot be built.
    virtual const RDR_Debug_Type* get_type(unsigned long index) const;
    virtual void remove_type(unsigned long index);
    virtual const RDR_Debug_Type* lookup_type(unsigned long index) const;
    // Reads and parses the type record and adds it with add_type; whether it could.
    virtual bool build_type(unsigned long index) const = 0;

    struct TYPE_BIN {
        RDR_Debug_Type* _type_entry[50];
    };
    struct TYPE_BIN_LIST {
        uint32_t _start_index;
        TYPE_BIN_LIST* _next;
        TYPE_BIN* _type_bin[5];
    };

    RDR_Debug_Type** type_table_entry(unsigned long index) const;
    // Number of blocks allocated (for tests of the sparse storage).
    int block_count() const;

private:
    mutable TYPE_BIN_LIST* _type_bin_list = nullptr;
    RDR_Debug_Type* _removed_type;
    RDR_Debug_Type* _invalid_type;
};

class RDR_Demangler {
public:
    RDR_Demangler() = default;
    virtual ~RDR_Demangler() = default;
    virtual std::string& demangle_name(const std::string& name, std::string& out) const;
    virtual void demangle_name(const std::string& name, std::string& out1, std::string& out2) const;
};

class RDR_Remangler {
public:
    RDR_Remangler() = default;
    virtual ~RDR_Remangler() = default;
    virtual std::string& remangle_name(const std::string& name, std::string& out);
};
