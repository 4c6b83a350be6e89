// The module of a fuzz target's image, held in memory: the targets of the
// reader library read their image through a module as the library reads a
// file on the disk, with no file written.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "fuzz_input_file.hpp"
#include "mirlib/nt_file_system.hpp"
#include "mirlib/nt_module.hpp"

namespace fuzzsupport {

// Holds the bytes under heldFileName(file) and opens the module of that name
// through a module reader for Windows modules.  On destruction the module
// goes and so does every parked file (RDR_Module::empty_file_cache), before
// the bytes are let go.
class HeldModule {
public:
    HeldModule(const std::string& file, std::span<const uint8_t> bytes)
        : _name(heldFileName(file)),
          _input(_name, bytes),
          _reader("", fileSystem()),
          _module(_reader.qualified_module(_name, nullptr)) {}
    ~HeldModule() {
        _module.reset();
        RDR_Module::empty_file_cache();
    }
    HeldModule(const HeldModule&) = delete;
    HeldModule& operator=(const HeldModule&) = delete;

    RDR_Module& module() const { return *_module; }
    // The name the bytes are held under: a file opened by it reads them.
    const std::string& name() const { return _name; }

private:
    static NT_File_System& fileSystem() {
        static NT_File_System system;
        return system;
    }

    std::string _name;
    MemoryInputFile _input;
    NT_Module_Reader _reader;
    std::unique_ptr<RDR_Module> _module;
};

}  // namespace fuzzsupport
