// Where the readers of the debug formats plug in: a PE compiled unit makes
// its object-module reader through the factory installed for its format
// (CodeView for MS_32BIT units, HLL for all others).  Each format's reader
// installs its factory from a file of its own, with a static
// OMR_Reader_Registration; tests put in a fake reader with a
// Scoped_OMR_Reader_Factory.  Without a factory a unit has no reader.
#pragma once

#include <cstdint>
#include <functional>

#include "mirlib/list.hpp"

class CUL_Demangler;
class File_Debug_Section;
class PE_Compiled_Unit;
class RDR_Compiled_Unit;
class RDR_Module;
class RDR_Object_Module_Reader;

enum class OMR_Format { HLL, CV5 };

// What a reader is made from.  The sections belong to the unit (any may be
// null); the companion is the unit that holds the types of a unit without
// types (null when none).
struct OMR_Reader_Arguments {
    const RDR_Module& module;
    const PE_Compiled_Unit& unit;
    uint16_t version;
    File_Debug_Section* symbols;
    File_Debug_Section* types;
    File_Debug_Section* lines;
    File_Debug_Section* publics;
    const RDR_Compiled_Unit* companion;
    const List<const CUL_Demangler*>* demanglers;
};

// Makes a new reader (the unit owns it), or null.
using OMR_Reader_Factory = std::function<RDR_Object_Module_Reader*(const OMR_Reader_Arguments&)>;

// Installs factory for format; returns the one it replaces (empty when none).
OMR_Reader_Factory set_object_module_reader_factory(OMR_Format format, OMR_Reader_Factory factory);
// The factory installed for format (empty when none).
const OMR_Reader_Factory& object_module_reader_factory(OMR_Format format);

// A static object of a format's reader file installs its factory when the library loads.
struct OMR_Reader_Registration {
    OMR_Reader_Registration(OMR_Format format, OMR_Reader_Factory factory);
};

// Installs a factory for the scope and puts the previous one back.
class Scoped_OMR_Reader_Factory {
public:
    Scoped_OMR_Reader_Factory(OMR_Format format, OMR_Reader_Factory factory)
        : _format(format), _previous(set_object_module_reader_factory(format, std::move(factory))) {}
    Scoped_OMR_Reader_Factory(const Scoped_OMR_Reader_Factory&) = delete;
    Scoped_OMR_Reader_Factory& operator=(const Scoped_OMR_Reader_Factory&) = delete;
    ~Scoped_OMR_Reader_Factory() { set_object_module_reader_factory(_format, std::move(_previous)); }

private:
    OMR_Format _format;
    OMR_Reader_Factory _previous;
};
