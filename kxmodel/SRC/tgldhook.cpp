// Hook routines of a module (symbols, version, error data, the switch of
// their first bytes) and the patches of a function's entry call.
#include <cstring>
#include <set>

#include "kxdebug.hpp"
#include "kxdemang.hpp"
#include "kxfilenm.hpp"
#include "kxmessage.hpp"
#include "mirlib/rdr_executable_module_reader.hpp"
#include "mirlib/rdr_records.hpp"
#include "platform/bytes.hpp"
#include "platform/exception.hpp"
#include "tgdebug.hpp"
#include "tghandler.hpp"
#include "tgldmod.hpp"
#include "tgldprog.hpp"

namespace {

const char kProfileHook[] = "_ProfileHook32";
const char kProfileTrigger[] = "_ProfileTrigger32";
const char kProfileVersionId[] = "_ProfileVersionId32";
const char kProfileTraceBufferPtr[] = "_ProfileTraceBufferPtr";
const char kProfileMessageId[] = "_ProfileMessageId";
const char kProfileSystemErrorCode[] = "_ProfileSystemErrorCode";
// The text expected directly in front of the trace buffer pointer; clearTraceBufferPointer writes
// nothing unless it is there.
const char kTraceBufferMarker[] = "TRCBUF: ";
const uint32_t kTraceBufferMarkerLength = 8;

// The entry routines switched per module, in the order they are switched.
const char* const kHookRoutineNames[] = {
    "_ProfileHook32",
    "_ProfileHookQSRegpass32",
    "_ProfileDefineTag32",
    "_ProfileHookTag32",
    "PERF",
    "PerfStart",
    "PerfStop",
    "_ProfileEnterParagraph32",
    "_ProfileExitParagraph32",
    "_ProfileConditionalExit32",
    "_ProfileCancelExit32",
    "_ProfileNameString32",
};

// The object names under which the hook routines are linked.
const std::set<kxFileName, tgFileNameLess>& hookRoutineNameTable() {
    // Built once, on the first call; lookups use tgFileNameLess, so matching follows that
    // comparator rather than plain string order.
    static const std::set<kxFileName, tgFileNameLess> table = {
        "cppkxn40.obj", "qrzkxn40.obj", "vmqkxn40.obj", "tghooki.obj", "tghook.asm",   "tghooki.asm",
        "tghooku.asm",  "cppwkx3.obj",  "qrzwkx3.obj",  "vmqwkx3.obj", "cppkxz40.obj", "tghookz.asm",
    };
    return table;
}

}  // namespace

// ---------------------------------------------------------------------------
// Hook routines of a module

bool tgLoadedCompileUnit::compileUnitIsHookRoutines(const kxFileName& name) {
    if (tgDebug::dumpMirlOutput()) kxDebug::write("Looking up '" + name + "'...\n");
    // Only the name and extension are compared, so a unit named with a directory path still
    // matches its object or assembler file.
    return hookRoutineNameTable().count(kxFileName(name.nameAndExtension())) != 0;
}

void tgLoadedModule::processHookRoutines(const RDR_Compiled_Unit& theRdrCompileUnit) {
    KX_ASSERT_PARAMETER(tgLoadedCompileUnit::compileUnitIsHookRoutines(theRdrCompileUnit.name()));
    // A new reading replaces the whole table, so symbols from an earlier load of the module do not
    // remain.
    _hookSymbolTable.removeAll();
    const List<const RDR_Link_Symbol*>& symbols = theRdrCompileUnit.link_symbols();
    for (unsigned k = 0; k < symbols.num_items(); ++k) {
        const RDR_Link_Symbol* symbol = symbols[k];
        if (symbol == nullptr) continue;
        const std::string name = kxDemangler::demangledName(symbol->_mangled_name);
        const tgAddress address = tgLoadedFunction::symbolAddress(*this, *symbol);
        _hookSymbolTable.add(name, address);
        // Only symbols in a code section widen the module's address range.
        if (symbol->_section != nullptr && symbol->_section->_type == Code_Section)
            updateAddressRange(address, symbol->_size);
        // The trace buffer pointer is zeroed as soon as its address is known.
        if (name == kProfileTraceBufferPtr) clearTraceBufferPointer();
    }
    // Set only after every symbol is in; the version and hook-address queries assert this flag.
    _hookSymbolTableInitialized = true;
}

