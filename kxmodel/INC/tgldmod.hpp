// The loaded modules, compile units and functions of the traced process: a
// tree under the loaded program (each module lists its traceable compile
// units, each compile unit its functions), the lookups by address, the
// placeholders for code that no debug information describes, the hook
// routines of a module and the patches that switch tracing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tghooks.hpp"
#include "tgldunit.hpp"
#include "tgmodevt.hpp"
#include "tgverid.hpp"

class RDR_Compiled_Unit;
class RDR_Executable_Module_Reader;
struct RDR_Link_Symbol;
class kxFileName;
class tgCompileUnit;
class tgFunction;
class tgLoadedModule;
class tgLoadedProgram;
class tgModule;
class tgTraceMonitorEventHandler;
class tgTraceUnitTables;

class tgLoadedFunction : public tgLoadedTraceUnit {
public:
    static constexpr uint32_t kSizeOfCallInstruction = 5;

    // The function at its entry address in the module: traceable (and
    // enabled) when its first instruction calls the module's _ProfileHook32.
    tgLoadedFunction(const tgFunction& function, tgAddress address, const tgLoadedModule& module);

    // Entry call replaced by five NOPs.
    void disableForTracing() override;
    // The saved entry call written back; the module's hook routines on.
    void enableForTracing() override;
    // The entry call pointed at _ProfileTrigger32.
    void makeTrigger();
    // Sets the status, keeping the program's trigger count.
    void updateTracingStatus(TTracingStatus newStatus);

    // Whether the first instruction at `address` is a near call to the
    // module's _ProfileHook32 (never for address 0 or a size below 5).
    static bool locateCallHook(const tgLoadedModule& module, tgAddress address, uint32_t size, tgMachineInstr& instr);
    // Base address + the section's RVA + the symbol's offset; 0 without a section.
    static tgAddress symbolAddress(const tgLoadedModule& module, const RDR_Link_Symbol& symbol);

    tgAddress address() const { return _address; }
    uint32_t size() const { return _size; }
    const tgMachineInstr& callHookInstr() const { return _callHookInstr; }
    bool hasCallHook() const { return _callHookInstr.instrAddress() != tgAddress(); }
    tgLoadedModule& loadedModule() const { return *_loadedModule; }

    // Writes again the patch of the function's status into a fresh image
    // of its module (the image has the hook call itself).
    void rewritePatch();
    void dumpCode() const;

private:
    bool writeCall(const tgMachineInstr& instr) const;

    tgAddress _address;
    tgMachineInstr _callHookInstr;
    tgLoadedModule* _loadedModule;
    tgLoadedProgram* _loadedProgram;
    uint32_t _size = 0;
};

class tgLoadedCompileUnit : public tgLoadedTraceUnit {
public:
    using Cursor = tgListOfLoadedTraceUnits<tgLoadedFunction>::Cursor;

    tgLoadedCompileUnit(const tgCompileUnit& compileUnit, const tgLoadedModule& module);

    // Appends a copy; the unit's and the module's ranges grow by the
    // function's code (a function of size 0 adds nothing to them).
    tgLoadedFunction& addLoadedFunction(tgLoadedModule& module, const tgLoadedFunction& function);
    // The first function in list order whose entry is the address, found
    // through the unit's index of entry addresses.
    bool locateFunctionAtAddress(tgAddress address, const tgLoadedFunction*& function) const;
    bool locateFunctionContainingAddress(tgAddress address, Cursor& cursor) const;
    // The placeholder function for an address (one per address); true when located.
    bool locateOrAddUnknownFunctionAtAddress(tgAddress address, const tgLoadedFunction*& function,
                                             tgTraceUnitTables& tables);

    void enableForTracing() override;
    void disableForTracing() override;

    tgListOfLoadedTraceUnits<tgLoadedFunction>& listOfLoadedFunctions() { return _listOfLoadedFunctions; }
    const tgListOfLoadedTraceUnits<tgLoadedFunction>& listOfLoadedFunctions() const { return _listOfLoadedFunctions; }
    tgLoadedModule& loadedModule() const { return *_loadedModule; }

    // Every function entry of the unit in a code section, as a loaded function.
    void buildListOfLoadedFunctions(tgLoadedModule& module, const RDR_Compiled_Unit& unit, tgTraceUnitTables& tables);
    void buildFunction(tgLoadedModule& module, const RDR_Compiled_Unit& unit, const RDR_Link_Symbol& entry,
                       tgTraceUnitTables& tables);

    // The name-and-extension part is one of the hook object names (any case).
    static bool compileUnitIsHookRoutines(const kxFileName& name);
    // The unit's first function in a code section starts with a call to
    // the module's _ProfileHook32.
    static bool compileUnitWasCompiledWithHooks(const tgLoadedModule& module, const RDR_Compiled_Unit& unit);

    void dump() const;

private:
    // The entry addresses of the functions with their positions in the
    // list, ordered by address, then position.  Made when first needed
    // after the list changed (one function added to it is put in place).
    struct EntryIndexElement {
        uint32_t address;
        uint32_t position;
        friend bool operator<(const EntryIndexElement& a, const EntryIndexElement& b) {
            return a.address != b.address ? a.address < b.address : a.position < b.position;
        }
    };
    const std::vector<EntryIndexElement>& entryIndex() const;

    tgLoadedModule* _loadedModule;
    tgListOfLoadedTraceUnits<tgLoadedFunction> _listOfLoadedFunctions;
    mutable std::vector<EntryIndexElement> _entryIndex;
    mutable uint64_t _entryIndexRevision = 0;
};

