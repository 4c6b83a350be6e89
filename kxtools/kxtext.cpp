// The texts and numbers that the tools write.
#include "kxtext.hpp"

#include <algorithm>

#include "kxcodepage.hpp"
#include "kxintmath.hpp"
#include "kxnb09/names.hpp"

namespace kxtools {

// ---- texts ------------------------------------------------------------------

namespace {

// Every byte through `special` first: true when it wrote the byte itself.
template <class Special>
std::string convert(std::string_view bytes, Special special) {
    std::string out;
    out.reserve(bytes.size() + 2);
    for (char ch : bytes) {
        const auto b = static_cast<uint8_t>(ch);
        // Every byte, ASCII or not, is read as one character of the code page and written as its
        // UTF-8 form, so the output can be longer than the input.
        if (!special(out, b)) kxCodePage::appendUtf8(out, kxCodePage::codePointOf(b));
    }
    return out;
}

}  // namespace

std::string utf8(std::string_view bytes) {
    return convert(bytes, [](std::string&, uint8_t) { return false; });
}

std::string jsonString(std::string_view bytes) {
    std::string out = "\"";
    out += convert(bytes, [](std::string& text, uint8_t b) {
        static const char kHex[] = "0123456789abcdef";
        switch (b) {
            case '"': text += "\\\""; return true;
            case '\\': text += "\\\\"; return true;
            case '\n': text += "\\n"; return true;
            case '\r': text += "\\r"; return true;
            case '\t': text += "\\t"; return true;
            default: break;
        }
        if (b >= 0x20) return false;
        text += "\\u00";
        text += kHex[b >> 4];
        text += kHex[b & 15];
        return true;
    });
    out += '"';
    return out;
}

std::string foldedFrame(std::string_view bytes) {
    return convert(bytes, [](std::string& text, uint8_t b) {
        // ';' becomes ':' and every control byte a space, so the frame's text holds neither.
        if (b == ';') {
            text += ':';
            return true;
        }
        if (b >= 0x20) return false;
        text += ' ';
        return true;
    });
}

namespace {

bool globMatches(std::string_view name, std::string_view pattern) {
    // The greedy walk with one remembered star: linear in practice, and never
    // worse than name length times pattern length.
    size_t n = 0, p = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool matchesPattern(std::string_view name, std::string_view pattern) {
    if (globMatches(name, pattern)) return true;
    // A pattern of the function matches its clones too.
    const std::string parent = kxnb09::cloneParent(name);
    // A name whose cloneParent has a different length is tried again as that parent; an unchanged
    // length means no second try.
    return parent.size() != name.size() && globMatches(parent, pattern);
}

// ---- numbers ------------------------------------------------------------------

namespace {
constexpr uint64_t kNanosecondsPerSecond = 1000000000u;
}

// A frequency that divides one billion gets an exact tick length, 10 MHz giving 100 ns and a fast
// limit of UINT64_MAX / 100; 3 MHz gives 0 and the mulDiv path; a zero frequency is taken as 1.
TickScale::TickScale(uint64_t theFrequency)
    : _frequency(std::max<uint64_t>(theFrequency, 1)),
      _nanosecondsPerTick(kNanosecondsPerSecond % _frequency == 0 ? kNanosecondsPerSecond / _frequency : 0),
      _fastLimit(_nanosecondsPerTick != 0 ? UINT64_MAX / _nanosecondsPerTick : 0) {}

uint64_t TickScale::slowNanoseconds(uint64_t ticks) const {
    if (_nanosecondsPerTick != 0) return UINT64_MAX;  // past the fast limit: beyond 64 bits
    return kxIntegerMath::mulDiv(ticks, kNanosecondsPerSecond, _frequency);
}

uint64_t TickScale::ticksAtOrAfter(uint64_t nanoseconds) const {
    const uint64_t ticks = kxIntegerMath::mulDiv(nanoseconds, _frequency, kNanosecondsPerSecond);
    // UINT64_MAX is returned unchanged so that the + 1 below cannot wrap.
    if (ticks == UINT64_MAX) return ticks;
    // Adds one tick when the quotient's tick lands before the time asked, so the result's time is
    // never earlier than that time.
    return this->nanoseconds(ticks) < nanoseconds ? ticks + 1 : ticks;
}

namespace {
// value / unit with three decimals, rounded (unit a power of 1000 from 1000).
std::string withThreeDecimals(uint64_t value, uint64_t unit) {
    const uint64_t step = unit / 1000;
    // Worked: 1234567 ns in ms has step 1000, giving 1234 with remainder 567, at least half a
    // step, so 1235 and "1.235"; with step 1 nothing rounds.
    const uint64_t thousandths = value / step + (value % step >= (step + 1) / 2 && step > 1 ? 1 : 0);
    std::string fraction = std::to_string(thousandths % 1000);
    // Pads the thousandths to three digits, 5 becoming "005".
    fraction.insert(0, 3 - fraction.size(), '0');
    return std::to_string(thousandths / 1000) + "." + fraction;
}
}  // namespace

std::string durationText(uint64_t nanoseconds) {
    if (nanoseconds >= kNanosecondsPerSecond) return withThreeDecimals(nanoseconds, kNanosecondsPerSecond) + " s";
    if (nanoseconds >= 1000000) return withThreeDecimals(nanoseconds, 1000000) + " ms";
    if (nanoseconds >= 1000) return withThreeDecimals(nanoseconds, 1000) + " us";
    return std::to_string(nanoseconds) + " ns";
}

std::string percentText(uint64_t part, uint64_t whole) {
    if (whole == 0) return "0.0";
    // Rounded half up: (2 x 1000 x part / whole + 1) / 2.
    const uint64_t tenths = (kxIntegerMath::mulDiv(part, 2000, whole) + 1) / 2;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string countedText(uint64_t n, const char* one, const char* many) {
    // Only exactly 1 takes the singular; 0 takes the plural.
    return kxIntegerMath::asFormattedString(n) + " " + (n == 1 ? one : many);
}

}  // namespace kxtools
