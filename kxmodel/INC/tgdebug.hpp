// Diagnostic and test switches of the trace generator.  Each switch is read
// once, from its environment variable, when the model library is loaded
// (on when the value is ON or YES in any case); later changes of the
// environment have no effect.  Tests change a switch for a scope with
// tgDebug::ScopedSwitch.
#pragma once

#include <cstddef>

class tgDebug {
public:
    enum TSwitch {
        kDumpDebugEvents,
        kDumpFunctionCode,
        kDumpLoadedTraceUnitTables,
        kDumpMirlOutput,
        kDumpTraceBuffer,
        kDumpTraceEvents,
        kDumpTraceEventsInHex,
        kDumpTraceOptions,
        kDumpTraceUnitTables,
        kPauseDuringFlush,
        kSkipSummaryData,
        kSkipTraceFileWrite,
        kSimulateTraceError,
        kTerminateDuringFlush,
        kTimeBufferFlush,
        kNumberOfSwitches
    };

    static bool dumpDebugEvents() { return isOn(kDumpDebugEvents); }
    static bool dumpFunctionCode() { return isOn(kDumpFunctionCode); }
    static bool dumpLoadedTraceUnitTables() { return isOn(kDumpLoadedTraceUnitTables); }
    static bool dumpMirlOutput() { return isOn(kDumpMirlOutput); }
    static bool dumpTraceBuffer() { return isOn(kDumpTraceBuffer); }
    static bool dumpTraceEvents() { return isOn(kDumpTraceEvents); }
    static bool dumpTraceEventsInHex() { return isOn(kDumpTraceEventsInHex); }
    static bool dumpTraceOptions() { return isOn(kDumpTraceOptions); }
    static bool dumpTraceUnitTables() { return isOn(kDumpTraceUnitTables); }
    static bool pauseDuringFlush() { return isOn(kPauseDuringFlush); }
    static bool skipSummaryData() { return isOn(kSkipSummaryData); }
    static bool skipTraceFileWrite() { return isOn(kSkipTraceFileWrite); }
    static bool simulateTraceError() { return isOn(kSimulateTraceError); }
    static bool terminateDuringFlush() { return isOn(kTerminateDuringFlush); }
    static bool timeBufferFlush() { return isOn(kTimeBufferFlush); }

    // Inline: the flush asks on every event.
    static bool isOn(TSwitch which) { return which >= 0 && which < kNumberOfSwitches && _switches[which]; }
    // The environment variable of a switch ("KX_DUMP_DEBUG_EVENTS", ...).
    static const char* variableName(TSwitch which);
    // Reads every switch from the environment again, in table order (done
    // once at load; tests use it to check the reading rule).
    static void readSwitches();

    // Sets one switch for the life of the object and restores it after.
    class ScopedSwitch {
    public:
        ScopedSwitch(TSwitch which, bool value);
        ~ScopedSwitch();
        ScopedSwitch(const ScopedSwitch&) = delete;
        ScopedSwitch& operator=(const ScopedSwitch&) = delete;

    private:
        TSwitch _which;
        bool _previous;
    };

private:
    static bool _switches[kNumberOfSwitches];
};
