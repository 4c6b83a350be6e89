// Texts of the converter: file names, compile-unit short names, escaping and
// encoding of XML values, times and numbers.
#include <charconv>
#include <cstring>

#include "kxintmath.hpp"
#include "kxplatfm.hpp"
#include "kxxml.hpp"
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

std::string xmlAttributeValue(const std::string& bytes) { return kxXmlText::escaped(bytes, kxXmlText::kAttribute); }

namespace {
constexpr uint64_t kNanosecondsPerSecond = 1000000000u;
}  // namespace

EventTimeFormat::EventTimeFormat(int64_t startTime, int64_t frequency)
    : _startTime(startTime),
      _frequency(static_cast<uint64_t>(frequency)),
      _fitsIn64Bits(_frequency <= UINT64_MAX / kNanosecondsPerSecond),
      _nanosecondsPerTick(
          _frequency != 0 && kNanosecondsPerSecond % _frequency == 0 ? kNanosecondsPerSecond / _frequency : 0) {}

void EventTimeFormat::enterSecond(uint64_t ticks) {
    const uint64_t wholeSeconds = ticks / _frequency;
    _secondTicks = wholeSeconds * _frequency;
    _haveSecond = true;
    char* out = _second;
    char* const end = _second + sizeof _second;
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
    _secondLength = static_cast<size_t>(out - _second);
}

char* EventTimeFormat::write(char* out, uint64_t ticks) {
    if (!_haveSecond || ticks < _secondTicks || ticks - _secondTicks >= _frequency) enterSecond(ticks);
    const uint64_t remainder = ticks - _secondTicks;
    // With a frequency below 2^64 / 10^9 (any real counter) the product
    // fits in 64 bits; only larger ones need the long division.
    // A counter of a whole number of nanoseconds per tick (1 GHz, 10 MHz,
    // ...) needs no division.
    const uint64_t nanoseconds = _nanosecondsPerTick != 0 ? remainder * _nanosecondsPerTick
                                 : _fitsIn64Bits          ? remainder * kNanosecondsPerSecond / _frequency
                                                 : kxIntegerMath::mulDiv(remainder, kNanosecondsPerSecond, _frequency);
    std::memcpy(out, _second, kMaxLength - 9);  // whole, the tail overwritten below
    out += _secondLength;
    // Nine digits with leading zeros, two at a time.
    uint64_t rest = nanoseconds;
    for (int i = 7; i >= 1; i -= 2) {
        std::memcpy(out + i, kDigitPairs + 2 * (rest % 100), 2);
        rest /= 100;
    }
    out[0] = static_cast<char>('0' + rest);
    return out + 9;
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
