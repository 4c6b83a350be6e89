// The out-of-line end of the generator's assertions.
#include "tgassert.hpp"

void tgAssertionFailed(bool state, const char* expression, const char* file, const char* function, uint32_t line) {
    const std::string text = IException::assertionText(expression);
    // A failed state check throws IInvalidRequest and a failed parameter check throws
    // IInvalidParameter; both are recoverable and carry the caller's file, function and line.
    if (state) {
        IInvalidRequest exception(text, 0, IException::recoverable);
        exception.addLocation(IExceptionLocation(file, function, line));
        throw exception;
    }
    IInvalidParameter exception(text, 0, IException::recoverable);
    exception.addLocation(IExceptionLocation(file, function, line));
    throw exception;
}
