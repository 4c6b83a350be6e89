// Trace units of the trace-file model.
#include "kxtrcunit.hpp"

#include "kxmessage.hpp"
#include "kxtrcfil.hpp"

kxModule::kxModule(const std::string& theName, const kxTraceFileFormat::TModuleData& theData)
    : kxTraceUnit(theData._moduleId, theName), _moduleData(theData) {}

void kxModule::addFunction(kxTraceFileFormat::TShortFunctionId theId) {
    // try_emplace leaves an existing entry untouched, so adding the same function id twice keeps a
    // single element, the first one.
    _functionsInModuleTable.try_emplace(theId, kxFunctionsInModuleElement{theId});
}

// The function keeps its module only as the module's trace-unit id; getModuleName looks the module
// up again in the trace file on each call.
kxFunction::kxFunction(const std::string& theName, const kxTraceFileFormat::TFunctionData& theData,
                       const kxModule& theModule, uint32_t theSegmentId, uint32_t theSegmentOffset)
    : kxTraceUnit(theData._functionId, theName),
      _classId(theData._classId),
      _moduleId(theModule.traceUnitId()),
      _functionData(theData),
      _segmentId(theSegmentId),
      _segmentOffset(theSegmentOffset) {}

std::string kxFunction::getModuleName(kxTraceFile& theTraceFile) const {
    // The name comes from whatever module the trace file holds under this id, not from a name
    // stored with the function.
    return theTraceFile.getModule(_moduleId.traceUnitId()).name();
}

std::string kxFunction::getSourceFileName(kxTraceFile& theTraceFile) const {
    return theTraceFile.getSourceFile(_functionData._sourceFileId).name();
}

namespace {

// The name is the text of message 25420 exactly.
bool isUnknownFunctionName(const std::string& theName) {
    // A whole-string comparison: leading or trailing text, or an address added to this message,
    // does not match.
    return theName == kxMessage(kMessageUnknownFunction).messageText();
}

// The name is the text of message 25430 with a non-empty address in place
// of its insert.
bool isUnknownFunctionAtAddressName(const std::string& theName) {
    const std::string text = kxMessage(kMessageUnknownFunctionAtAddress).messageTextWithVariables();
    const size_t insert = text.find("&1");
    if (insert == std::string::npos) return false;  // no text of its own: nothing to compare with
    // after skips the two characters of the insert marker; suffix is the length of the text that
    // follows the marker.
    const size_t after = insert + 2;
    const size_t suffix = text.size() - after;
    // For a message text "A&1B", insert is 1 and suffix is 1: "AxB" matches, while "AB" fails the
    // length test, because the address must be at least one character long.
    return theName.size() > insert + suffix && theName.compare(0, insert, text, 0, insert) == 0 &&
           theName.compare(theName.size() - suffix, suffix, text, after, suffix) == 0;
}

}  // namespace

// Either form of the unknown-function name counts: the plain message or the message with an
// address.
bool kxFunction::isUnknownFunction() const {
    return isUnknownFunctionName(name()) || isUnknownFunctionAtAddressName(name());
}

bool kxFunction::isMadeUpForWrap(const kxTraceFile& theTraceFile) const {
    // Only the plain form counts here, and only when the header says the trace buffer wrapped; a
    // name with an address never counts as made up for a wrap.
    return theTraceFile.getHeader().didBufferWrap() && isUnknownFunctionName(name());
}
