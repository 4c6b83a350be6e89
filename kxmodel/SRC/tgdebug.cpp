// Diagnostic and test switches of the trace generator.
#include "tgdebug.hpp"

#include "kxdebug.hpp"

namespace {

// Indexed by TSwitch value: the entry at each index names the environment variable of the switch
// with that value.
const char* const kVariableNames[tgDebug::kNumberOfSwitches] = {
    "KX_DUMP_DEBUG_EVENTS",        "KX_DUMP_FUNCTION_CODE",     "KX_DUMP_LOADED_TRACE_UNIT_TABLES",
    "KX_DUMP_MIRL_OUTPUT",         "KX_DUMP_TRACE_BUFFER",      "KX_DUMP_TRACE_EVENTS",
    "KX_DUMP_TRACE_EVENTS_IN_HEX", "KX_DUMP_TRACE_OPTIONS",     "KX_DUMP_TRACE_UNIT_TABLES",
    "KX_PAUSE_DURING_FLUSH",       "KX_SKIP_SUMMARY_DATA",      "KX_SKIP_TRACE_FILE_WRITE",
    "KX_SIMULATE_TRACE_ERROR",     "KX_TERMINATE_DURING_FLUSH", "KX_TIME_BUFFER_FLUSH",
};

// Reads the switches when the library is loaded.
struct SwitchReader {
    SwitchReader() { tgDebug::readSwitches(); }
};

}  // namespace

bool tgDebug::_switches[tgDebug::kNumberOfSwitches] = {};

// Static initialization runs readSwitches when the library loads; _switches, being
// constant-initialized, already exists by then.
static const SwitchReader kReadAtLoad;

const char* tgDebug::variableName(TSwitch which) {
    // A value outside the table gives an empty name instead of reading past the array.
    return which >= 0 && which < kNumberOfSwitches ? kVariableNames[which] : "";
}

void tgDebug::readSwitches() {
    for (int i = 0; i < kNumberOfSwitches; ++i) {
        _switches[i] = kxEnvironmentVariable(kVariableNames[i]).isSetOn();
    }
}

// The previous value is saved before the range check; a switch out of range is neither set nor
// restored. Nested scopes restore correctly only if they end in reverse order.
tgDebug::ScopedSwitch::ScopedSwitch(TSwitch which, bool value) : _which(which), _previous(isOn(which)) {
    if (which >= 0 && which < kNumberOfSwitches) {
        _switches[which] = value;
    }
}

tgDebug::ScopedSwitch::~ScopedSwitch() {
    if (_which >= 0 && _which < kNumberOfSwitches) {
        _switches[_which] = _previous;
    }
}
