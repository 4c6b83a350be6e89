// The texts and numbers that the tools write: the trace's names
// (Windows-1252 bytes, the code page of the traced programs) as UTF-8 in
// JSON, XML and folded stacks, tick counts as nanoseconds, durations, shares
// and counts for people.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kxintmath.hpp"
#include "kxxml.hpp"

namespace kxtools {

// ---- texts ------------------------------------------------------------------

// The trace's bytes as UTF-8: bytes below 0x80 stay, 0x80-0x9F are the
// Windows-1252 characters (the five unassigned ones the C1 controls of the
// same value), 0xA0-0xFF the Latin-1 ones.
std::string utf8(std::string_view bytes);
// A JSON string, quotes included: UTF-8, with ", \ and the control
// characters escaped.
std::string jsonString(std::string_view bytes);
// XML character data: the foundation's escaping (kxXmlText): UTF-8 with &,
// <, >, " and ' escaped; line feeds and tabs stay, a carriage return is a
// reference, the other control characters, which XML 1.0 does not allow,
// become U+FFFD.
inline std::string xmlText(std::string_view bytes) { return kxXmlText::escaped(bytes, kxXmlText::kCharacterData); }
// A frame of folded stacks: UTF-8, with ";" (the separator of the frames) as
// ":" and line ends and other control characters as blanks.
std::string foldedFrame(std::string_view bytes);

// Whether the name matches the pattern: "*" any run of characters, "?" any
// one character, every other character itself; an optimiser's clone
// ("parse.constprop.0") matches what its function's name matches.
bool matchesPattern(std::string_view name, std::string_view pattern);

// ---- numbers ------------------------------------------------------------------

// a + b, or the largest value when that does not fit 64 bits: the
// foundation's kxIntegerMath::saturatingAdd.
inline uint64_t saturatingAdd(uint64_t a, uint64_t b) { return kxIntegerMath::saturatingAdd(a, b); }

// Tick counts of one clock as nanoseconds, and nanoseconds as ticks.
class TickScale {
public:
    // Ticks per second, at least 1.
    explicit TickScale(uint64_t theFrequency);
    uint64_t nanoseconds(uint64_t ticks) const {
        if (_nanosecondsPerTick != 0 && ticks <= _fastLimit) return ticks * _nanosecondsPerTick;
        return slowNanoseconds(ticks);
    }
    // The first tick at or after the nanoseconds.
    uint64_t ticksAtOrAfter(uint64_t nanoseconds) const;

private:
    uint64_t slowNanoseconds(uint64_t ticks) const;
    uint64_t _frequency;
    uint64_t _nanosecondsPerTick;  // when the frequency divides 10^9
    uint64_t _fastLimit;
};

// A duration for people: "1.234 s", "12.345 ms", "123.456 us", "75 ns".
std::string durationText(uint64_t nanoseconds);
// part of whole in percent with one decimal, "12.5" (whole 0: "0.0").
std::string percentText(uint64_t part, uint64_t whole);
// A count with the user's thousands separators and its noun, in the
// singular for one: "1 call", "1,234 calls".
std::string countedText(uint64_t n, const char* one, const char* many);

}  // namespace kxtools
