// Loaded modules, compile units and functions: construction, lookups by
// address, placeholders, switches, building during a module load and dumps.
#include "tgldmod.hpp"

#include <algorithm>

#include "kxdebug.hpp"
#include "kxdemang.hpp"
#include "kxfilenm.hpp"
#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "mirlib/rdr_executable_module_reader.hpp"
#include "mirlib/rdr_records.hpp"
#include "tgdebug.hpp"
#include "tgldprog.hpp"
#include "tgtables.hpp"
#include "tgtrcunit.hpp"

namespace {

// Trims spaces and tabs at both ends, so " \tmain.obj " becomes "main.obj"; text made only of
// blanks becomes empty.
std::string stripped(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A unit that the module readings look at: present and named.
bool isNamedUnit(const RDR_Compiled_Unit* unit) { return unit != nullptr && !stripped(unit->name()).empty(); }

// A function entry that the generator models: present, in a code section.
bool isCodeEntry(const RDR_Link_Symbol* entry) {
    return entry != nullptr && entry->_section != nullptr && entry->_section->_type == Code_Section;
}

void diagnostic(const std::string& text) {
    // Debug output only, written when dumpMirlOutput is on.
    if (tgDebug::dumpMirlOutput()) kxDebug::write(text + "\n");
}

const char* flag(bool value) { return value ? "1" : "0"; }

}  // namespace

// ---------------------------------------------------------------------------
// tgLoadedFunction

tgLoadedFunction::tgLoadedFunction(const tgFunction& function, tgAddress address, const tgLoadedModule& module)
    : tgLoadedTraceUnit(function.tempId(), function.name(), 0),
      _address(address),
      _loadedModule(const_cast<tgLoadedModule*>(&module)),
      _loadedProgram(&module.loadedProgram()),
      _size(function.size()) {
    // The code dump comes before the hook search, so it is written even for functions that turn
    // out untraceable.
    if (tgDebug::dumpFunctionCode()) dumpCode();
    // A function is traceable only if its first instruction is a call to the module's call-hook
    // routine. locateCallHook also requires a size of at least one call instruction.
    _isTraceable = locateCallHook(module, address, _size, _callHookInstr);
    _tracingStatus = _isTraceable ? kEnabled : kDisabled;
    updateAddressRange(address, _size);
}

tgAddress tgLoadedFunction::symbolAddress(const tgLoadedModule& module, const RDR_Link_Symbol& symbol) {
    if (symbol._section == nullptr) return tgAddress();
    // Module base plus section offset plus symbol offset: for example, base 0x400000, section
    // 0x1000 and symbol 0x20 give 0x401020. A symbol without a section gets the null address.
    return module.address() + symbol._section->_offset + symbol._offset;
}

void tgLoadedFunction::dumpCode() const {
    kxDebug::writeBox(("Code for function '" + name() + "' at " + _address.asString()).c_str());
    tgMachineInstr instr;
    // Only the first instruction is read and shown, which is enough to see whether the hook call
    // is there.
    if (_loadedProgram->readProcessMemory(_address, instr))
        kxDebug::write(instr.asString() + "\n");
    else
        kxDebug::write("Read of instr from process memory failed.\n");
}

// ---------------------------------------------------------------------------
// tgLoadedCompileUnit

tgLoadedCompileUnit::tgLoadedCompileUnit(const tgCompileUnit& compileUnit, const tgLoadedModule& module)
    : tgLoadedTraceUnit(compileUnit.tempId(), compileUnit.name(), compileUnit.isTraceable()),
      _loadedModule(const_cast<tgLoadedModule*>(&module)) {}

tgLoadedFunction& tgLoadedCompileUnit::addLoadedFunction(tgLoadedModule& module, const tgLoadedFunction& function) {
    tgLoadedFunction& added = _listOfLoadedFunctions.add(function);
    // A zero-size function is stored but widens neither the unit's nor the module's address range.
    if (function.size() != 0) {
        updateAddressRange(function.address(), function.size());
        module.updateAddressRange(function.address(), function.size());
    }
    return added;
}

// Returns (address, position) pairs sorted by operator< for binary search, cached against the
// list's revision. If the revision moved by exactly one and exactly one element was added, that
// element is inserted in place; any other change rebuilds and sorts the whole index. For example,
// cached at revision 7 with 3 entries, revision 8 with 4 functions inserts one, while revision 9
// with 5 rebuilds.
const std::vector<tgLoadedCompileUnit::EntryIndexElement>& tgLoadedCompileUnit::entryIndex() const {
    const uint64_t revision = _listOfLoadedFunctions.revision();
    // When the revision and count are unchanged, the cached index still matches the list.
    if (revision == _entryIndexRevision && _entryIndex.size() == _listOfLoadedFunctions.numberOfElements())
        return _entryIndex;
    const uint32_t count = _listOfLoadedFunctions.numberOfElements();
    if (revision == _entryIndexRevision + 1 && _entryIndex.size() + 1 == count) {
        // One function appended (a placeholder, or the next one while the
        // unit is built): put in place.
        const EntryIndexElement added{_listOfLoadedFunctions.elementAt(count - 1).address().asUnsigned(), count - 1};
        // upper_bound puts the new pair after any equal ones and keeps the vector sorted without a
        // full sort.
        _entryIndex.insert(std::upper_bound(_entryIndex.begin(), _entryIndex.end(), added), added);
    } else {
        _entryIndex.clear();
        _entryIndex.reserve(count);
        for (uint32_t k = 0; k < count; ++k)
            _entryIndex.push_back({_listOfLoadedFunctions.elementAt(k).address().asUnsigned(), k});
        std::sort(_entryIndex.begin(), _entryIndex.end());
    }
    _entryIndexRevision = revision;
    return _entryIndex;
}

bool tgLoadedCompileUnit::locateFunctionAtAddress(tgAddress address, const tgLoadedFunction*& function) const {
    // function is reset first, so it is null whenever false is returned.
    function = nullptr;
    const std::vector<EntryIndexElement>& index = entryIndex();
    // Only an entry that starts exactly at the address matches; an address inside a function body
    // is not found here.
    const auto first = std::lower_bound(index.begin(), index.end(), EntryIndexElement{address.asUnsigned(), 0});
    if (first == index.end() || first->address != address.asUnsigned()) return false;
    // position indexes back into the list, so the index must be current, which entryIndex ensures.
    function = &_listOfLoadedFunctions.elementAt(first->position);
    return true;
}

bool tgLoadedCompileUnit::locateFunctionContainingAddress(tgAddress address, Cursor& cursor) const {
    // A linear scan in list order: the first function whose range holds the address wins, and
    // cursor is left untouched when none does.
    for (uint32_t k = 0; k < _listOfLoadedFunctions.numberOfElements(); ++k) {
        if (_listOfLoadedFunctions.elementAt(k).containsAddress(address)) {
            cursor = k;
            return true;
        }
    }
    return false;
}

bool tgLoadedCompileUnit::locateOrAddUnknownFunctionAtAddress(tgAddress address, const tgLoadedFunction*& function,
                                                              tgTraceUnitTables& tables) {
    tgFunction* unknown = nullptr;
    // The placeholder is looked up by the tempId of the tables' unknown function for this address,
    // so a repeated lookup for the same address finds the one already added.
    tables.locateOrAddFunction(tgFunction::unknownFunctionAtAddress(address), unknown);
    tgLoadedFunction* found = nullptr;
    bool located = _listOfLoadedFunctions.locateTraceUnitWithTempId(unknown->tempId(), found);
    // A placeholder has size 0: untraceable, disabled, and its empty range
    // widens neither this unit nor the module.
    if (!located) found = &_listOfLoadedFunctions.add(tgLoadedFunction(*unknown, address, *_loadedModule));
    function = found;
    // True means the placeholder already existed; false means it was just added.
    return located;
}

void tgLoadedCompileUnit::enableForTracing() {
    _listOfLoadedFunctions.allElementsDo([](tgLoadedFunction& f) { f.enableForTracing(); });
}

void tgLoadedCompileUnit::disableForTracing() {
    _listOfLoadedFunctions.allElementsDo([](tgLoadedFunction& f) { f.disableForTracing(); });
}

void tgLoadedCompileUnit::buildListOfLoadedFunctions(tgLoadedModule& module, const RDR_Compiled_Unit& unit,
                                                     tgTraceUnitTables& tables) {
    // Each new reading starts from an empty list.
    _listOfLoadedFunctions.removeAll();
    if (tgDebug::dumpMirlOutput())
        kxDebug::writeBox(("Building list of functions in compile unit '" + name() + "'").c_str());
    const List<const RDR_Link_Symbol*>& entries = unit.function_entries();
    for (unsigned k = 0; k < entries.num_items(); ++k) {
        const RDR_Link_Symbol* entry = entries[k];
        // Null entries and entries outside a code section are skipped.
        if (!isCodeEntry(entry)) continue;
        if (tgDebug::dumpMirlOutput())
            kxDebug::write(kxDemangler::demangledName(entry->_mangled_name) + " (" +
                           kxIntegerMath::asDecimalString(entry->_size) + " bytes at offset " +
                           tgAddress(entry->_offset).asString() + " in section " +
                           kxIntegerMath::asDecimalString(entry->_section->_id) + ")\n");
        buildFunction(module, unit, *entry, tables);
    }
}

void tgLoadedCompileUnit::buildFunction(tgLoadedModule& module, const RDR_Compiled_Unit& unit,
                                        const RDR_Link_Symbol& entry, tgTraceUnitTables& tables) {
    tgFunction* function = nullptr;
    // The function's table entry is found or created first, so the loaded function gets its tempId
    // and size.
    tables.locateOrAddFunction(module, unit, entry, function);
    const tgAddress address = tgLoadedFunction::symbolAddress(module, entry);
    addLoadedFunction(module, tgLoadedFunction(*function, address, module));
}

bool tgLoadedCompileUnit::compileUnitWasCompiledWithHooks(const tgLoadedModule& module, const RDR_Compiled_Unit& unit) {
    diagnostic("Finding first function in compile unit...");
    const List<const RDR_Link_Symbol*>& entries = unit.function_entries();
    // Only the first code entry is examined, and its result decides for the whole unit; a unit
    // with no code entry counts as compiled without hooks.
    for (unsigned k = 0; k < entries.num_items(); ++k) {
        const RDR_Link_Symbol* entry = entries[k];
        if (!isCodeEntry(entry)) continue;
        diagnostic("Found function '" + kxDemangler::demangledName(entry->_mangled_name) + "'...");
        tgMachineInstr instr;
        return tgLoadedFunction::locateCallHook(module, tgLoadedFunction::symbolAddress(module, *entry), entry->_size,
                                                instr);
    }
    return false;
}

void tgLoadedCompileUnit::dump() const {
    _listOfLoadedFunctions.dump("Loaded Functions in Loaded Compile Unit '" + name() + "'");
}

// ---------------------------------------------------------------------------
// tgLoadedModule

tgLoadedModule::tgLoadedModule(const tgModule& module, const tgModuleLoadEventBase& event, tgLoadedProgram& program)
    : tgLoadedTraceUnit(module.tempId(), module.name(), 0),
      _address(event.moduleAddress()),
      _moduleHandle(event.moduleHandle()),
      _loadedProgram(&program) {}

tgLoadedModule::tgLoadedModule(const tgModule& module, tgLoadedProgram& program)
    : tgLoadedTraceUnit(module.tempId(), module.name(), module.isTraceable()), _loadedProgram(&program) {}

void tgLoadedModule::markAsLoaded(const tgModuleLoadEventBase& event) {
    // Used on a reload: the new address and handle replace the old ones, and the old handle is
    // closed before it is overwritten.
    _address = event.moduleAddress();
    closeHandle();
    _moduleHandle = event.moduleHandle();
}

void tgLoadedModule::closeHandle() const {
    // Calling this again does nothing, since the handle is set to null after closing.
    if (_moduleHandle == nullptr) return;
    _loadedProgram->closeModuleHandle(_moduleHandle);
    _moduleHandle = nullptr;
}

void tgLoadedModule::setIsTraceable(int isTraceable) {
    // Any nonzero value means traceable, and the status follows: enabled if traceable, disabled
    // otherwise.
    _isTraceable = isTraceable != 0;
    _tracingStatus = _isTraceable ? kEnabled : kDisabled;
}

tgLoadedCompileUnit& tgLoadedModule::addLoadedCompileUnit(const tgLoadedCompileUnit& unit, Cursor& cursor) {
    tgLoadedCompileUnit& added = _listOfLoadedCompileUnits.add(unit, cursor);
    // The module's range grows to cover the new unit's range.
    updateAddressRange(unit);
    return added;
}

bool tgLoadedModule::locateOrAddFunction(tgAddress address, uint32_t& compileUnitTempId, uint32_t& functionTempId,
                                         tgTraceUnitTables& tables, FindFunction find) {
    // candidate ends as the last unit whose range holds the address; it receives a placeholder
    // when no find callback succeeds.
    tgLoadedCompileUnit* candidate = nullptr;
    for (uint32_t k = 0; k < _listOfLoadedCompileUnits.numberOfElements(); ++k) {
        tgLoadedCompileUnit& unit = _listOfLoadedCompileUnits.elementAt(k);
        if (!unit.containsAddress(address)) continue;
        candidate = &unit;
        // find reports the tempId through functionTempId, and the first unit in list order where
        // it succeeds decides.
        if (find(unit, address, functionTempId)) {
            compileUnitTempId = unit.tempId();
            return true;
        }
    }
    // The fallback works like this: an address inside units A and C but known to neither puts the
    // placeholder in C, and an address inside no unit puts it in the unknown compile unit. False
    // tells the caller a placeholder was used.
    locateOrAddUnknownFunctionAtAddress(address, candidate, functionTempId, tables);
    compileUnitTempId = candidate->tempId();
    return false;
}

bool tgLoadedModule::locateOrAddFunctionAtAddress(tgAddress address, uint32_t& compileUnitTempId,
                                                  uint32_t& functionTempId, tgTraceUnitTables& tables) {
    // Matches only a function that starts exactly at the address.
    return locateOrAddFunction(address, compileUnitTempId, functionTempId, tables,
                               [](tgLoadedCompileUnit& unit, tgAddress a, uint32_t& tempId) {
                                   const tgLoadedFunction* function = nullptr;
                                   if (!unit.locateFunctionAtAddress(a, function)) return false;
                                   tempId = function->tempId();
                                   return true;
                               });
}

bool tgLoadedModule::locateOrAddFunctionContainingAddress(tgAddress address, uint32_t& compileUnitTempId,
                                                          uint32_t& functionTempId, tgTraceUnitTables& tables) {
    // Matches any function whose range holds the address.
    return locateOrAddFunction(address, compileUnitTempId, functionTempId, tables,
                               [](tgLoadedCompileUnit& unit, tgAddress a, uint32_t& tempId) {
                                   tgLoadedCompileUnit::Cursor cursor = 0;
                                   if (!unit.locateFunctionContainingAddress(a, cursor)) return false;
                                   tempId = unit.listOfLoadedFunctions().elementAt(cursor).tempId();
                                   return true;
                               });
}

void tgLoadedModule::locateOrAddUnknownCompileUnit(tgLoadedCompileUnit*& unit, tgTraceUnitTables& tables) {
    tgCompileUnit* unknown = nullptr;
    tables.locateOrAddCompileUnit(tgCompileUnit::unknownCompileUnit(), unknown);
    // The unknown compile unit is found again by tempId. It is added to the list directly, so
    // unlike addLoadedCompileUnit this does not widen the module's range.
    if (!_listOfLoadedCompileUnits.locateTraceUnitWithTempId(unknown->tempId(), unit))
        unit = &_listOfLoadedCompileUnits.add(tgLoadedCompileUnit(*unknown, *this));
}

void tgLoadedModule::locateOrAddUnknownFunctionAtAddress(tgAddress address, tgLoadedCompileUnit*& unit,
                                                         uint32_t& functionTempId, tgTraceUnitTables& tables) {
    // With no containing unit, the placeholder goes into the unknown compile unit.
    if (unit == nullptr) locateOrAddUnknownCompileUnit(unit, tables);
    const tgLoadedFunction* function = nullptr;
    unit->locateOrAddUnknownFunctionAtAddress(address, function, tables);
    functionTempId = function->tempId();
}

void tgLoadedModule::enableForTracing() {
    // The module's hook routines are switched to nop, so their bodies run, before each unit
    // enables its functions.
    zapAllHookRoutines(tgMachineInstr::kNop);
    _listOfLoadedCompileUnits.allElementsDo([](tgLoadedCompileUnit& u) { u.enableForTracing(); });
}

void tgLoadedModule::disableForTracing() {
    // kReturnNear makes each switched hook routine return at once; then each unit writes nop calls
    // over its functions' hooks.
    zapAllHookRoutines(tgMachineInstr::kReturnNear);
    _listOfLoadedCompileUnits.allElementsDo([](tgLoadedCompileUnit& u) { u.disableForTracing(); });
}

void tgLoadedModule::incrementTriggerCount() const { _loadedProgram->incrementTriggerCount(); }

void tgLoadedModule::decrementTriggerCount() const { _loadedProgram->decrementTriggerCount(); }

void tgLoadedModule::buildListOfLoadedCompileUnits(const RDR_Executable_Module_Reader& reader,
                                                   tgTraceUnitTables& tables) {
    // Loaded units from an earlier reading are dropped before the compile units are read again.
    _listOfLoadedCompileUnits.removeAll();
    const List<const RDR_Compiled_Unit*>& units = reader.compiled_units();
    if (tgDebug::dumpMirlOutput()) {
        kxDebug::writeBox(
            ("Building list of compile units in module '" + name() + "'\n(d ==> has debug information)").c_str());
        // Lists every named unit for debugging and marks those with debug information.
        for (unsigned k = 0; k < units.num_items(); ++k) {
            if (!isNamedUnit(units[k])) continue;
            kxDebug::write(units[k]->name() + (units[k]->has_debug_information() ? " (d)" : "") + "\n");
        }
        kxDebug::write("\n");
    }
    // Units with no name or a blank name are skipped.
    for (unsigned k = 0; k < units.num_items(); ++k)
        if (isNamedUnit(units[k])) buildCompileUnit(*units[k], tables);
}

void tgLoadedModule::buildCompileUnit(const RDR_Compiled_Unit& unit, tgTraceUnitTables& tables) {
    tgCompileUnit probe(unit.name());
    const tgCompileUnit* compileUnit = nullptr;
    tgTableOfTraceUnitsCursor<tgCompileUnit> found(tables.compileUnitTable());
    // A compile unit already in the tables keeps the traceability computed earlier. Only a new one
    // is examined, and an untraceable new one is neither added to the tables nor loaded.
    if (tables.compileUnitTable().locate(probe, found)) {
        // Examined once per trace, in whichever module it came first.
        compileUnit = &found.element();
    } else {
        tgComputeCompileUnitTraceability(probe, *this, unit);
        if (!probe.isTraceable()) return;
        tables.addCompileUnit(probe, compileUnit);
    }
    Cursor cursor = 0;
    // The loaded unit is added first; its functions then widen both its range and the module's as
    // addLoadedFunction adds them.
    tgLoadedCompileUnit& added = addLoadedCompileUnit(tgLoadedCompileUnit(*compileUnit, *this), cursor);
    added.buildListOfLoadedFunctions(*this, unit, tables);
}

void tgLoadedModule::clearForNewReading() {
    // Trigger functions are counted down before the lists are dropped, so the program's trigger
    // count does not keep functions that no longer exist.
    _listOfLoadedCompileUnits.allElementsDo([this](const tgLoadedCompileUnit& unit) {
        unit.listOfLoadedFunctions().allElementsDo([this](const tgLoadedFunction& f) {
            if (f.tracingStatus() == kTrigger) decrementTriggerCount();
        });
    });
    _listOfLoadedCompileUnits.removeAll();
    // The hook table and its flag are reset, so the hook address and version queries assert until
    // processHookRoutines runs again.
    _hookSymbolTable.removeAll();
    _hookSymbolTableInitialized = false;
    clearAddressRange();
    // Traceability goes back to false and the status to disabled.
    setIsTraceable(0);
}

void tgLoadedModule::dump() const {
    // Dumps the unit list, then the hook table, then each unit's functions.
    _listOfLoadedCompileUnits.dump("Traceable Loaded Compile Units in Loaded Module '" + name() + "'");
    dumpHookSymbolTable();
    dumpLoadedCompileUnits();
}

void tgLoadedModule::dumpLoadedCompileUnits() const {
    _listOfLoadedCompileUnits.allElementsDo([](const tgLoadedCompileUnit& u) { u.dump(); });
}

void tgLoadedModule::dumpHookSymbolTable() const {
    _hookSymbolTable.dump("Tracing Hooks Symbol Table for Loaded Module '" + name() + "'");
}

// ---------------------------------------------------------------------------
// Traceability

void tgComputeCompileUnitTraceability(tgCompileUnit& compileUnit, const tgLoadedModule& loadedModule,
                                      const RDR_Compiled_Unit& unit) {
    diagnostic("Computing traceability of compile unit '" + compileUnit.name() + "'...");
    // Records whether the unit's first code function starts with a hook call and whether the unit
    // has debug information.
    compileUnit.setCompiledWithHooks(tgLoadedCompileUnit::compileUnitWasCompiledWithHooks(loadedModule, unit));
    compileUnit.setHasDebugInformation(unit.has_debug_information());
    diagnostic(std::string("_compiledWithHooks = ") + flag(compileUnit.compiledWithHooks()));
    diagnostic(std::string("_hasDebugInformation = ") + flag(compileUnit.hasDebugInformation()));
}

void tgComputeModuleTraceability(tgModule& module, tgLoadedModule& loadedModule,
                                 const RDR_Executable_Module_Reader& reader,
                                 const tgTraceMonitorEventHandler& handler) {
    diagnostic("Computing traceability of module...");
    const List<const RDR_Compiled_Unit*>& units = reader.compiled_units();

    diagnostic("Looping thru compile units to find tracing hooks...");
    bool foundTracingHooks = false;
    for (unsigned k = 0; k < units.num_items(); ++k) {
        const RDR_Compiled_Unit* unit = units[k];
        // Only the first named unit recognized as hook routines is processed; the loop stops after
        // it, whatever its version check gives.
        if (!isNamedUnit(unit) || !tgLoadedCompileUnit::compileUnitIsHookRoutines(kxFileName(unit->name()))) continue;
        loadedModule.processHookRoutines(*unit);
        // Hooks count as found only when their version matches the current one.
        foundTracingHooks = loadedModule.checkHookRoutinesVersionId(handler);
        if (tgDebug::dumpFunctionCode()) loadedModule.dumpHookSymbolTable();
        break;
    }
    diagnostic(std::string("foundTracingHooks = ") + flag(foundTracingHooks));
    module.setHasTracingHooks(foundTracingHooks);

    bool foundTraceableCompileUnit = false;
    if (foundTracingHooks) {
        diagnostic("Looping thru compile units to find one that's traceable...");
        // Stops at the first traceable named unit; the probes are only computed and are never
        // added to the tables.
        for (unsigned k = 0; k < units.num_items() && !foundTraceableCompileUnit; ++k) {
            const RDR_Compiled_Unit* unit = units[k];
            if (!isNamedUnit(unit)) continue;
            tgCompileUnit probe(unit->name());
            tgComputeCompileUnitTraceability(probe, loadedModule, *unit);
            foundTraceableCompileUnit = probe.isTraceable();
        }
        diagnostic(std::string("foundTraceableCompileUnit = ") + flag(foundTraceableCompileUnit));
    }
    module.setHasTraceableCompileUnit(foundTraceableCompileUnit);
    // The loaded module's traceability and status follow what the module derives from the two
    // flags just set.
    loadedModule.setIsTraceable(module.isTraceable());

    // Status messages go to the log only when kDumpModuleEnabledStatus is set; an untraceable
    // module also gets one message for each condition that failed.
    if (kxDebug::kDumpModuleEnabledStatus) {
        if (module.isTraceable()) {
            kxMessage(kMessageModuleTraceable, module.name()).writeToLog();
        } else {
            kxMessage(kMessageModuleNotTraceable, module.name()).writeToLog();
            if (!foundTracingHooks) kxMessage(kMessageHooksNotFound).writeToLog();
            if (!foundTraceableCompileUnit) kxMessage(kMessageNoTraceableCompileUnit).writeToLog();
        }
    }
}
