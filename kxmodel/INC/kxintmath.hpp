// Integer formatting and arithmetic of the foundation.  Numbers in texts are
// formatted here (locale-independent digits, the user's separators), never
// with printf-style calls that follow the C locale.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

// The system's own form of a 64-bit counter value (the Windows
// LARGE_INTEGER): unsigned low and signed high 32 bits.
struct kxLargeInteger {
    uint32_t LowPart = 0;
    int32_t HighPart = 0;
};

class kxIntegerMath {
public:
    // "0x" (when prependHexFlag) and exactly eight upper-case hexadecimal
    // digits.
    static std::string asHexString(uint32_t value, bool prependHexFlag);
    static std::string asHexString(const void* pointer, bool prependHexFlag);
    // Decimal digits, independent of any locale.
    static std::string asDecimalString(int64_t value);
    static std::string asDecimalString(uint64_t value);
    static std::string asDecimalString(int32_t value) { return asDecimalString(static_cast<int64_t>(value)); }
    static std::string asDecimalString(uint32_t value) { return asDecimalString(static_cast<uint64_t>(value)); }

    // a as a rounded percentage of b; 0 when b is 0.
    static uint32_t percent(uint32_t a, uint32_t b);
    static uint64_t percent64(uint64_t a, uint64_t b);
    // The value rounded half up to a multiple of 10^(digits - 1); digits 0
    // and 1 leave it unchanged.
    static uint32_t round(uint32_t value, uint32_t digits);
    // a x b / c rounded down, the product held in 128 bits (c > 0); the
    // largest value when the quotient does not fit 64 bits.
    static uint64_t mulDiv(uint64_t a, uint64_t b, uint64_t c);
    // a + b, the largest value when the sum does not fit 64 bits.
    static uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

    // Groups the integer part of a decimal text in threes with the user's
    // thousands separator; the fraction after the user's decimal separator
    // and a leading minus sign stay as they are.
    static std::string withThousandSeparators(const std::string& number);

    // Decimal text of any integer with thousands separators.
    template <class Integer, std::enable_if_t<std::is_integral_v<Integer>, int> = 0>
    static std::string asFormattedString(Integer value) {
        if constexpr (std::is_signed_v<Integer>)
            return withThousandSeparators(asDecimalString(static_cast<int64_t>(value)));
        else
            return withThousandSeparators(asDecimalString(static_cast<uint64_t>(value)));
    }

    static std::string asString(const int64_t& value) { return asDecimalString(value); }
    static std::string asString(const uint64_t& value) { return asDecimalString(value); }
    // The shortest fixed-point text that reads back as the same double, with
    // the user's decimal separator ("1.5", "2500", "0.001").
    static std::string asString(double value);

    static double asFloat(const int64_t& value) { return static_cast<double>(value); }
    static double asFloat(const uint64_t& value) { return static_cast<double>(value); }

    // high x 2^32 + low: the same 64 bits read signed or unsigned.
    static int64_t asSignedLongLong(const kxLargeInteger& value) {
        return static_cast<int64_t>(asUnsignedLongLong(value));
    }
    static uint64_t asUnsignedLongLong(const kxLargeInteger& value) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(value.HighPart)) << 32) | value.LowPart;
    }
};
