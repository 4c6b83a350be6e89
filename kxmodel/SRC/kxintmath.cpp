/*
 * Holds integer formatting and arithmetic helpers: fixed-width hex, decimal text, rounded
 * percentages, rounding to a digit, a 64-bit multiply-divide through a 128-bit product, and locale
 * separators for numbers. Formatting uses to_chars and kxLocale, so the C locale does not change
 * the output.
 */
#include "kxintmath.hpp"

#include <charconv>
#include <cmath>

#include "kxlocale.hpp"

std::string kxIntegerMath::asHexString(uint32_t value, bool prependHexFlag) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = prependHexFlag ? "0x" : "";
    // The output is always eight digits with leading zeros; 255 gives "000000FF".
    for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
    return text;
}

std::string kxIntegerMath::asHexString(const void* pointer, bool prependHexFlag) {
    // Addresses of the model are 32-bit; a wider host pointer shows its low word.
    return asHexString(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)), prependHexFlag);
}

std::string kxIntegerMath::asDecimalString(int64_t value) {
    // 24 characters hold 20 digits plus a sign.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string kxIntegerMath::asDecimalString(uint64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

uint32_t kxIntegerMath::percent(uint32_t a, uint32_t b) {
    if (b == 0) return 0;
    // The result rounds half up: percent(1, 3) is (100 + 1) / 3 = 33. The 64-bit product keeps a *
    // 100 from overflowing, and b of 0 gives 0.
    return static_cast<uint32_t>((static_cast<uint64_t>(a) * 100 + b / 2) / b);
}

uint64_t kxIntegerMath::percent64(uint64_t a, uint64_t b) {
    if (b == 0) return 0;
    return (a * 100 + b / 2) / b;
}

// digits 3 gives a factor of 100, so 1234 becomes (1234 + 50) / 100 * 100 = 1200.
uint32_t kxIntegerMath::round(uint32_t value, uint32_t digits) {
    if (digits <= 1) return value;
    // 10^10 exceeds every 32-bit value, which then rounds down to 0.
    if (digits > 11) return 0;
    uint64_t factor = 1;
    for (uint32_t i = 1; i < digits; ++i) factor *= 10;
    return static_cast<uint32_t>((value + factor / 2) / factor * factor);
}

// Returns floor(a * b / c) from the full 128-bit product. When the quotient cannot fit, that is
// when high >= c, it returns UINT64_MAX, and so does any c of 0.
uint64_t kxIntegerMath::mulDiv(uint64_t a, uint64_t b, uint64_t c) {
    // The 128-bit product in two halves, then long division bit by bit.
    const uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32, bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
    const uint64_t ll = aLow * bLow, lh = aLow * bHigh, hl = aHigh * bLow, hh = aHigh * bHigh;
    // The cross terms' low halves are added to ll's upper half; what carries past 32 bits goes
    // into high.
    const uint64_t middle = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    const uint64_t low = (middle << 32) | (ll & 0xFFFFFFFFu);
    const uint64_t high = hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
    if (high >= c) return UINT64_MAX;
    if (high == 0) return low / c;
    uint64_t remainder = high, quotient = 0;
    for (int bit = 63; bit >= 0; --bit) {
        // A bit shifted out of the remainder means it surely exceeds c; the wrapping subtraction
        // still leaves the right remainder.
        const bool carry = (remainder >> 63) != 0;
        remainder = (remainder << 1) | ((low >> bit) & 1);
        quotient <<= 1;
        if (carry || remainder >= c) {
            remainder -= c;
            quotient |= 1;
        }
    }
    return quotient;
}

std::string kxIntegerMath::withThousandSeparators(const std::string& number) {
    const std::string separator = kxLocale::thousandsSeparator();
    const std::string decimal = kxLocale::decimalSeparator();
    // Positions are 0-based here: the integer part runs from start to end.
    size_t end = decimal.empty() ? std::string::npos : number.find(decimal);
    if (end == std::string::npos) end = number.size();
    const size_t start = (!number.empty() && number[0] == '-') ? 1 : 0;
    std::string text = number;
    // Insert from the right so that earlier positions stay valid.
    while (end >= start + 4) {
        end -= 3;
        text.insert(end, separator);
    }
    return text;
}

std::string kxIntegerMath::asString(double value) {
    char buffer[400];  // the longest fixed-point double has some 330 characters
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    // A failed conversion falls back to a nan or infinity text chosen by the value's sign.
    if (result.ec != std::errc()) return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
    std::string text(buffer, result.ptr);
    size_t point = text.find('.');
    if (point != std::string::npos) text.replace(point, 1, kxLocale::decimalSeparator());
    return text;
}
