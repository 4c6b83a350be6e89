// The exception family that the model library and its tools throw: a base
// carrying texts, an error id, a severity and the locations it passed
// through, and the kinds for invalid parameters, invalid state (requests)
// and failed system accesses.  Assertions are always on.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

class IExceptionLocation {
public:
    IExceptionLocation(const char* fileName = "", const char* functionName = "", uint32_t lineNumber = 0);
    const std::string& fileName() const { return _fileName; }
    const std::string& functionName() const { return _functionName; }
    uint32_t lineNumber() const { return _lineNumber; }

private:
    std::string _fileName;
    std::string _functionName;
    uint32_t _lineNumber;
};

class IException : public std::exception {
public:
    enum Severity { unrecoverable, recoverable };

    explicit IException(const std::string& text = "", uint32_t errorId = 0, Severity severity = unrecoverable);
    ~IException() override;

    // Texts: the first is the one set at construction; later ones are appended.
    const char* text(size_t index = 0) const;
    size_t textCount() const { return _texts.size(); }
    IException& appendText(const std::string& text);
    IException& setText(const std::string& text);

    uint32_t errorId() const { return _errorId; }
    IException& setErrorId(uint32_t errorId);
    Severity severity() const { return _severity; }
    bool isRecoverable() const { return _severity == recoverable; }

    IException& addLocation(const IExceptionLocation& location);
    size_t locationCount() const { return _locations.size(); }
    const IExceptionLocation* locationAtIndex(size_t index) const;

    virtual const char* name() const;
    const char* what() const noexcept override;

    // The text of a violated precondition or state condition.
    static std::string assertionText(const char* expression);

private:
    std::vector<std::string> _texts;
    uint32_t _errorId;
    Severity _severity;
    std::vector<IExceptionLocation> _locations;
};

// The arguments are the names of a class and of its base, which no
// parentheses may enclose.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KX_DECLARE_EXCEPTION(Child, Parent)                                                                   \
    class Child : public Parent {                                                                             \
    public:                                                                                                   \
        explicit Child(const std::string& text = "", uint32_t errorId = 0, Severity severity = unrecoverable) \
            : Parent(text, errorId, severity) {}                                                              \
        const char* name() const override { return #Child; }                                                  \
    }
// NOLINTEND(bugprone-macro-parentheses)

// A bad argument or an unsupported value (version, type).
KX_DECLARE_EXCEPTION(IInvalidParameter, IException);
// A request that the object's state does not allow.
KX_DECLARE_EXCEPTION(IInvalidRequest, IException);
// A failed access to a system resource.
KX_DECLARE_EXCEPTION(IAccessError, IException);
// Memory or a fixed table ran out.
KX_DECLARE_EXCEPTION(IOutOfMemory, IException);

#define KX_LOCATION() IExceptionLocation(__FILE__, __PRETTY_FUNCTION__, __LINE__)

// Throws the exception object after recording where it was thrown.
#define KX_THROW(exc)                       \
    do {                                    \
        auto kx_exc_ = (exc);               \
        kx_exc_.addLocation(KX_LOCATION()); \
        throw kx_exc_;                      \
    } while (0)

// Precondition on a parameter: throws IInvalidParameter with the fixed
// assertion text followed by the expression.
#define KX_ASSERT_PARAMETER(expr)                                                                               \
    do {                                                                                                        \
        if (!(expr)) KX_THROW(IInvalidParameter(IException::assertionText(#expr), 0, IException::recoverable)); \
    } while (0)

// Condition on an object's state: throws IInvalidRequest the same way.
#define KX_ASSERT_STATE(expr)                                                                                 \
    do {                                                                                                      \
        if (!(expr)) KX_THROW(IInvalidRequest(IException::assertionText(#expr), 0, IException::recoverable)); \
    } while (0)
