// The loaded program: module loads and unloads, the disable list, the
// flush's lookups, process memory and dumps.
#include "tgldprog.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "kxdebug.hpp"
#include "mirlib/nt_module.hpp"
#include "mirlib/rdr_executable_module_reader.hpp"
#include "mirlib/rdr_module.hpp"
#include "platform/environment.hpp"
#include "platform/exception.hpp"
#include "tgdebug.hpp"
#include "tgtables.hpp"
#include "tgtrcunit.hpp"

namespace {

std::string upperCased(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

std::string stripped(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// Orders file names without regard to case by comparing upper-cased copies, so a container ordered
// by it treats "a.dll" and "A.DLL" as the same key; each comparison builds two new strings.
bool tgFileNameLess::operator()(const kxFileName& a, const kxFileName& b) const {
    return upperCased(a) < upperCased(b);
}

tgModuleImage::tgModuleImage() = default;
tgModuleImage::~tgModuleImage() = default;

// A null closer falls back to the platform's closer. The disable list is read only here, so later
// changes to the environment variable are not seen by this object.
tgLoadedProgram::tgLoadedProgram(const tgTraceMonitorEventHandler& handler, tgTraceUnitTables& tables,
                                 platform::ProcessMemory& memory, const tgModuleHandleCloser* closer)
    : _traceMonitorEventHandler(handler),
      _traceUnitTables(tables),
      _memory(memory),
      _closer(closer != nullptr ? *closer : tgModuleHandleCloser::platformCloser()) {
    readModulesToDisable();
}

// Closes the handle of every loaded module still listed; any exception is swallowed.
tgLoadedProgram::~tgLoadedProgram() {
    try {
        closeModuleHandles();
    } catch (...) {
        // A failed close is only logged; nothing leaves a destructor.
    }
}

// The list is split at commas as strtok does (runs of commas make no
// token); each token is stripped of blanks, and the first one left empty
// ends the list.
void tgLoadedProgram::readModulesToDisable() {
    const std::optional<std::string> value = platform::environment().get("KX_DISABLE_MODULES");
    if (!value || value->empty()) return;
    const std::string& text = *value;
    size_t position = 0;
    while (true) {
        // Skipping commas first makes leading and repeated commas yield no token; for example,
        // ",,a" gives just "a".
        position = text.find_first_not_of(',', position);
        if (position == std::string::npos) break;
        size_t end = text.find(',', position);
        if (end == std::string::npos) end = text.size();
        const std::string token = stripped(text.substr(position, end - position));
        // Stripping happens before this test, so "a, ,b" inserts "a" and then stops at the blank
        // token: "b" is never read.
        if (token.empty()) break;
        _listOfModulesToDisable.insert(kxFileName(token));
        // The new position is the comma that ended the token, or the end of the text; the next
        // find_first_not_of skips past it.
        position = end;
    }
}

// Membership is tested through the set's own ordering, so the name's case does not matter when
// tgFileNameLess orders the set.
bool tgLoadedProgram::isListedForDisabling(const std::string& name) const {
    return _listOfModulesToDisable.count(kxFileName(name)) != 0;
}

// ---------------------------------------------------------------------------
// Loads and unloads

void tgLoadedProgram::addOrMarkModuleAsLoaded(const tgModuleLoadEventBase& event) {
    tgModule* module = nullptr;
    // When locateOrAddModule returns false, the code treats this as a first load: it creates a
    // loaded-module entry from the event and reads the module.
    if (!_traceUnitTables.locateOrAddModule(tgModule(event.moduleName()), module)) {
        tgLoadedModule& added = _listOfLoadedModules.add(tgLoadedModule(*module, event, *this));
        handleModuleLoad(*module, added);
        return;
    }
    tgLoadedModule* loadedModule = nullptr;
    // A module already in the tables is expected to have a loaded entry with the same temp id; the
    // assertion guards the dereference below.
    const bool loadedModuleFound = _listOfLoadedModules.locateTraceUnitWithTempId(module->tempId(), loadedModule);
    KX_ASSERT_PARAMETER(loadedModuleFound);
    // The old base is read before markAsLoaded takes the event, so the comparison below is against
    // the previous load's address.
    const tgAddress previousAddress = loadedModule->address();
    loadedModule->markAsLoaded(event);
    if (event.moduleAddress() != previousAddress) {
        // Another base: the module is read and built again, range included.
        loadedModule->clearForNewReading();
        handleModuleLoad(*module, *loadedModule);
    } else {
        // The same base keeps the model, but the image is a fresh one: what
        // the first load and the host wrote into it is written again.
        loadedModule->rewritePatchesAfterReload(!isListedForDisabling(event.moduleName()));
    }
}

void tgLoadedProgram::markModuleAsUnloaded(const tgModuleUnloadEvent& event) {
    Cursor cursor = 0;
    // Only an entry whose base equals the event's address is marked; an unload at an address no
    // entry has is ignored.
    if (locateModuleByAddress(event.moduleAddress(), cursor)) _listOfLoadedModules.elementAt(cursor).markAsUnloaded();
}

void tgLoadedProgram::handleModuleLoad(tgModule& module, tgLoadedModule& loadedModule) {
    // Exceptions of type IException pass through to the caller. Any other exception is logged and
    // dropped, so the module keeps whatever state the interrupted load reached.
    try {
        _handleModuleLoad(module, loadedModule);
    } catch (const IException&) {
        throw;
    } catch (...) {
        kxDebug::write(
            "Method 'tgLoadedProgram::_handleModuleLoad' threw an unknown  exception while processing "
            "module " +
            module.name() + ".\nIt was probably thrown by the MIRL module reader.\nIt will be ignored.\n");
    }
}

void tgLoadedProgram::_handleModuleLoad(tgModule& module, tgLoadedModule& loadedModule) {
    // The pieces serve this load only: the process runs on after it.
    struct Pieces {
        // The guard marks the piece cache active for this load and resets it on every exit,
        // including early returns and exceptions. readFromPiece therefore caches only while a load
        // is being handled.
        explicit Pieces(ProcessMemoryPieces& pieces) : _pieces(pieces) { _pieces.active = true; }
        ~Pieces() { _pieces = ProcessMemoryPieces(); }
        ProcessMemoryPieces& _pieces;
    } pieces(_pieces);
    const bool dump = tgDebug::dumpMirlOutput();
    if (dump) kxDebug::writeBox(("Handling load of module '" + module.name() + "'...").c_str());
    // If no image, module or reader can be had, the load ends here: traceability is not computed
    // and the module's hooks are not enabled.
    std::unique_ptr<tgModuleImage> image = openModule(module.name());
    if (!image || !image->module) return;
    if (dump) kxDebug::write("Got RDR_Module\n");
    const RDR_Executable_Module_Reader* reader = image->module->executable_module_reader();
    if (reader == nullptr) return;
    if (dump) kxDebug::write("Got RDR_Executable_Module_Reader\n");

    // Traceability is computed first because the isTraceable test below depends on its result.
    tgComputeModuleTraceability(module, loadedModule, *reader, _traceMonitorEventHandler);
    if (module.isTraceable()) {
        loadedModule.buildListOfLoadedCompileUnits(*reader, _traceUnitTables);
        // Once any module is traceable, the flag stays set until initializeForNewTrace clears it.
        _isTraceable = true;
    }
    // Hooks are enabled whether or not the module was found traceable; the only thing that skips
    // them is the disable list.
    if (!isListedForDisabling(module.name())) loadedModule.enableTracingHooks();
    if (module.isKernelInterceptDll()) _hasKernelInterceptDll = true;
}

std::unique_ptr<tgModuleImage> tgLoadedProgram::openModule(const std::string& name) const {
    auto image = std::make_unique<tgModuleImage>();
    // The image owns both the reader and, through reset, the raw module pointer that
    // qualified_module returns. That pointer may be null, which _handleModuleLoad checks.
    image->reader = std::make_unique<NT_Module_Reader>("");
    image->module.reset(image->reader->qualified_module(name, nullptr));
    return image;
}

// ---------------------------------------------------------------------------
// Lookups of the flush

bool tgLoadedProgram::locateOrAddModuleContainingAddress(tgAddress address, tgLoadedModule*& module) {
    // True only when a loaded module covers the address. Otherwise, module is set to the loaded
    // entry of the unknown module, created on first need, and false is returned. Either way,
    // callers get a non-null module.
    if (_listOfLoadedModules.locateTraceUnitContainingAddress(address, module)) return true;
    tgModule* unknown = nullptr;
    _traceUnitTables.locateOrAddModule(tgModule::unknownModule(), unknown);
    if (!_listOfLoadedModules.locateTraceUnitWithTempId(unknown->tempId(), module))
        module = &_listOfLoadedModules.add(tgLoadedModule(*unknown, *this));
    return false;
}

bool tgLoadedProgram::locateModuleByAddress(tgAddress baseAddress, Cursor& cursor) const {
    // This is a linear scan on exact base addresses, and the first match wins; an address inside a
    // module's range does not match.
    for (uint32_t k = 0; k < _listOfLoadedModules.numberOfElements(); ++k) {
        if (_listOfLoadedModules.elementAt(k).address() == baseAddress) {
            cursor = k;
            return true;
        }
    }
    return false;
}

void tgLoadedProgram::queryOrAssignTraceFileIds(uint32_t functionTraceFileId, uint32_t compileUnitTempId,
                                                uint32_t moduleTempId) const {
    // The completeness result of assignTraceFileIds is dropped here.
    assignTraceFileIds(functionTraceFileId, compileUnitTempId, moduleTempId);
}

// Ids for the module and the compile unit are queried or assigned by temp id, and the function,
// plus the compile unit if it has an id, is recorded as traced. The result is true only when both
// have trace-file ids; lookUpFunctionAtAddress caches an answer only in that case.
bool tgLoadedProgram::assignTraceFileIds(uint32_t functionTraceFileId, uint32_t compileUnitTempId,
                                         uint32_t moduleTempId) const {
    tgModule* module = nullptr;
    tgCompileUnit* compileUnit = nullptr;
    _traceUnitTables.queryOrAssignTraceFileIdForModule(moduleTempId, module);
    _traceUnitTables.queryOrAssignTraceFileIdForCompileUnit(compileUnitTempId, compileUnit);
    if (compileUnit->hasTraceFileId()) module->addTracedCompileUnit(compileUnit->traceFileId());
    module->addTracedFunction(functionTraceFileId);
    compileUnit->addTracedFunction(functionTraceFileId);
    return module->hasTraceFileId() && compileUnit->hasTraceFileId();
}

// modelRevision's count (tgldunit.cpp), read here on every call event.
extern uint64_t tgLoadedModelRevisionCount;

inline void tgLoadedProgram::forgetStaleAnswers() {
    const uint64_t revision = tgLoadedModelRevisionCount;
    const uint64_t generation = _traceUnitTables.generation();
    // Remembered answers stay valid only while both the model revision and the tables' generation
    // are unchanged.
    if (revision == _answersModelRevision && generation == _answersTablesGeneration) return;
    // The slots are cleared only when something was stored; the counters are reset in either case.
    if (_numberOfAnswers != 0) std::fill(_rememberedAddresses.begin(), _rememberedAddresses.end(), RememberedAddress());
    _numberOfAnswers = 0;
    _answersModelRevision = revision;
    _answersTablesGeneration = generation;
}

namespace {
// The first slot of an address in a table of 2^n slots (n from the mask).
inline size_t firstSlot(uint32_t address, size_t mask) { return (size_t{address} * 0x9E3779B1u >> 7) & mask; }
}  // namespace

inline size_t tgLoadedProgram::rememberedSlot(uint32_t address) const {
    // Address 0 marks an empty slot, so it is never remembered. The table is kept at most half
    // full, so linear probing always reaches an empty slot and the loop ends. The mask relies on
    // the size being a power of two: 1024, then doubled.
    if (_rememberedAddresses.empty() || address == 0) return kNoSlot;
    const size_t mask = _rememberedAddresses.size() - 1;
    for (size_t slot = firstSlot(address, mask);; slot = (slot + 1) & mask) {
        const uint32_t remembered = _rememberedAddresses[slot].address;
        if (remembered == address) return slot;
        if (remembered == 0) return kNoSlot;
    }
}

void tgLoadedProgram::rememberAnswer(uint32_t address, bool found, const tgFunction* function) {
    if (address == 0) return;
    // At most half the slots are used.
    if (size_t{2} * (_numberOfAnswers + 1) > _rememberedAddresses.size()) {
        const size_t size = std::max<size_t>(1024, 2 * _rememberedAddresses.size());
        std::vector<RememberedAddress> addresses(size);
        std::vector<RememberedFunction> functions(size);
        // The old arrays are swapped into locals and each live entry is inserted again. The
        // recursion cannot grow the table a second time, because at most a quarter of the new
        // slots get filled.
        addresses.swap(_rememberedAddresses);
        functions.swap(_rememberedFunctions);
        _numberOfAnswers = 0;
        for (size_t k = 0; k < addresses.size(); ++k)
            if (addresses[k].address != 0)
                rememberAnswer(addresses[k].address, functions[k].found, functions[k].function);
    }
    const size_t mask = _rememberedAddresses.size() - 1;
    size_t slot = firstSlot(address, mask);
    // Probing stops at the same address, which is overwritten, or at an empty slot.
    while (_rememberedAddresses[slot].address != 0 && _rememberedAddresses[slot].address != address)
        slot = (slot + 1) & mask;
    // Only a new slot raises the count, so an overwrite does not bring the next growth closer.
    if (_rememberedAddresses[slot].address == 0) ++_numberOfAnswers;
    // The function's trace-file id is stored alongside it, so locateOrAddFunctionIdAtAddress can
    // answer without the function; callers remember only functions that have an id.
    _rememberedAddresses[slot] = RememberedAddress{address, function->traceFileId()};
    _rememberedFunctions[slot] = RememberedFunction{function, found};
}

bool tgLoadedProgram::locateOrAddFunctionAtAddress(tgAddress address, const tgFunction*& function) {
    forgetStaleAnswers();
    const size_t slot = rememberedSlot(address.asUnsigned());
    // On a miss, the full lookup runs and may remember its answer for next time.
    if (slot == kNoSlot) return lookUpFunctionAtAddress(address, function);
    function = _rememberedFunctions[slot].function;
    return _rememberedFunctions[slot].found;
}

uint32_t tgLoadedProgram::locateOrAddFunctionIdAtAddress(tgAddress address) {
    forgetStaleAnswers();
    const size_t slot = rememberedSlot(address.asUnsigned());
    if (slot != kNoSlot) return _rememberedAddresses[slot].functionId;
    const tgFunction* function = nullptr;
    lookUpFunctionAtAddress(address, function);
    // An uncached function without a trace-file id yields 0.
    return function->hasTraceFileId() ? function->traceFileId() : 0;
}

bool tgLoadedProgram::lookUpFunctionAtAddress(tgAddress address, const tgFunction*& function) {
    // The revision is taken before the lookup, so a model change made by the lookup itself can be
    // detected below.
    const uint64_t revision = tgLoadedTraceUnit::modelRevision();
    const FunctionPlace place = locateOrAddFunctionPlace(address);
    tgFunction* used = nullptr;
    _traceUnitTables.queryOrAssignTraceFileIdForFunction(place.functionTempId, used);
    bool complete = false;
    // The answer is complete only when the function, its compile unit and its module all have
    // trace-file ids. Only complete answers are remembered, so a cached function id is always a
    // real one.
    if (used->hasTraceFileId())
        complete = assignTraceFileIds(used->traceFileId(), place.compileUnitTempId, place.module->tempId());
    function = used;
    if (tgLoadedTraceUnit::modelRevision() != revision) {
        // The lookup added a placeholder for this address (and perhaps the
        // unknown module or compile unit, whose ranges are empty): the
        // answers for other addresses stand, and this one, which the
        // placeholder changes, is remembered when it is asked again.
        _answersModelRevision = tgLoadedTraceUnit::modelRevision();
    } else if (complete) {
        rememberAnswer(address.asUnsigned(), place.found, used);
    }
    return place.found;
}

tgLoadedProgram::FunctionPlace tgLoadedProgram::locateOrAddFunctionPlace(tgAddress address) {
    FunctionPlace place;
    // place.module is never null: an uncovered address gets the unknown module. found comes from
    // the module's own function lookup, not from whether the module was located.
    locateOrAddModuleContainingAddress(address, place.module);
    place.found = place.module->locateOrAddFunctionAtAddress(address, place.compileUnitTempId, place.functionTempId,
                                                             _traceUnitTables);
    return place;
}

bool tgLoadedProgram::locateOrAddFunctionContainingAddress(tgAddress address, uint32_t& moduleTempId,
                                                           uint32_t& compileUnitTempId, tgFunction*& function) {
    tgLoadedModule* module = nullptr;
    locateOrAddModuleContainingAddress(address, module);
    moduleTempId = module->tempId();
    uint32_t functionTempId = 0;
    const bool found =
        module->locateOrAddFunctionContainingAddress(address, compileUnitTempId, functionTempId, _traceUnitTables);
    // The function is resolved by the temp id that the module's lookup returned.
    _traceUnitTables.locateFunctionWithTempId(functionTempId, function);
    return found;
}

bool tgLoadedProgram::locateOrAddFunctionUsingFile(tgAddress address, const std::string& fileName,
                                                   const tgFunction*& function) {
    const FunctionPlace place = locateOrAddFunctionPlace(address);
    tgFunction* caller = nullptr;
    _traceUnitTables.locateFunctionWithTempId(place.functionTempId, caller);
    tgFunction* used = nullptr;
    // The new function is named after the caller with the file in brackets and keeps the caller's
    // size; for example, "main" and "a.c" give "main(a.c)".
    _traceUnitTables.locateOrAddFunction(tgFunction(caller->name() + "(" + fileName + ")", caller->size()), used);
    _traceUnitTables.queryOrAssignTraceFileIdForFunction(*used);
    if (used->hasTraceFileId())
        queryOrAssignTraceFileIds(used->traceFileId(), place.compileUnitTempId, place.module->tempId());
    function = used;
    // The result says whether the caller's function was found at the address, not whether the
    // named function already existed.
    return place.found;
}

bool tgLoadedProgram::locateOrAddParagraph(tgAddress address, int32_t paragraphOffset, const tgFunction*& function) {
    uint32_t moduleTempId = 0, compileUnitTempId = 0;
    tgFunction* program = nullptr;
    locateOrAddFunctionContainingAddress(address, moduleTempId, compileUnitTempId, program);
    tgFunction* paragraph = nullptr;
    const bool located =
        _traceUnitTables.locateOrAddFunction(tgFunction::paragraph(program->paragraphName(paragraphOffset)), paragraph);
    _traceUnitTables.queryOrAssignTraceFileIdForFunction(*paragraph);
    if (paragraph->hasTraceFileId())
        queryOrAssignTraceFileIds(paragraph->traceFileId(), compileUnitTempId, moduleTempId);
    function = paragraph;
    return located;
}

// ---------------------------------------------------------------------------
// Switches, trace life and handles

void tgLoadedProgram::enableForTracing() {
    _listOfLoadedModules.allElementsDo([](tgLoadedModule& m) { m.enableForTracing(); });
}

void tgLoadedProgram::disableForTracing() {
    _listOfLoadedModules.allElementsDo([](tgLoadedModule& m) { m.disableForTracing(); });
}

void tgLoadedProgram::initializeForNewTrace() {
    // Handles are closed before the entries are removed, so no entry leaves with an open handle.
    // The disable list is kept.
    closeModuleHandles();
    _listOfLoadedModules.removeAll();
    _hasKernelInterceptDll = false;
    _isTraceable = false;
    _triggerCount = 0;
}

void tgLoadedProgram::closeModuleHandles() const {
    _listOfLoadedModules.allElementsDo([](const tgLoadedModule& m) { m.closeHandle(); });
}

bool tgLoadedProgram::closeModuleHandle(TModuleHandle handle) const {
    uint32_t error = 0;
    // On failure, the closer's error code is reported through handleUnexpectedResult and false is
    // returned.
    if (_closer.close(handle, error)) return true;
    kxDebug::handleUnexpectedResult("rc", error, "tgLoadedModule::closeHandle() const", "tglodmod", __LINE__, true);
    return false;
}

// ---------------------------------------------------------------------------
// Process memory

bool tgLoadedProgram::readProcessMemory(tgAddress address, void* buffer, uint32_t length) const {
    return _memory.readProcessMemory(address, buffer, length);
}

bool tgLoadedProgram::readFromPiece(tgAddress address, void* buffer, uint32_t length) const {
    if (!_pieces.active) return false;
    // The start is the piece-aligned address below the one asked for; the mask relies on
    // kProcessMemoryPiece being a power of two.
    const uint32_t start = address.asUnsigned() & ~(kProcessMemoryPiece - 1);
    const uint32_t offset = address.asUnsigned() - start;
    // A read that would cross the piece's end is refused, for example offset kProcessMemoryPiece-2
    // with length 4. The caller then falls back to a direct read.
    if (offset + length > kProcessMemoryPiece) return false;
    // The piece is refilled when none is held or a different piece is asked for. Starts that
    // failed once stay listed, so they are not read again during this load.
    if (_pieces.bytes.empty() || _pieces.start != start) {
        if (std::find(_pieces.unreadable.begin(), _pieces.unreadable.end(), start) != _pieces.unreadable.end())
            return false;
        // Read as the process memory answers, not logged: a failure only
        // means single reads.
        std::vector<uint8_t> piece(kProcessMemoryPiece);
        uint32_t error = 0;
        if (!_memory.processMemory().read(start, piece.data(), kProcessMemoryPiece, error)) {
            _pieces.unreadable.push_back(start);
            _pieces.bytes.clear();
            return false;
        }
        _pieces.start = start;
        _pieces.bytes.swap(piece);
    }
    // A hit copies straight from the cached bytes, with no call into process memory.
    std::memcpy(buffer, _pieces.bytes.data() + offset, length);
    return true;
}

bool tgLoadedProgram::readProcessMemory(tgAddress address, tgMachineInstr& instr) const {
    unsigned char bytes[tgMachineInstr::kMaxInstrLength];
    // Instructions are read at their full maximum length from the cached piece. Near a piece's
    // end, or in an unreadable piece, the read goes to the process memory's own instruction
    // reader.
    if (readFromPiece(address, bytes, sizeof bytes)) {
        instr = tgMachineInstr(bytes, sizeof bytes, address);
        return true;
    }
    return _memory.readProcessMemory(address, instr);
}

bool tgLoadedProgram::readProcessMemory(tgAddress address, std::string& text, uint32_t length) const {
    return _memory.readProcessMemory(address, text, length);
}

bool tgLoadedProgram::writeProcessMemory(tgAddress address, const void* data, uint32_t length) const {
    // Writing drops the cached bytes so later reads see what was written; the piece's start and
    // the unreadable list are kept.
    _pieces.bytes.clear();
    return _memory.writeProcessMemory(address, data, length);
}

bool tgLoadedProgram::writeProcessMemory(tgAddress address, const tgMachineInstr& instr) const {
    _pieces.bytes.clear();
    return _memory.writeProcessMemory(address, instr);
}

bool tgLoadedProgram::verifyProcessMemory(tgAddress address, const void* expected, uint32_t length) const {
    return _memory.verifyProcessMemory(address, expected, length);
}

bool tgLoadedProgram::hookRoutinesContainErrorData(tgAddress address, uint32_t& messageId,
                                                   uint32_t& systemErrorCode) const {
    const tgLoadedModule* module = nullptr;
    // When no loaded module covers the address, both outputs are zeroed and false is returned.
    if (!_listOfLoadedModules.locateTraceUnitContainingAddress(address, module)) {
        messageId = systemErrorCode = 0;
        return false;
    }
    return module->hookRoutinesContainErrorData(messageId, systemErrorCode);
}

// ---------------------------------------------------------------------------
// Dumps

void tgLoadedProgram::dump(const std::string& title) const {
    // The dump shows the list's own dump, then each module's dump, then the disable list when it
    // is not empty.
    _listOfLoadedModules.dump("Loaded Modules in Loaded Program '" + name() + "' - " + title);
    dumpLoadedModules();
    if (_listOfModulesToDisable.empty()) return;
    kxDebug::writeBox("Modules to disable:");
    for (const kxFileName& listed : _listOfModulesToDisable) kxDebug::write(listed + "\n");
}

void tgLoadedProgram::dumpLoadedModules() const {
    _listOfLoadedModules.allElementsDo([](const tgLoadedModule& m) { m.dump(); });
}
