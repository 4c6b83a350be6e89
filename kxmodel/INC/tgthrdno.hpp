// Thread numbers of the traced process.  The hooks number threads from 0
// (the index of the thread's data in the shared trace buffer); the summary
// data counts them from 1.
#pragma once

#include <cstdint>

#include "tgassert.hpp"

class tgThreadNumber1Based;

class tgThreadNumber0Based {
public:
    static constexpr uint32_t kNullThreadNumber = 0xFFFFFFFFu;

    tgThreadNumber0Based(uint32_t theThreadNumber = kNullThreadNumber) : _threadNumber(theThreadNumber) {}
    // Implicit, so a 1-based number converts wherever a 0-based one is expected; it is defined
    // below, once tgThreadNumber1Based is complete.
    tgThreadNumber0Based(const tgThreadNumber1Based& theThreadNumber);

    operator uint32_t() const { return _threadNumber; }
    bool isNull() const { return _threadNumber == kNullThreadNumber; }
    // Returns the old number; incrementing the null value wraps it to 0.
    tgThreadNumber0Based operator++(int) {
        tgThreadNumber0Based previous = *this;
        ++_threadNumber;
        return previous;
    }

private:
    uint32_t _threadNumber;
};

class tgThreadNumber1Based {
public:
    static constexpr uint32_t kNullThreadNumber = 0;

    // The default is the null number 0; the explicit constructor asserts against 0, so use this or
    // setToNull for null.
    tgThreadNumber1Based() = default;
    // Asserts theThreadNumber >= 1.
    explicit tgThreadNumber1Based(uint32_t theThreadNumber) : _threadNumber(theThreadNumber) {
        TG_ASSERT_PARAMETER(theThreadNumber >= 1);
    }

    operator uint32_t() const { return _threadNumber; }
    bool isNull() const { return _threadNumber == kNullThreadNumber; }
    void setToNull() { _threadNumber = kNullThreadNumber; }
    tgThreadNumber1Based operator++(int) {
        tgThreadNumber1Based previous = *this;
        ++_threadNumber;
        return previous;
    }

private:
    uint32_t _threadNumber = kNullThreadNumber;
};

// Subtracts 1 in unsigned arithmetic: 1-based 3 becomes 0-based 2, and the 1-based null 0 wraps to
// 0xFFFFFFFF, the 0-based null.
inline tgThreadNumber0Based::tgThreadNumber0Based(const tgThreadNumber1Based& theThreadNumber)
    : _threadNumber(static_cast<uint32_t>(theThreadNumber) - 1) {}
