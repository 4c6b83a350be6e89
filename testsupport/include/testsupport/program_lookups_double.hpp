// The loaded program's lookups for tests: functions by entry address from a
// table, made into trace units of real trace-unit tables; the traced
// process's memory from a FakeProcessMemory; the hooks' error words
// settable.  Header only: the tests that use it link the model library.
#pragma once

#include <cstdint>
#include <map>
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
    void addFunction(uint32_t entry, const std::string& name, uint32_t size = 16) { functions[entry] = {name, size}; }

    bool locateOrAddFunctionAtAddress(tgAddress address, const tgFunction*& function) override {
        ++functionLookups;
        const auto entry = functions.find(address.asUnsigned());
        const bool found = entry != functions.end();
        function = used(found ? tgFunction(entry->second.name, entry->second.size)
                              : tgFunction::unknownFunctionAtAddress(address));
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
        const tgFunction* plain = nullptr;
        const bool found = locateOrAddFunctionAtAddress(address, plain);
        function = used(tgFunction(plain->name() + "(" + fileName + ")", plain->size()));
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
        _tables.queryOrAssignTraceFileIdForFunction(*located);
        function = located;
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
    mutable FakeProcessMemory memory;
    uint32_t messageId = 0;        // _ProfileMessageId
    uint32_t systemErrorCode = 0;  // _ProfileSystemErrorCode
    mutable int reads = 0;
    int functionLookups = 0;

private:
    // The function in the tables, with its trace-file id when one is left.
    const tgFunction* used(const tgFunction& function) {
        tgFunction* located = nullptr;
        _tables.locateOrAddFunction(function, located);
        _tables.queryOrAssignTraceFileIdForFunction(*located);
        return located;
    }

    tgTraceUnitTables& _tables;
};

}  // namespace testsupport
