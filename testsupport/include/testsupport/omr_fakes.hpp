// Test support for the object-module readers: a module and debug sections
// whose bytes live in memory, and a fake object-module reader that serves
// hand-made source files, inclusions, lines, subsections, symbol trees,
// public symbols and types, with a factory that puts it in place of the
// format readers for a test's scope.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mirlib/omr_entries.hpp"
#include "mirlib/omr_reader_factory.hpp"
#include "mirlib/rdr_debug_section.hpp"
#include "mirlib/rdr_module.hpp"
#include "mirlib/rdr_object_module_reader.hpp"

namespace testsupport {

// A module whose "file" is a byte vector; reads past its end are short.
class MemoryModule : public RDR_Module {
public:
    explicit MemoryModule(std::vector<uint8_t> bytes, const std::string& name = "memory.obj");
    int read(void* buffer, int offset, int length) const override;
    int size() const override;
    bool open() const override { return true; }
    void close() const override {}

    std::vector<uint8_t> bytes;
};

namespace detail {
struct MemoryModuleHolder {
    explicit MemoryModuleHolder(std::vector<uint8_t> bytes) : memory(std::move(bytes)) {}
    MemoryModule memory;
};
}  // namespace detail

// A debug section over bytes in memory (the whole of them), read through
// the same sliding buffer as a section of a file.
class MemoryDebugSection : private detail::MemoryModuleHolder, public File_Debug_Section {
public:
    explicit MemoryDebugSection(std::vector<uint8_t> bytes);
    MemoryModule& module() { return memory; }
};

// An object-module reader whose content the test makes.  Everything added
// belongs to the reader and keeps its address.  Symbols added under a
// parent are linked to it only when the tree asks for the parent's
// children (first_child), as a reader of a symbol section does.
class FakeObjectModuleReader : public RDR_Object_Module_Reader {
public:
    explicit FakeObjectModuleReader(RDR_Language language = LANGUAGE_C,
                                    const List<const CUL_Demangler*>* demanglers = nullptr);
    ~FakeObjectModuleReader() override;

    const RDR_Source_File* addSourceFile(const std::string& name);
    const RDR_File_Inclusion* addInclusion(const RDR_Source_File* file, const RDR_File_Inclusion* parent = nullptr,
                                           uint32_t inclusionLine = 0);
    const RDR_Subsection* addSubsection(const RDR_Section* section, uint32_t offset, uint32_t size);
    const RDR_Source_Line* addLine(const RDR_File_Inclusion* inclusion, uint32_t line, const RDR_Section* section,
                                   uint32_t offset);

    // A symbol with a copy of entry, at the top level (parent null) or as the
    // parent's last child.  Names given as std::string are kept by the reader.
    template <class Entry>
    OMR_Symbol* addSymbol(OMR_Symbol* parent, const Entry& entry) {
        OMR_Symbol* s = newSymbol(parent, sizeof(Entry));
        *static_cast<Entry*>(s->symbol_entry()) = entry;
        return s;
    }
    // A procedure entry of node code 1, 8, 17 (member function) or 29 (namespace procedure).
    OMR_Symbol* addProcedure(OMR_Symbol* parent, uint32_t node, const std::string& name, uint32_t sectionId,
                             uint32_t offset, uint32_t length, uint16_t prologLength = 0);
    // Text the reader keeps for entries to point at.
    EVLSTRING* keep(const std::string& text);

    // A type entry that type_entry(index) builds into the reader's table.
    template <class Entry>
    void addType(unsigned long index, const Entry& entry) {
        std::vector<unsigned char> bytes(sizeof(Entry));
        std::memcpy(bytes.data(), &entry, sizeof(Entry));
        _pendingTypes[index] = std::move(bytes);
    }

    // Link symbols that read_public_symbols hands out (owned by the reader).
    void addPublic(const RDR_Link_Symbol& symbol);
    int publicStatus = 0;
    RDR_Language languageCode;
    bool fileInclusionRelationship = true;
    mutable int childRequests = 0;  // calls of first_child(symbol, location)

    using RDR_Object_Module_Reader::file_inclusions;
    RDR_Symbol* first_symbol_entry() const override { return _top.empty() ? nullptr : _top.front(); }
    RDR_Symbol* first_child(const RDR_Symbol& symbol, unsigned int location) const override;
    RDR_Symbol* next_sibling(const RDR_Symbol& symbol, unsigned int) const override { return nullptr; }
    const List<const RDR_Source_File*>& source_files() const override { return _sourceFiles; }
    const List<const RDR_File_Inclusion*>& file_inclusions() const override { return _inclusions; }
    const RDR_Debug_Type* type_entry(unsigned long index) const override;
    RDR_Debug_Type_Table* debug_type_table() const override { return &_types; }
    bool has_file_inclusion_relationship() const override { return fileInclusionRelationship; }
    RDR_Language language() const override { return languageCode; }
    int read_public_symbols(List<const RDR_Link_Symbol*>& out, const List<const RDR_Section*>& sections) override;
    const List<const RDR_Source_Line*>& source_lines() const override { return _lineList; }
    const List<const RDR_Subsection*>& subsections() const override { return _subsectionList; }

private:
    OMR_Symbol* newSymbol(OMR_Symbol* parent, unsigned size);
    void linkChildren(unsigned location) const;

    std::deque<RDR_Source_File> _files;
    std::deque<RDR_File_Inclusion> _inclusionStore;
    std::deque<RDR_Subsection> _subsectionStore;
    std::deque<RDR_Source_Line> _lineStore;
    std::deque<RDR_Link_Symbol> _publics;
    std::deque<std::string> _texts;
    List<const RDR_Source_File*> _sourceFiles;
    List<const RDR_File_Inclusion*> _inclusions;
    List<const RDR_Subsection*> _subsectionList;
    List<const RDR_Source_Line*> _lineList;
    std::vector<OMR_Symbol*> _top;
    mutable std::map<unsigned, std::vector<OMR_Symbol*>> _unlinkedChildren;  // by the parent's location
    std::map<unsigned, OMR_Symbol*> _byLocation;
    unsigned _nextLocation = 1;
    std::map<unsigned long, std::vector<unsigned char>> _pendingTypes;
    mutable Debug_Type_Table _types{*this};
};

// Puts fake readers in place of both format readers for its scope: every
// unit that makes its reader gets a new FakeObjectModuleReader, filled by
// setup (which may also answer null by returning false).
class FakeReaderFactory {
public:
    using Setup = std::function<bool(FakeObjectModuleReader&, const OMR_Reader_Arguments&)>;
    explicit FakeReaderFactory(Setup setup = {});
    FakeReaderFactory(const FakeReaderFactory&) = delete;
    FakeReaderFactory& operator=(const FakeReaderFactory&) = delete;

    struct Request {
        const PE_Compiled_Unit* unit;
        const RDR_Compiled_Unit* companion;
        FakeObjectModuleReader* reader;  // null when setup refused
    };
    std::vector<Request> requests;

private:
    RDR_Object_Module_Reader* make(const OMR_Reader_Arguments& args);
    Setup _setup;
    Scoped_OMR_Reader_Factory _hll, _cv5;
};

}  // namespace testsupport
