// Texts of the converter: file names, compile-unit short names, escaping and
// encoding of XML values, times and numbers.
#include <charconv>

#include "kxcodepage.hpp"
#include "kxintmath.hpp"
#include "kxplatfm.hpp"
#include "qvtrace.hpp"

namespace qvdump {

void fail(std::string message) { throw ConversionFailure{std::move(message)}; }

std::string outputFileName(const std::string& traceFileName) {
    // Up to the last ".trc" (with case), then ".trcxml"; a name without
    // ".trc" keeps all of it.
    size_t at = traceFileName.rfind(".trc");
    return (at == std::string::npos ? traceFileName : traceFileName.substr(0, at)) + ".trcxml";
}

std::string shortName(const std::string& sourceName) {
    if (sourceName.compare(0, 2, "//") == 0) {
        // A data-set name: //'HLQ.LIB.SRC' becomes HLQ,LIB,SRC.
        std::string name = sourceName.size() > 4 ? sourceName.substr(3, sourceName.size() - 4) : std::string();
        for (char& c : name)
            if (c == '.') c = ',';
        return name;
    }
    size_t dot = sourceName.find('.');
    if (dot == std::string::npos) return sourceName;
    std::string stem = sourceName.substr(0, dot);
    for (char& c : stem)
        if (c == '\\') c = '/';
    size_t slash = stem.rfind('/');
    return slash == std::string::npos ? stem : stem.substr(slash + 1);
}

std::string escapeXml(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

std::string xmlAttributeValue(const std::string& bytes) {
    // Escaping adds only ASCII, so the encoding step may follow it.
    const std::string escaped = escapeXml(bytes);
    std::string value;
    value.reserve(escaped.size());
    for (char ch : escaped) {
        uint8_t b = static_cast<uint8_t>(ch);
        switch (b) {
        // Kept through attribute-value normalisation.
        case '\t': value += "&#9;"; continue;
        case '\n': value += "&#10;"; continue;
        case '\r': value += "&#13;"; continue;
        default: break;
        }
        if (b < 0x20)
            kxCodePage::appendUtf8(value, 0xFFFD);  // a control character XML 1.0 does not allow
        else
            kxCodePage::appendUtf8(value, kxCodePage::codePointOf(b));
    }
    return value;
}

namespace {
// a * b / c for a < c, c > 0, b < 2^32, without overflow.
uint64_t mulDiv(uint64_t a, uint64_t b, uint64_t c) {
    uint64_t lowPart = (a & 0xFFFFFFFFu) * b;
    uint64_t highPart = (a >> 32) * b;
    uint64_t lo = lowPart + (highPart << 32);
    uint64_t hi = (highPart >> 32) + (lo < lowPart ? 1 : 0);
    uint64_t quotient = 0, remainder = 0;
    for (int bit = 127; bit >= 0; --bit) {
        uint64_t next = bit >= 64 ? (hi >> (bit - 64)) & 1 : (lo >> bit) & 1;
        remainder = (remainder << 1) | next;  // remainder < c <= 2^63: no overflow
        quotient <<= 1;
        if (remainder >= c) {
            remainder -= c;
            quotient |= 1;
        }
    }
    return quotient;
}

constexpr uint64_t kNanosecondsPerSecond = 1000000000u;
}  // namespace

EventTimeFormat::EventTimeFormat(int64_t startTime, int64_t frequency)
    : _startTime(startTime), _frequency(static_cast<uint64_t>(frequency)),
      _fitsIn64Bits(_frequency <= UINT64_MAX / kNanosecondsPerSecond) {}

char* EventTimeFormat::write(char* out, uint64_t ticks) const {
    const uint64_t f = _frequency;
    const uint64_t wholeSeconds = ticks / f;
    const uint64_t remainder = ticks % f;
    // With a frequency below 2^64 / 10^9 (any real counter) the product
    // fits in 64 bits; only larger ones need the long division.
    const uint64_t nanoseconds =
        _fitsIn64Bits ? remainder * kNanosecondsPerSecond / f : mulDiv(remainder, kNanosecondsPerSecond, f);
    char* const end = out + kMaxLength;
    if (_startTime >= 0) {
        out = std::to_chars(out, end, static_cast<uint64_t>(_startTime) + wholeSeconds).ptr;
    } else {
        const uint64_t before = 0 - static_cast<uint64_t>(_startTime);
        if (wholeSeconds >= before) {
            out = std::to_chars(out, end, wholeSeconds - before).ptr;
        } else {
            *out++ = '-';
            out = std::to_chars(out, end, before - wholeSeconds).ptr;
        }
    }
    *out++ = '.';
    // Nine digits with leading zeros.
    uint64_t rest = nanoseconds;
    for (int i = 8; i >= 0; --i) {
        out[i] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    return out + 9;
}

std::string eventTimeText(int64_t startTime, uint64_t ticks, int64_t frequency) {
    char text[EventTimeFormat::kMaxLength];
    return std::string(text, EventTimeFormat(startTime, frequency).write(text, ticks));
}

std::string hexText(uint64_t value) {
    char buffer[20];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    std::string text(buffer, result.ptr);
    for (char& c : text)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string versionText(const kxTraceFileFormat::TVersionId& v) {
    return kxVersionId(static_cast<uint16_t>(v._versionNumber), static_cast<uint16_t>(v._releaseNumber),
                       static_cast<uint16_t>(v._serviceLevel), static_cast<uint16_t>(v._fixLevel))
        .asString();
}

}  // namespace qvdump
