// Reporting a class-library exception to the host as a numbered message.
#pragma once

#include <cstdint>

class IException;
class tgTraceMonitorEventHandler;

class tgException {
public:
    // Message theMessageId with &1 = file, &2 = function, &3 = line of the
    // exception's first location (empty, empty and "0" without one) and
    // &4 = its first text, handed to handleErrorCondition.
    static void handleException(uint32_t theMessageId, const IException& theException,
                                const tgTraceMonitorEventHandler& theHandler);
};
