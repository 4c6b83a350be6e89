// Thread numbers of the traced process.  The hooks number threads from 0
// (the index of the thread's data in the shared buffer); the summary data and
// the checkpoints count from 1.  0-based "none" is 0xFFFFFFFF, 1-based "none"
// is 0.
#pragma once

#include <cstdint>

#include "platform/exception.hpp"

class tgThreadNumber1Based {
public:
    static constexpr uint32_t kNullThreadNumber = 0;

    constexpr tgThreadNumber1Based() = default;
    explicit tgThreadNumber1Based(uint32_t theThreadNumber) : _threadNumber(theThreadNumber) {
        KX_ASSERT_PARAMETER(theThreadNumber >= 1);
    }

    bool isNull() const { return _threadNumber == kNullThreadNumber; }
    void setToNull() { _threadNumber = kNullThreadNumber; }
    operator uint32_t() const { return _threadNumber; }
    tgThreadNumber1Based operator++(int) {
        tgThreadNumber1Based before = *this;
        ++_threadNumber;
        return before;
    }

private:
    uint32_t _threadNumber = kNullThreadNumber;
};

class tgThreadNumber0Based {
public:
    static constexpr uint32_t kNullThreadNumber = 0xFFFFFFFFu;

    constexpr tgThreadNumber0Based() = default;
    constexpr tgThreadNumber0Based(uint32_t theThreadNumber) : _threadNumber(theThreadNumber) {}
    tgThreadNumber0Based(tgThreadNumber1Based theThreadNumber)
        : _threadNumber(static_cast<uint32_t>(theThreadNumber) - 1) {}

    operator uint32_t() const { return _threadNumber; }
    tgThreadNumber0Based operator++(int) {
        tgThreadNumber0Based before = *this;
        ++_threadNumber;
        return before;
    }

private:
    uint32_t _threadNumber = kNullThreadNumber;
};
