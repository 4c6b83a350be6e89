// What the flush and the monitor commands ask of the loaded program: which
// function an address belongs to, the traced process's memory and the hook
// routines' error words.  The loaded program answers; tests answer with a
// small double instead of a whole program model.
#pragma once

#include <cstdint>
#include <string>

#include "tgaddr.hpp"

class tgFunction;

class tgProgramLookups {
public:
    virtual ~tgProgramLookups() = default;

    // The function whose entry is `address` (an unknown function when no
    // loaded function starts there); it has its trace-file id afterwards.
    // True when a loaded function starts at the address.
    virtual bool locateOrAddFunctionAtAddress(tgAddress address, const tgFunction*& function) = 0;
    // The trace-file id of that function (locateOrAddFunctionAtAddress), 0
    // when it has none.
    virtual uint32_t locateOrAddFunctionIdAtAddress(tgAddress address);

    // The function whose code holds `address`, with the temporary ids of its
    // module and compile unit; no trace-file id is assigned.  True when a
    // loaded function contains the address.
    virtual bool locateOrAddFunctionContainingAddress(tgAddress address, uint32_t& moduleTempId,
                                                      uint32_t& compileUnitTempId, tgFunction*& function) = 0;

    // The file-access function "F(fileName)" for the function at `address`,
    // with its trace-file id.  True when a loaded function starts there.
    virtual bool locateOrAddFunctionUsingFile(tgAddress address, const std::string& fileName,
                                              const tgFunction*& function) = 0;

    // The function that stands for the paragraph at `paragraphOffset` of the
    // program containing `address`, with its trace-file id.  True when the
    // paragraph's function was already in the tables.
    virtual bool locateOrAddParagraph(tgAddress address, int32_t paragraphOffset, const tgFunction*& function) = 0;

    // `length` bytes of the traced process; a failure is logged and answers false.
    virtual bool readProcessMemory(tgAddress address, void* buffer, uint32_t length) const = 0;

    // The hook error words of the module whose range holds `address` (a word
    // that is absent or cannot be read is 0).  True when either is not 0;
    // no module: both 0 and false.
    virtual bool hookRoutinesContainErrorData(tgAddress address, uint32_t& messageId,
                                              uint32_t& systemErrorCode) const = 0;
};
