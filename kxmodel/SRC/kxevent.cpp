// Trace events and their texts.
#include "kxevent.hpp"

#include "kxintmath.hpp"
#include "kxtrcfil.hpp"

namespace {

std::string deltaAndThread(uint64_t theDelta, int32_t theThread) {
    return ": " + kxIntegerMath::asDecimalString(theDelta) + " Thread: " + kxIntegerMath::asDecimalString(theThread);
}

}  // namespace

kxTraceEvent::~kxTraceEvent() = default;
kxExternalTraceEvent::~kxExternalTraceEvent() = default;
kxTimedExternalTraceEvent::~kxTimedExternalTraceEvent() = default;
kxFunctionCallEvent::~kxFunctionCallEvent() = default;
kxFunctionReturnEvent::~kxFunctionReturnEvent() = default;
kxUserEvent::~kxUserEvent() = default;
kxThreadSwitchEvent::~kxThreadSwitchEvent() = default;
kxThreadCreateEvent::~kxThreadCreateEvent() = default;
kxErrorEvent::~kxErrorEvent() = default;

kxTraceFileFormat::TShortFunctionId kxFunctionCallEvent::functionId() const { return _function.traceUnitId(); }

std::string kxFunctionCallEvent::toString() const {
    return "CALL " + _function.name() + deltaAndThread(_deltaTime, _threadNumber);
}

const kxFunction& kxFunctionReturnEvent::function() const { return _traceFile.getFunction(_functionId); }

std::string kxFunctionReturnEvent::toString() const {
    return "RETURN from " + function().name() + deltaAndThread(_deltaTime, _threadNumber);
}

std::string kxUserEvent::toString() const {
    return "USER EVENT \"" + _string + "\"" + deltaAndThread(_deltaTime, _threadNumber);
}

std::string kxThreadSwitchEvent::toString() const {
    return "-----------> THREAD SWITCH: " + kxIntegerMath::asDecimalString(_threadNumber) + " <----------";
}

std::string kxThreadCreateEvent::toString() const {
    return "THREAD CREATE: " + kxIntegerMath::asDecimalString(_threadNumber);
}

std::string kxErrorEvent::toString() const { return "ERROR: " + _message; }