class tgLoadedModule : public tgLoadedTraceUnit {
public:
    using Cursor = tgListOfLoadedTraceUnits<tgLoadedCompileUnit>::Cursor;
    using TOpcode = tgMachineInstr::TOpcode;

    // A module of a load event: not traceable yet.
    tgLoadedModule(const tgModule& module, const tgModuleLoadEventBase& event, tgLoadedProgram& program);
    // The unknown module: base address 0, no handle.
    tgLoadedModule(const tgModule& module, tgLoadedProgram& program);

    // New base address and handle (the old handle closed).
    void markAsLoaded(const tgModuleLoadEventBase& event);
    void markAsUnloaded() { closeHandle(); }
    // Closes the handle when there is one; it is cleared even when the
    // close fails (which is logged).
    void closeHandle() const;

    void setIsTraceable(int isTraceable);

    tgLoadedCompileUnit& addLoadedCompileUnit(const tgLoadedCompileUnit& unit, Cursor& cursor);

    // Out: the temporary ids of the compile unit and the function (a
    // placeholder when no loaded function matches).  True when a loaded
    // function starts at (contains) the address.
    bool locateOrAddFunctionAtAddress(tgAddress address, uint32_t& compileUnitTempId, uint32_t& functionTempId,
                                      tgTraceUnitTables& tables);
    bool locateOrAddFunctionContainingAddress(tgAddress address, uint32_t& compileUnitTempId, uint32_t& functionTempId,
                                              tgTraceUnitTables& tables);
    void locateOrAddUnknownCompileUnit(tgLoadedCompileUnit*& unit, tgTraceUnitTables& tables);
    void locateOrAddUnknownFunctionAtAddress(tgAddress address, tgLoadedCompileUnit*& unit, uint32_t& functionTempId,
                                             tgTraceUnitTables& tables);

    // Hook routines on (off), then every compile unit's functions.
    void enableForTracing() override;
    void disableForTracing() override;

    void incrementTriggerCount() const;
    void decrementTriggerCount() const;

    tgAddress address() const { return _address; }
    TModuleHandle moduleHandle() const { return _moduleHandle; }
    tgLoadedProgram& loadedProgram() const { return *_loadedProgram; }
    tgListOfLoadedTraceUnits<tgLoadedCompileUnit>& listOfLoadedCompileUnits() { return _listOfLoadedCompileUnits; }
    const tgListOfLoadedTraceUnits<tgLoadedCompileUnit>& listOfLoadedCompileUnits() const {
        return _listOfLoadedCompileUnits;
    }

    // Building, once per reading of the module.
    void buildListOfLoadedCompileUnits(const RDR_Executable_Module_Reader& reader, tgTraceUnitTables& tables);
    void buildCompileUnit(const RDR_Compiled_Unit& unit, tgTraceUnitTables& tables);
    // Forgets what an earlier reading built (compile units, range, hook
    // symbols, traceability); a function that was a trigger leaves the count.
    void clearForNewReading();

    // Hook routines.
    void processHookRoutines(const RDR_Compiled_Unit& unit);
    bool checkHookRoutinesVersionId(const tgTraceMonitorEventHandler& handler);
    tgVersionId hookRoutinesVersionId() const;
    bool hookRoutinesContainErrorData(uint32_t& messageId, uint32_t& systemErrorCode) const;
    void zapAllHookRoutines(TOpcode newOpcode) const;
    void zapHookRoutine(const std::string& name, TOpcode newOpcode) const;
    void enableTracingHooks() const { zapAllHookRoutines(tgMachineInstr::kNop); }
    tgAddress callHookCodeAddress() const;
    tgAddress triggerHookCodeAddress() const;
    const tgSymbolTable& hookSymbolTable() const { return _hookSymbolTable; }
    bool hookSymbolTableInitialized() const { return _hookSymbolTableInitialized; }

    // After a load at the same base (a fresh image of the module): the
    // trace buffer pointer word zeroed again, the hook routines on when
    // asked, and every function's patch for its recorded status.
    void rewritePatchesAfterReload(bool switchHookRoutinesOn);

    void dump() const;
    void dumpLoadedCompileUnits() const;
    void dumpHookSymbolTable() const;

private:
    void clearTraceBufferPointer() const;
    // The lookups above: the first compile unit holding the address whose
    // `find` gives a function's temporary id, else a placeholder in the
    // last unit holding it (the unknown compile unit when none does).
    using FindFunction = bool (*)(tgLoadedCompileUnit& unit, tgAddress address, uint32_t& functionTempId);
    bool locateOrAddFunction(tgAddress address, uint32_t& compileUnitTempId, uint32_t& functionTempId,
                             tgTraceUnitTables& tables, FindFunction find);

    tgAddress _address;
    mutable TModuleHandle _moduleHandle = nullptr;
    tgListOfLoadedTraceUnits<tgLoadedCompileUnit> _listOfLoadedCompileUnits;
    tgSymbolTable _hookSymbolTable;
    bool _hookSymbolTableInitialized = false;
    tgLoadedProgram* _loadedProgram;
};

// The traceability of a module (hook routines of the current version and a
// traceable compile unit), which also processes its hook routines and sets
// the loaded module's traceable flag.
void tgComputeModuleTraceability(tgModule& module, tgLoadedModule& loadedModule,
                                 const RDR_Executable_Module_Reader& reader, const tgTraceMonitorEventHandler& handler);
// The flags of a compile unit: compiled with hooks, with debug information.
void tgComputeCompileUnitTraceability(tgCompileUnit& compileUnit, const tgLoadedModule& loadedModule,
                                      const RDR_Compiled_Unit& unit);
