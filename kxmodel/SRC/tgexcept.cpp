/*
 * Turns an exception into an error-condition event. The message id, the first location of the
 * exception and its first text go into a kxMessage, which is passed to the handler.
 */
#include "tgexcept.hpp"

#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "platform/exception.hpp"
#include "tghandler.hpp"

void tgException::handleException(uint32_t theMessageId, const IException& theException,
                                  const tgTraceMonitorEventHandler& theHandler) {
    // Without a location, the file and function stay empty and the line is "0".
    std::string fileName, functionName, lineNumber = "0";
    if (const IExceptionLocation* location = theException.locationAtIndex(0)) {
        fileName = location->fileName();
        functionName = location->functionName();
        lineNumber = kxIntegerMath::asDecimalString(location->lineNumber());
    }
    // When there is no text, or the text is null, the message gets an empty string.
    const char* text = theException.textCount() > 0 ? theException.text(0) : "";
    theHandler.handleErrorCondition(
        tgErrorConditionEvent(kxMessage(theMessageId, fileName, functionName, lineNumber, text ? text : "")));
}
