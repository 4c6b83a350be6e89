// Texts and numbers of the pictures: the trace's names (Windows-1252 bytes,
// the code page of the traced programs) as UTF-8 in JSON, XML and folded
// stacks, tick counts as nanoseconds, durations, shares and counts for
// people, and a buffered writer over an output.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kxintmath.hpp"
#include "kxxml.hpp"

namespace kxexport {

// Where a picture goes: a file being written, a string, nothing.
class Sink {
public:
    virtual ~Sink() = default;
    // Takes all n bytes or throws.
    virtual void write(const char* bytes, size_t n) = 0;
};

// Collects what is written (tests).
class StringSink : public Sink {
public:
    void write(const char* bytes, size_t n) override { text.append(bytes, n); }
    std::string text;
};

// Drops what is written, counting the bytes (benchmarks, fuzzing).
class CountingSink : public Sink {
public:
    void write(const char*, size_t n) override { bytes += n; }
    uint64_t bytes = 0;
};

// A block buffer in front of a sink, with the appends the writers need.
// flush() hands the buffer on; nothing is handed on by the destructor.  The
// buffer starts at 4 KiB and doubles up to the block before anything is
// handed on, so that a small picture costs a small buffer; it is never
// cleared (a fuzz target makes thousands of writers).
class Writer {
public:
    explicit Writer(Sink& theSink, size_t theBlock = size_t{64} << 10)
        : _sink(theSink), _block(theBlock), _size(std::min(theBlock, kFirstBuffer)), _buffer(new char[_size]) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Room for n more bytes at the returned place; commit() with the end.
    char* reserve(size_t n) {
        if (_size - _used < n) makeRoom(n);
        return _buffer.get() + _used;
    }
    void commit(char* end) { _used = static_cast<size_t>(end - _buffer.get()); }

    void put(std::string_view text) {
        char* p = reserve(text.size());
        text.copy(p, text.size());
        commit(p + text.size());
    }
    void put(char c) {
        char* p = reserve(1);
        *p = c;
        commit(p + 1);
    }
    void putNumber(uint64_t value) {
        char* p = reserve(20);
        commit(std::to_chars(p, p + 20, value).ptr);
    }
    void flush();

private:
    void makeRoom(size_t n);

    static constexpr size_t kFirstBuffer = size_t{4} << 10;
    Sink& _sink;
    size_t _block;
    size_t _size;
    std::unique_ptr<char[]> _buffer;
    size_t _used = 0;
};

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
// one character, every other character itself.
bool matchesPattern(std::string_view name, std::string_view pattern);

// ---- numbers ------------------------------------------------------------------

// a * b / c without overflow in between (c > 0; the largest value when the
// result does not fit 64 bits): the foundation's kxIntegerMath::mulDiv.
inline uint64_t mulDiv(uint64_t a, uint64_t b, uint64_t c) { return kxIntegerMath::mulDiv(a, b, c); }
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

}  // namespace kxexport
