// The loaded program: the trace generator's model of the traced process.
// It reads every module that the process loads (executable image and debug
// information), decides what can be traced, builds the module's compile
// units and functions, switches the hook routines on, answers the flush's
// lookups by address and hands out trace-file ids.  All reads and writes of
// the traced process go through it.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kxfilenm.hpp"
#include "platform/process_memory.hpp"
#include "tgldmod.hpp"
#include "tglookups.hpp"
#include "tgmemory.hpp"
#include "tgmodevt.hpp"

class RDR_Module;
class RDR_Module_Reader;

// Orders kxFileNames by their upper-cased texts.
struct tgFileNameLess {
    bool operator()(const kxFileName& a, const kxFileName& b) const;
};

// A module's image as the reader library gives it, for one load: the
// module object (which belongs to its reader's user) and the reader.
struct tgModuleImage {
    tgModuleImage();
    ~tgModuleImage();
    std::unique_ptr<RDR_Module_Reader> reader;
    std::unique_ptr<RDR_Module> module;  // destroyed before the reader
};

class tgLoadedProgram : public tgLoadedTraceUnit, public tgProgramLookups {
public:
    using Cursor = tgListOfLoadedTraceUnits<tgLoadedModule>::Cursor;
    using ModulesToDisable = std::set<kxFileName, tgFileNameLess>;

    // Reads KX_DISABLE_MODULES.  The handler, tables, memory and closer
    // must outlive the program (a null closer: the platform's).
    tgLoadedProgram(const tgTraceMonitorEventHandler& handler, tgTraceUnitTables& tables,
                    platform::ProcessMemory& memory, const tgModuleHandleCloser* closer = nullptr);
    ~tgLoadedProgram() override;
    tgLoadedProgram(const tgLoadedProgram&) = delete;
    tgLoadedProgram& operator=(const tgLoadedProgram&) = delete;

    // The memory of the process traced from now on.
    void setProcessMemory(platform::ProcessMemory& memory) { _memory = tgProcessMemoryAccess(memory); }

    // Module load and process creation; module unload (by base address).
    void addOrMarkModuleAsLoaded(const tgModuleLoadEventBase& event);
    void markModuleAsUnloaded(const tgModuleUnloadEvent& event);

    // The flush's lookups.
    bool locateOrAddFunctionAtAddress(tgAddress address, const tgFunction*& function) override;
    uint32_t locateOrAddFunctionIdAtAddress(tgAddress address) override;
    bool locateOrAddFunctionContainingAddress(tgAddress address, uint32_t& moduleTempId, uint32_t& compileUnitTempId,
                                              tgFunction*& function) override;
    bool locateOrAddFunctionUsingFile(tgAddress address, const std::string& fileName,
                                      const tgFunction*& function) override;
    bool locateOrAddParagraph(tgAddress address, int32_t paragraphOffset, const tgFunction*& function) override;
    // The module and compile unit of a used function get their trace-file
    // ids and record the function's (and the unit's) id.
    void queryOrAssignTraceFileIds(uint32_t functionTraceFileId, uint32_t compileUnitTempId,
                                   uint32_t moduleTempId) const;
    // The first module whose range holds the address, else the loaded
    // unknown module; true when a loaded module holds it.
    bool locateOrAddModuleContainingAddress(tgAddress address, tgLoadedModule*& module);
    bool locateModuleByAddress(tgAddress baseAddress, Cursor& cursor) const;

    // Every loaded module, in load order.
    void enableForTracing() override;
    void disableForTracing() override;

    void incrementTriggerCount() { ++_triggerCount; }
    void decrementTriggerCount() {
        if (_triggerCount != 0) --_triggerCount;
    }
    bool hasTriggerFunction() const { return _triggerCount > 0; }
    uint32_t triggerCount() const { return _triggerCount; }
    bool hasKernelInterceptDll() const { return _hasKernelInterceptDll; }
    tgListOfLoadedTraceUnits<tgLoadedModule>& listOfLoadedModules() { return _listOfLoadedModules; }
    const tgListOfLoadedTraceUnits<tgLoadedModule>& listOfLoadedModules() const { return _listOfLoadedModules; }
    const ModulesToDisable& listOfModulesToDisable() const { return _listOfModulesToDisable; }
    const tgTraceMonitorEventHandler& traceMonitorEventHandler() const { return _traceMonitorEventHandler; }
    tgTraceUnitTables& traceUnitTables() const { return _traceUnitTables; }