tgVersionId tgLoadedModule::hookRoutinesVersionId() const {
    KX_ASSERT_STATE(_hookSymbolTableInitialized);
    // Hooks without a version symbol, or whose version cannot be read, are taken to be kV350.
    if (!_hookSymbolTable.contains(kProfileVersionId)) return tgVersionId::kV350;
    unsigned char bytes[tgVersionId::kSizeOfVersionId];
    if (!_loadedProgram->readProcessMemory(_hookSymbolTable.address(kProfileVersionId), bytes, sizeof bytes))
        return tgVersionId::kV350;
    return tgVersionId::fromBytes(bytes);
}

bool tgLoadedModule::checkHookRoutinesVersionId(const tgTraceMonitorEventHandler& handler) {
    const tgVersionId version = hookRoutinesVersionId();
    if (tgDebug::dumpMirlOutput())
        kxDebug::write("Tracing hooks version ID = " + version.asString() +
                       " (KX version ID = " + tgVersionId::kCurrentVersionId.asString() + ")\n");
    // On a mismatch, the log gets the module name, the found and expected versions and the
    // follow-up notes, the handler gets one warning, and the caller is told not to use the hooks.
    if (version == tgVersionId::kCurrentVersionId) return true;
    kxMessage(kMessageHooksCannotBeUsed, name()).writeToLog();
    kxMessage(kMessageHooksVersionMismatch, version.asString(), tgVersionId::kCurrentVersionId.asString()).writeToLog();
    kxMessage(kMessageLinkAgain).writeToLog();
    kxMessage(kMessageModuleNotTraced).writeToLog();
    handler.handleWarningCondition(tgWarningConditionEvent(kxMessage(kMessageHooksOfAnotherVersion)));
    return false;
}

bool tgLoadedModule::hookRoutinesContainErrorData(uint32_t& messageId, uint32_t& systemErrorCode) const {
    // A missing symbol or a failed read counts as 0, the same as no error recorded.
    auto readWord = [this](const char* symbol) {
        unsigned char bytes[4];
        if (!_hookSymbolTable.contains(symbol) ||
            !_loadedProgram->readProcessMemory(_hookSymbolTable.address(symbol), bytes, sizeof bytes))
            return uint32_t(0);
        return platform::bytes::loadU32(bytes);
    };
    messageId = readWord(kProfileMessageId);
    systemErrorCode = readWord(kProfileSystemErrorCode);
    // Either word being nonzero signals an error; both are returned so the caller can report each
    // one.
    return messageId != 0 || systemErrorCode != 0;
}

void tgLoadedModule::zapAllHookRoutines(TOpcode newOpcode) const {
    // Each listed routine is switched in table order; names missing from the symbol table are
    // skipped.
    for (const char* routine : kHookRoutineNames) zapHookRoutine(routine, newOpcode);
}

void tgLoadedModule::zapHookRoutine(const std::string& routine, TOpcode theNewOpcode) const {
    // kNop lets a routine run on into its body, and kReturnNear makes it return at once.
    KX_ASSERT_PARAMETER(theNewOpcode == tgMachineInstr::kNop || theNewOpcode == tgMachineInstr::kReturnNear);
    if (!_hookSymbolTable.contains(routine)) return;
    const tgAddress address = _hookSymbolTable.address(routine);
    unsigned char byte = 0;
    if (!_loadedProgram->readProcessMemory(address, &byte, 1)) return;
    // A first byte that is neither opcode is left alone, so only a byte already holding one of the
    // two switch values is ever rewritten.
    if (byte != tgMachineInstr::kNop && byte != tgMachineInstr::kReturnNear) return;
    _loadedProgram->writeProcessMemory(address, &theNewOpcode, 1);
}

tgAddress tgLoadedModule::callHookCodeAddress() const {
    KX_ASSERT_STATE(_hookSymbolTableInitialized);
    // Gives the null address when the hooks lack this symbol.
    return _hookSymbolTable.address(kProfileHook);
}

tgAddress tgLoadedModule::triggerHookCodeAddress() const {
    KX_ASSERT_STATE(_hookSymbolTableInitialized);
    return _hookSymbolTable.address(kProfileTrigger);
}

