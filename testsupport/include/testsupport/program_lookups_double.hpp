// The loaded program's lookups for tests: functions by entry address from a
// table, made into trace units of real trace-unit tables; the traced
// process's memory from a FakeProcessMemory; the hooks' error words
// settable.  Header only: the tests that use it link the model library.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <string>

#include "testsupport/fake_process_memory.hpp"
#include "tglookups.hpp"
#include "tgtables.hpp"
#include "tgtrcunit.hpp"

namespace testsupport {

class ProgramLookupsDouble : public tgProgramLookups {
public:
    struct FunctionEntry {
        std::string name;
        uint32_t size = 16;
    };

    explicit ProgramLookupsDouble(tgTraceUnitTables& tables) : _tables(tables) {}

    // A function of the program: its entry address, name and code size.
    // (Functions are added before the trace; a new trace of the same tables
    // starts with forgetTrace.)
    void addFunction(uint32_t entry, const std::string& name, uint32_t size = 16) { functions[entry] = {name, size}; }
    void forgetTrace() { _used.clear(); }

    bool locateOrAddFunctionAtAddress(tgAddress address, const tgFunction*& function) override {
        ++functionLookups;
        // A function that has its trace-file id is answered from the cache.
        const auto cached = _used.find(address.asUnsigned());
        if (cached != _used.end()) {
            function = cached->second.function;
            return cached->second.found;
        }
        const auto entry = functions.find(address.asUnsigned());
        const bool found = entry != functions.end();
        function = used(found ? tgFunction(entry->second.name, entry->second.size)
                              : tgFunction::unknownFunctionAtAddress(address));
        if (function->hasTraceFileId()) _used[address.asUnsigned()] = {function, found};
        return found;
    }

    bool locateOrAddFunctionContainingAddress(tgAddress address, uint32_t& moduleTempId, uint32_t& compileUnitTempId,
                                              tgFunction*& function) override {
        moduleTempId = 1;
        compileUnitTempId = 1;
        function = nullptr;
        for (const auto& [entry, f] : functions) {
            if (address.asUnsigned() - entry < f.size) {
                _tables.locateOrAddFunction(tgFunction(f.name, f.size), function);
                return true;
            }
        }
        return false;
    }

    bool locateOrAddFunctionUsingFile(tgAddress address, const std::string& fileName,
                                      const tgFunction*& function) override {
        // The function at the address itself gets no trace-file id.
        const auto entry = functions.find(address.asUnsigned());
        const bool found = entry != functions.end();
        const tgFunction plain =
            found ? tgFunction(entry->second.name, entry->second.size) : tgFunction::unknownFunctionAtAddress(address);
        function = used(tgFunction(plain.name() + "(" + fileName + ")", plain.size()));
        return found;
    }

    bool locateOrAddParagraph(tgAddress address, int32_t paragraphOffset, const tgFunction*& function) override {
        uint32_t moduleTempId = 0;
        uint32_t compileUnitTempId = 0;
        tgFunction* program = nullptr;
        locateOrAddFunctionContainingAddress(address, moduleTempId, compileUnitTempId, program);
        const std::string name = program != nullptr ? program->paragraphName(paragraphOffset) : "(no program)";
        tgFunction* located = nullptr;
        const bool wasThere = _tables.locateOrAddFunction(tgFunction::paragraph(name), located);
        function = used(*located);
        return wasThere;
    }

    bool readProcessMemory(tgAddress address, void* buffer, uint32_t length) const override {
        ++reads;
        uint32_t error = 0;
        return memory.read(address.asUnsigned(), buffer, length, error);
    }

    bool hookRoutinesContainErrorData(tgAddress, uint32_t& messageIdOut, uint32_t& systemErrorCodeOut) const override {
        messageIdOut = messageId;
        systemErrorCodeOut = systemErrorCode;
        return messageId != 0 || systemErrorCode != 0;
    }

    std::map<uint32_t, FunctionEntry> functions;
    std::string moduleName = "PROG.EXE";
    std::string compileUnitName = "prog.c";
    mutable FakeProcessMemory memory;
    uint32_t messageId = 0;        // _ProfileMessageId
    uint32_t systemErrorCode = 0;  // _ProfileSystemErrorCode
    mutable int reads = 0;
    int functionLookups = 0;

private:
    // The function in the tables, with its trace-file id when one is left;
    // the program's one module and compile unit record it as traced.
    const tgFunction* used(const tgFunction& function) {
        tgFunction* located = nullptr;
        _tables.locateOrAddFunction(function, located);
        _tables.queryOrAssignTraceFileIdForFunction(*located);
        if (located->hasTraceFileId()) recordTraced(located->traceFileId());
        return located;
    }
    void recordTraced(TTraceUnitId functionId) {
        tgModule* module = nullptr;
        tgCompileUnit* unit = nullptr;
        _tables.locateOrAddModule(tgModule(moduleName), module);
        _tables.locateOrAddCompileUnit(tgCompileUnit(compileUnitName), unit);
        _tables.queryOrAssignTraceFileIdForModule(module->tempId(), module);
        _tables.queryOrAssignTraceFileIdForCompileUnit(unit->tempId(), unit);
        module->setHasTracingHooks(true);
        module->setHasTraceableCompileUnit(true);
        module->addTracedCompileUnit(unit->traceFileId());
        module->addTracedFunction(functionId);
        unit->addTracedFunction(functionId);
    }

    struct Used {
        const tgFunction* function;
        bool found;
    };
    tgTraceUnitTables& _tables;
    std::unordered_map<uint32_t, Used> _used;  // by entry address
};

}  // namespace testsupport
