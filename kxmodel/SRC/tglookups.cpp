// What the flush asks of the loaded program: the default answers.
#include "tglookups.hpp"

#include "tgtrcunit.hpp"

uint32_t tgProgramLookups::locateOrAddFunctionIdAtAddress(tgAddress address) {
    const tgFunction* function = nullptr;
    locateOrAddFunctionAtAddress(address, function);
    return function != nullptr && function->hasTraceFileId() ? function->traceFileId() : 0;
}
