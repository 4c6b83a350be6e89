// Where the pictures go: the sink an output is written to (a file being
// written, a string in the tests, a byte count in the benchmarks) and the
// buffered writer in front of it.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kxtext.hpp"

namespace kxexport {

// The tools' texts and numbers (kxtext.hpp), as the pictures write them.
using kxtools::countedText;
using kxtools::durationText;
using kxtools::foldedFrame;
using kxtools::jsonString;
using kxtools::matchesPattern;
using kxtools::percentText;
using kxtools::saturatingAdd;
using kxtools::TickScale;
using kxtools::utf8;
using kxtools::xmlText;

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

}  // namespace kxexport
