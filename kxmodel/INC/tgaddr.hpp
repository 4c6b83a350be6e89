// An address in the traced process: one unsigned 32-bit value, never a host
// pointer.  Arithmetic wraps modulo 2^32.
#pragma once

#include <cstdint>
#include <string>

#include "kxintmath.hpp"

class tgAddress {
public:
    constexpr tgAddress() = default;
    // Explicit, so a bare integer never turns into an address without being written as one.
    constexpr explicit tgAddress(uint32_t value) : _value(value) {}

    constexpr uint32_t asUnsigned() const { return _value; }
    // The highest 32-bit address; maxAddress() + 1 wraps to tgAddress(0).
    static constexpr tgAddress maxAddress() { return tgAddress(0xFFFFFFFFu); }

    // Unsigned overflow wraps: tgAddress(0xFFFFFFF0) + 0x20 gives 0x00000010, and the result is
    // never checked against a range.
    constexpr tgAddress operator+(uint32_t n) const { return tgAddress(_value + n); }
    constexpr tgAddress operator-(uint32_t n) const { return tgAddress(_value - n); }
    tgAddress& operator+=(uint32_t n) {
        _value += n;
        return *this;
    }
    tgAddress& operator-=(uint32_t n) {
        _value -= n;
        return *this;
    }
    // The distance from other to this address, modulo 2^32.
    constexpr uint32_t operator-(tgAddress other) const { return _value - other._value; }

    friend constexpr bool operator==(tgAddress a, tgAddress b) { return a._value == b._value; }
    friend constexpr bool operator!=(tgAddress a, tgAddress b) { return a._value != b._value; }
    // Orderings compare the raw unsigned values and ignore wrap, so an address that wrapped past
    // the top compares lower than where it started.
    friend constexpr bool operator<(tgAddress a, tgAddress b) { return a._value < b._value; }
    friend constexpr bool operator<=(tgAddress a, tgAddress b) { return a._value <= b._value; }
    friend constexpr bool operator>(tgAddress a, tgAddress b) { return a._value > b._value; }
    friend constexpr bool operator>=(tgAddress a, tgAddress b) { return a._value >= b._value; }

    // "0x" and eight hexadecimal digits.
    std::string asString() const { return kxIntegerMath::asHexString(_value, true); }

private:
    // A default-built address is 0.
    uint32_t _value = 0;
};
