/*
 * In-memory doubles for the object-module reader layer. MemoryModule serves a byte vector through
 * the RDR_Module read interface, and MemoryDebugSection wraps one as a debug section spanning all
 * of its bytes. FakeObjectModuleReader lets a test add files, inclusions, subsections, lines,
 * procedures, types and publics. Child symbols wait in a map keyed by their parent's location
 * until first_child or the destructor links them into the tree. FakeReaderFactory registers one
 * maker for both the HLL and CV5 formats, records every request and lets a setup callback fill in
 * or reject each new reader.
 */
#include "testsupport/omr_fakes.hpp"

#include <algorithm>
#include <cstring>

#include "mirlib/nt_file_system.hpp"

namespace testsupport {

namespace {
// A single static file system is shared by every MemoryModule built here.
const NT_File_System& memoryFileSystem() {
    static const NT_File_System fs;
    return fs;
}
}  // namespace

MemoryModule::MemoryModule(std::vector<uint8_t> bytes, const std::string& name)
    : RDR_Module(name, "", memoryFileSystem(), nullptr), bytes(std::move(bytes)) {}

// Returns 0 for a negative offset, a length of zero or less, or an offset at or past the end.
// Otherwise it copies whichever is smaller, the bytes left or length. For example, with 10 bytes,
// offset 8 and length 5, it copies 2 bytes and returns 2.
int MemoryModule::read(void* buffer, int offset, int length) const {
    if (offset < 0 || length <= 0 || static_cast<size_t>(offset) >= bytes.size()) return 0;
    size_t n = std::min(bytes.size() - static_cast<size_t>(offset), static_cast<size_t>(length));
    std::memcpy(buffer, bytes.data() + offset, n);
    return static_cast<int>(n);
}

int MemoryModule::size() const { return static_cast<int>(bytes.size()); }

MemoryDebugSection::MemoryDebugSection(std::vector<uint8_t> bytes)
    : MemoryModuleHolder(std::move(bytes)), File_Debug_Section(memory, 0, memory.bytes.size()) {}

FakeObjectModuleReader::FakeObjectModuleReader(RDR_Language language, const List<const CUL_Demangler*>* demanglers)
    : RDR_Object_Module_Reader(demanglers), languageCode(language) {}

FakeObjectModuleReader::~FakeObjectModuleReader() {
    // Every symbol joins the tree, then the tree goes at once.
    while (!_unlinkedChildren.empty()) linkChildren(_unlinkedChildren.begin()->first);
    if (!_top.empty()) _top.front()->delete_tree();
}

const RDR_Source_File* FakeObjectModuleReader::addSourceFile(const std::string& name) {
    // The same name fills both fields of the source file.
    _files.push_back(RDR_Source_File{name, name});
    _sourceFiles.append(&_files.back());
    return &_files.back();
}

const RDR_File_Inclusion* FakeObjectModuleReader::addInclusion(const RDR_Source_File* file,
                                                               const RDR_File_Inclusion* parent,
                                                               uint32_t inclusionLine) {
    _inclusionStore.push_back(RDR_File_Inclusion{file, parent, inclusionLine});
    _inclusions.append(&_inclusionStore.back());
    return &_inclusionStore.back();
}

const RDR_Subsection* FakeObjectModuleReader::addSubsection(const RDR_Section* section, uint32_t offset,
                                                            uint32_t size) {
    RDR_Subsection s;
    // Subsections are named by their 1-based order, so the first one added is "1".
    s._name = std::to_string(_subsectionStore.size() + 1);
    s._section = section;
    s._offset = offset;
    s._size = size;
    _subsectionStore.push_back(s);
    _subsectionList.append(&_subsectionStore.back());
    return &_subsectionStore.back();
}

const RDR_Source_Line* FakeObjectModuleReader::addLine(const RDR_File_Inclusion* inclusion, uint32_t line,
                                                       const RDR_Section* section, uint32_t offset) {
    _lineStore.push_back(RDR_Source_Line{{inclusion, line}, {section, offset}});
    _lineList.append(&_lineStore.back());
    return &_lineStore.back();
}

// The returned pointer refers to the stored copy, not to the argument.
EVLSTRING* FakeObjectModuleReader::keep(const std::string& text) {
    _texts.push_back(text);
    return _texts.back().c_str();
}

OMR_Symbol* FakeObjectModuleReader::newSymbol(OMR_Symbol* parent, unsigned size) {
    // Locations are handed out in sequence. _byLocation maps each location back to its symbol so
    // that linkChildren can find the parent. A child is only queued under its parent's location,
    // while roots are chained as siblings in creation order.
    auto* s = new OMR_Symbol(size, this, _nextLocation++);
    _byLocation[s->symbol_location()] = s;
    if (parent) {
        _unlinkedChildren[parent->symbol_location()].push_back(s);
    } else {
        if (!_top.empty()) _top.back()->add_sibling(*s);
        _top.push_back(s);
    }
    return s;
}

OMR_Symbol* FakeObjectModuleReader::addProcedure(OMR_Symbol* parent, uint32_t node, const std::string& name,
                                                 uint32_t sectionId, uint32_t offset, uint32_t length,
                                                 uint16_t prologLength) {
    EVLSTRING* base = keep(name);
    // For the name "main", the demangled name is "main()" and the mangled name is "_main".
    EVLSTRING* demangled = keep(name + "()");
    EVLSTRING* mangled = keep("_" + name);
    // The three procedure entries share these fields.
    auto add = [&]<class Entry>(Entry e) {
        e.SymbolHdr = {node, base};
        e.SectionID = sectionId, e.SectionOffset = offset, e.Length = length, e.PrologLen = prologLength;
        e.DemangledName = demangled, e.MangledName = mangled;
        return addSymbol(parent, e);
    };
    // Any node other than a member function or a namespace procedure becomes a plain SN_PROCEDURE.
    if (node == SN_NODE_MEMBER_FUNCTION) return add(SN_MEMBER_FUNCTION{});
    if (node == SN_NODE_NAMESPACE_PROC) return add(SN_NAMESPACE_PROC{});
    return add(SN_PROCEDURE{});
}

void FakeObjectModuleReader::linkChildren(unsigned location) const {
    auto found = _unlinkedChildren.find(location);
    if (found == _unlinkedChildren.end()) return;
    // The children are moved out and the entry is erased before linking, so a second call for the
    // same location does nothing. The first child hangs off the parent, and each later child
    // becomes the sibling of the one before it, which keeps insertion order.
    std::vector<OMR_Symbol*> level = std::move(found->second);
    _unlinkedChildren.erase(found);
    OMR_Symbol* parent = _byLocation.at(location);
    parent->add_first_child(*level.front());
    for (size_t i = 1; i < level.size(); ++i) level[i - 1]->add_sibling(*level[i]);
}

RDR_Symbol* FakeObjectModuleReader::first_child(const RDR_Symbol& symbol, unsigned int location) const {
    // Every call is counted, including calls that find nothing. Once a location has been linked
    // its entry is gone, so later calls for it return nullptr.
    ++childRequests;
    auto found = _unlinkedChildren.find(location);
    if (found == _unlinkedChildren.end()) return nullptr;
    // The first child is taken before linkChildren moves the vector away.
    OMR_Symbol* first = found->second.front();
    linkChildren(location);
    return first;
}

const RDR_Debug_Type* FakeObjectModuleReader::type_entry(unsigned long index) const {
    // Types are built lazily. A type already added is returned as is. Otherwise the raw bytes
    // pending for the index are copied into a new OMR_Debug_Type and added. If adding fails, the
    // copy is deleted and nullptr is returned. An unknown index also gives nullptr.
    if (const RDR_Debug_Type* t = _types.lookup_type(index)) return t;
    auto found = _pendingTypes.find(index);
    if (found == _pendingTypes.end()) return nullptr;
    auto* type = new OMR_Debug_Type(static_cast<unsigned>(found->second.size()));
    std::memcpy(type->type_entry(), found->second.data(), found->second.size());
    if (!_types.add_type(type, index)) {
        delete type;
        return nullptr;
    }
    return type;
}

void FakeObjectModuleReader::addPublic(const RDR_Link_Symbol& symbol) { _publics.push_back(symbol); }

int FakeObjectModuleReader::read_public_symbols(List<const RDR_Link_Symbol*>& out, const List<const RDR_Section*>&) {
    // The section list is ignored. The result is always publicStatus, as set by the test.
    for (const RDR_Link_Symbol& s : _publics) out.append(&s);
    return publicStatus;
}

FakeReaderFactory::FakeReaderFactory(Setup setup)
    : _setup(std::move(setup)),
      _hll(OMR_Format::HLL, [this](const OMR_Reader_Arguments& a) { return make(a); }),
      _cv5(OMR_Format::CV5, [this](const OMR_Reader_Arguments& a) { return make(a); }) {}

RDR_Object_Module_Reader* FakeReaderFactory::make(const OMR_Reader_Arguments& args) {
    // Every reader is created with LANGUAGE_C.
    auto* reader = new FakeObjectModuleReader(LANGUAGE_C, args.demanglers);
    size_t at = requests.size();
    // The request is recorded before setup runs, so a rejected reader still leaves an entry whose
    // reader is then cleared to nullptr.
    requests.push_back({&args.unit, args.companion, reader});
    if (_setup && !_setup(*reader, args)) {
        delete reader;
        requests[at].reader = nullptr;
        return nullptr;
    }
    return reader;
}

}  // namespace testsupport
