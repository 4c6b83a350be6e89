/*
 * Holds an exception's texts, error id, severity and the places it passed through. The constructor
 * stores the first text, appendText adds more after it, and addLocation records locations that
 * callers read back by index. A lookup past the end of either list gives an empty string or null
 * rather than failing.
 */
#include "platform/exception.hpp"

IExceptionLocation::IExceptionLocation(const char* fileName, const char* functionName, uint32_t lineNumber)
    : _fileName(fileName ? fileName : ""), _functionName(functionName ? functionName : ""), _lineNumber(lineNumber) {}

IException::IException(const std::string& text, uint32_t errorId, Severity severity)
    : _texts{text}, _errorId(errorId), _severity(severity) {}

IException::~IException() = default;

const char* IException::text(size_t index) const { return index < _texts.size() ? _texts[index].c_str() : ""; }

IException& IException::appendText(const std::string& text) {
    _texts.push_back(text);
    return *this;
}

IException& IException::setText(const std::string& text) {
    // Replaces only the first text, the one what() returns; later texts stay as they are.
    _texts[0] = text;
    return *this;
}

IException& IException::setErrorId(uint32_t errorId) {
    _errorId = errorId;
    return *this;
}

IException& IException::addLocation(const IExceptionLocation& location) {
    _locations.push_back(location);
    return *this;
}

const IExceptionLocation* IException::locationAtIndex(size_t index) const {
    return index < _locations.size() ? &_locations[index] : nullptr;
}

const char* IException::name() const { return "IException"; }

const char* IException::what() const noexcept { return _texts[0].c_str(); }

std::string IException::assertionText(const char* expression) {
    return std::string("The following expression must be true, but evaluated to false: ") + expression;
}
