/*
 * Turns tick counts at a fixed frequency, in ticks per second, into text in ticks, seconds,
 * milliseconds or microseconds. A kxTickCountFormat holds the frequency, a main unit, an optional
 * second unit shown in parentheses, and whether unit labels follow the numbers. The factory
 * functions preset the combinations for table rows and dumps, and the setters return the object so
 * calls can be chained. Seconds and milliseconds are derived from tickCountToMicroseconds, which
 * rounds in 128-bit arithmetic and clamps to the 64-bit range.
 */
#include "kxtickfmt.hpp"

#include <cmath>

#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "platform/exception.hpp"

namespace {

constexpr uint64_t kMicrosecondsPerSecond = 1000000;

// floor((a x 1,000,000 + c) / divisor) and whether it divides exactly, for
// a < divisor <= INT64_MAX and c < divisor, in 128-bit arithmetic.
uint64_t scaledQuotient(uint64_t a, uint64_t c, uint64_t divisor, bool& exact) {
    // Splits a into 32-bit halves so that each product by 1,000,000 fits in 64 bits, builds the
    // 128-bit product hi:lo with carries, adds c, then divides one bit at a time. The
    // preconditions keep the quotient below 1,000,001, so discarding the bits above 63 loses
    // nothing. With a = 1, c = 1 and divisor 3, the result is 333,333 and exact is false.
    const uint64_t low32 = (a & 0xFFFFFFFFu) * kMicrosecondsPerSecond;
    const uint64_t high32 = (a >> 32) * kMicrosecondsPerSecond;
    uint64_t lo = low32 + (high32 << 32);
    // A sum smaller than one of its addends means the low word wrapped, so one is carried into hi.
    uint64_t hi = (high32 >> 32) + (lo < low32 ? 1 : 0);
    lo += c;
    if (lo < c) ++hi;
    uint64_t quotient = 0;
    uint64_t remainder = 0;
    for (int bit = 127; bit >= 0; --bit) {
        const uint64_t next = bit >= 64 ? (hi >> (bit - 64)) & 1 : (lo >> bit) & 1;
        remainder = (remainder << 1) | next;  // remainder < divisor < 2^63: no overflow
        if (remainder >= divisor) {
            remainder -= divisor;
            if (bit < 64) quotient |= uint64_t{1} << bit;
        }
    }
    exact = remainder == 0;
    return quotient;
}

}  // namespace

// The frequency is the divisor of every conversion, so it must be positive.
kxTickCountFormat::kxTickCountFormat(TTickCount frequency) : _frequency(frequency) {
    KX_ASSERT_PARAMETER(frequency > 0);
}

kxTickCountFormat& kxTickCountFormat::setUnits(FormatTypes units) {
    _units = units;
    return *this;
}

kxTickCountFormat& kxTickCountFormat::setParenthesizedUnits(FormatTypes units) {
    _parenthesizedUnits = units;
    return *this;
}

kxTickCountFormat& kxTickCountFormat::setAppendLabels(bool appendLabels) {
    _appendLabels = appendLabels;
    return *this;
}

kxTickCountFormat kxTickCountFormat::getInstance(TTickCount frequency) { return kxTickCountFormat(frequency); }

// Table rows show milliseconds only.
kxTickCountFormat kxTickCountFormat::getInstanceForTableRows(TTickCount frequency) {
    return kxTickCountFormat(frequency).setUnits(MILLISECONDS);
}

// Dumps show ticks with milliseconds in parentheses, both labelled.
kxTickCountFormat kxTickCountFormat::getInstanceForDumps(TTickCount frequency) {
    return kxTickCountFormat(frequency).setUnits(TICKS).setParenthesizedUnits(MILLISECONDS).setAppendLabels(true);
}

std::string kxTickCountFormat::format(TTickCount ticks) const { return format(ticks, std::string(), 0); }

// theString is a prefix for the result; the int32_t argument is unused.
std::string kxTickCountFormat::format(TTickCount ticks, const std::string& theString, int32_t) const {
    std::string text = theString;
    appendUnit(text, ticks, _units);
    if (_parenthesizedUnits != NONE) {
        text += " (";
        appendUnit(text, ticks, _parenthesizedUnits);
        text += ")";
    }
    return text;
}

// NONE or an unknown unit appends no number. With labels on, a blank is still appended even when
// there is no label.
void kxTickCountFormat::appendUnit(std::string& text, TTickCount ticks, FormatTypes units) const {
    IResourceId label = 0;
    switch (units) {
        case TICKS:
            text += kxIntegerMath::asFormattedString(ticks);
            label = kMessageUnitTicks;
            break;
        case SECONDS:
            text += kxIntegerMath::withThousandSeparators(kxIntegerMath::asString(tickCountToSeconds(ticks)));
            label = kMessageUnitSeconds;
            break;
        case MICROSECONDS:
            text += kxIntegerMath::asFormattedString(tickCountToMicroseconds(ticks));
            label = kMessageUnitMicroseconds;
            break;
        case MILLISECONDS:
            text += kxIntegerMath::withThousandSeparators(kxIntegerMath::asString(tickCountToMilliseconds(ticks)));
            label = kMessageUnitMilliseconds;
            break;
        default: break;
    }
    if (_appendLabels) {
        text += ' ';
        if (label) text += kxMessage(label).asString();
    }
}

TTickCount kxTickCountFormat::tickCountToMicroseconds(TTickCount ticks) const {
    // (ticks x 1,000,000 + f / 2) / f with the quotient truncated toward
    // zero.  With ticks = q f + r (0 <= r < f) the numerator is
    // q x 1,000,000 x f + (r x 1,000,000 + f / 2), so the floor of the
    // quotient is q x 1,000,000 + floor((r x 1,000,000 + f / 2) / f).
    const TTickCount f = _frequency;
    TTickCount q = ticks / f;
    TTickCount r = ticks % f;
    // C++ remainders take the sign of the dividend, so a negative r is moved into 0..f-1 as
    // scaledQuotient requires. With f = 3 and ticks = -1, this gives q = -1 and r = 2.
    if (r < 0) {
        r += f;
        --q;
    }
    bool exact = true;
    const TTickCount fraction = static_cast<TTickCount>(
        scaledQuotient(static_cast<uint64_t>(r), static_cast<uint64_t>(f / 2), static_cast<uint64_t>(f), exact));
    constexpr TTickCount kScale = static_cast<TTickCount>(kMicrosecondsPerSecond);
    // Results beyond the 64-bit range saturate instead of overflowing the multiplication.
    if (q > (INT64_MAX - fraction) / kScale) return INT64_MAX;
    if (q < INT64_MIN / kScale) return INT64_MIN;
    TTickCount result = q * kScale + fraction;
    // For f = 3 and ticks = -2: q = -1, r = 1, fraction 333,333 (inexact), and -666,667 becomes
    // -666,666, which is -1,999,999 / 3 truncated.
    if (result < 0 && !exact) ++result;  // truncation toward zero
    return result;
}

// 1,500 microseconds gives 1.5 milliseconds.
double kxTickCountFormat::tickCountToMilliseconds(TTickCount ticks) const {
    return static_cast<double>(tickCountToMicroseconds(ticks)) / 1000.0;
}

double kxTickCountFormat::tickCountToSeconds(TTickCount ticks) const {
    // Whole milliseconds are kept before dividing, so 1,234.9 ms gives 1.234 s.
    return std::trunc(tickCountToMilliseconds(ticks)) / 1000.0 + 0.0;  // + 0.0: no "-0"
}