    // Closes every module handle and forgets the modules; the traceable
    // flag and the trigger count start afresh too.
    void initializeForNewTrace();
    void closeModuleHandles() const;
    // Closes one handle; a failure is logged and answers false.
    bool closeModuleHandle(TModuleHandle handle) const;

    // Process memory: a failed access is logged and answers false.
    bool readProcessMemory(tgAddress address, void* buffer, uint32_t length) const override;
    bool readProcessMemory(tgAddress address, tgMachineInstr& instr) const;
    bool readProcessMemory(tgAddress address, std::string& text, uint32_t length) const;
    bool writeProcessMemory(tgAddress address, const void* data, uint32_t length) const;
    bool writeProcessMemory(tgAddress address, const tgMachineInstr& instr) const;
    bool verifyProcessMemory(tgAddress address, const void* expected, uint32_t length) const;
    bool hookRoutinesContainErrorData(tgAddress address, uint32_t& messageId, uint32_t& systemErrorCode) const override;

    void dump(const std::string& title) const;
    void dumpLoadedModules() const;

protected:
    // The module's image for a load (null module: none).  Tests replace it.
    virtual std::unique_ptr<tgModuleImage> openModule(const std::string& name) const;

private:
    // Answers of locateOrAddFunctionAtAddress remembered by address (open
    // addressing over two parallel tables, the addresses with the functions'
    // trace-file ids apart from the rest; address 0 marks a free slot and is
    // never remembered).  An answer is remembered once the function, its
    // compile unit and its module have their trace-file ids, so that asking
    // again would change nothing; all are forgotten when the loaded model or
    // the trace-unit tables change.
    struct RememberedAddress {
        uint32_t address = 0;
        uint32_t functionId = 0;
    };
    struct RememberedFunction {
        const tgFunction* function = nullptr;
        bool found = false;
    };
    static constexpr size_t kNoSlot = ~size_t{0};
    void forgetStaleAnswers();
    size_t rememberedSlot(uint32_t address) const;
    void rememberAnswer(uint32_t address, bool found, const tgFunction* function);
    // The function at an address, added with its module and compile unit
    // when missing.
    struct FunctionPlace {
        tgLoadedModule* module = nullptr;
        uint32_t compileUnitTempId = 0;
        uint32_t functionTempId = 0;
        bool found = false;
    };
    FunctionPlace locateOrAddFunctionPlace(tgAddress address);
    // The lookup itself; its answer is remembered when it can be.
    bool lookUpFunctionAtAddress(tgAddress address, const tgFunction*& function);
    // queryOrAssignTraceFileIds; true when the module and the compile unit
    // have their trace-file ids afterwards.
    bool assignTraceFileIds(uint32_t functionTraceFileId, uint32_t compileUnitTempId, uint32_t moduleTempId) const;

    // While a module load is handled, the entry of every function is read
    // (whether it calls the hook): those reads are served from pieces of
    // the process memory read whole, kProcessMemoryPiece bytes at a time,
    // instead of one read of the process each.  A piece that cannot be
    // read whole is left to the single reads; every write forgets the piece.
    static constexpr uint32_t kProcessMemoryPiece = 64 * 1024;
    struct ProcessMemoryPieces {
        bool active = false;
        uint32_t start = 0;
        std::vector<uint8_t> bytes;  // empty: no piece
        std::vector<uint32_t> unreadable;
    };
    bool readFromPiece(tgAddress address, void* buffer, uint32_t length) const;

    void readModulesToDisable();
    bool isListedForDisabling(const std::string& name) const;
    void handleModuleLoad(tgModule& module, tgLoadedModule& loadedModule);
    void _handleModuleLoad(tgModule& module, tgLoadedModule& loadedModule);

    bool _hasKernelInterceptDll = false;
    ModulesToDisable _listOfModulesToDisable;
    tgListOfLoadedTraceUnits<tgLoadedModule> _listOfLoadedModules;
    const tgTraceMonitorEventHandler& _traceMonitorEventHandler;
    tgTraceUnitTables& _traceUnitTables;
    uint32_t _triggerCount = 0;
    tgProcessMemoryAccess _memory;
    const tgModuleHandleCloser& _closer;
    mutable ProcessMemoryPieces _pieces;
    std::vector<RememberedAddress> _rememberedAddresses;
    std::vector<RememberedFunction> _rememberedFunctions;
    uint32_t _numberOfAnswers = 0;
    uint64_t _answersModelRevision = 0;
    uint64_t _answersTablesGeneration = 0;
};
