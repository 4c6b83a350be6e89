/*
 * Test doubles for clock and file services: each call fails with a preset error when one is set,
 * otherwise returns the configured value or, for setFileLength, passes through to the wrapped
 * service.
 */
#include "testsupport/foundation_doubles.hpp"

#include <cerrno>

namespace testsupport {

bool FakeClock::counter(int64_t& value, uint32_t& systemError) const {
    if (counterError) {
        systemError = *counterError;
        return false;
    }
    value = ticks;
    return true;
}

bool FakeClock::frequency(int64_t& value, uint32_t& systemError) const {
    if (frequencyError) {
        systemError = *frequencyError;
        return false;
    }
    value = ticksPerSecond;
    return true;
}

bool FakeFileServices::setFileLength(std::FILE* file, uint64_t length) {
    if (setFileLengthErrno) {
        // Failure is reported through errno, not an out-parameter.
        errno = *setFileLengthErrno;
        return false;
    }
    return _inner.setFileLength(file, length);
}

}  // namespace testsupport