void tgLoadedModule::clearTraceBufferPointer() const {
    if (!_hookSymbolTable.contains(kProfileTraceBufferPtr)) return;
    const tgAddress address = _hookSymbolTable.address(kProfileTraceBufferPtr);
    // The pointer is zeroed only when the 8-byte marker sits just before it in process memory; a
    // missing symbol or a mismatch leaves memory as it is.
    if (!_loadedProgram->verifyProcessMemory(address - kTraceBufferMarkerLength, kTraceBufferMarker,
                                             kTraceBufferMarkerLength))
        return;
    const unsigned char zero[4] = {0, 0, 0, 0};
    _loadedProgram->writeProcessMemory(address, zero, sizeof zero);
}

void tgLoadedModule::rewritePatchesAfterReload(bool switchHookRoutinesOn) {
    if (_hookSymbolTableInitialized) clearTraceBufferPointer();
    if (switchHookRoutinesOn) enableTracingHooks();
    // Then each function's tracing state is written back into process memory through rewritePatch.
    _listOfLoadedCompileUnits.allElementsDo([](tgLoadedCompileUnit& unit) {
        unit.listOfLoadedFunctions().allElementsDo([](tgLoadedFunction& f) { f.rewritePatch(); });
    });
}

// ---------------------------------------------------------------------------
// Patches of one function

bool tgLoadedFunction::locateCallHook(const tgLoadedModule& module, tgAddress address, uint32_t size,
                                      tgMachineInstr& instr) {
    const bool dump = tgDebug::dumpMirlOutput();
    if (dump) kxDebug::write("Locating call hook...\n");
    bool found = false;
    // A null address, or a body shorter than one call, cannot hold the hook call, so found stays
    // false.
    if (address != tgAddress() && size >= kSizeOfCallInstruction) {
        tgMachineInstr first;
        if (module.loadedProgram().readProcessMemory(address, first) &&
            first.isCallToAddress(module.callHookCodeAddress())) {
            instr = first;
            found = true;
        }
    }
    if (dump) kxDebug::write(std::string("found = ") + (found ? "1" : "0") + "\n");
    return found;
}

bool tgLoadedFunction::writeCall(const tgMachineInstr& instr) const {
    // Always writes at the hook call's own address, whichever instruction is passed in.
    return _loadedProgram->writeProcessMemory(_callHookInstr.instrAddress(), instr);
}

void tgLoadedFunction::disableForTracing() {
    if (_tracingStatus == kDisabled || !hasCallHook()) return;
    // The status changes only when the write succeeds, so a failed write leaves it matching
    // process memory.
    if (writeCall(tgMachineInstr::nopCallInstr())) updateTracingStatus(kDisabled);
}

void tgLoadedFunction::enableForTracing() {
    if (_tracingStatus == kEnabled || !hasCallHook()) return;
    if (!writeCall(_callHookInstr)) return;
    updateTracingStatus(kEnabled);
    // Switching on one function also switches on its module's hook routines.
    _loadedModule->enableTracingHooks();
}

void tgLoadedFunction::makeTrigger() {
    if (_tracingStatus == kTrigger || !hasCallHook()) return;
    const tgAddress trigger = _loadedModule->triggerHookCodeAddress();
    // Without a trigger routine in the module, the function keeps its status; setTargetAddress
    // would throw on a null target.
    if (trigger == tgAddress()) return;
    tgMachineInstr call = _callHookInstr;
    call.setTargetAddress(trigger);
    if (writeCall(call)) updateTracingStatus(kTrigger);
}

void tgLoadedFunction::updateTracingStatus(TTracingStatus newStatus) {
    if (newStatus == _tracingStatus) return;
    // Keeps the program's trigger count in step with functions in kTrigger. Entering kTrigger adds
    // one, and leaving it for any status subtracts one. For example, kTrigger to kDisabled
    // decrements once, while kEnabled to kDisabled changes nothing.
    if (newStatus == kTrigger)
        _loadedModule->incrementTriggerCount();
    else if (_tracingStatus == kTrigger)
        _loadedModule->decrementTriggerCount();
    _tracingStatus = newStatus;
}

void tgLoadedFunction::rewritePatch() {
    if (!hasCallHook()) return;
    // Only the disabled and trigger states are written; an enabled function is left as it is in
    // memory.
    if (_tracingStatus == kDisabled) {
        writeCall(tgMachineInstr::nopCallInstr());
    } else if (_tracingStatus == kTrigger) {
        tgMachineInstr call = _callHookInstr;
        call.setTargetAddress(_loadedModule->triggerHookCodeAddress());
        writeCall(call);
    }
}
