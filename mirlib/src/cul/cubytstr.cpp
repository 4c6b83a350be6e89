// Byte strings.  Sources may lie inside the string itself (s += s,
// s.overlay_with(s, n)): a new buffer is filled before the old one is freed,
// and copies within one buffer use memmove.
#include <cstring>
#include <new>

#include "mirlib/byte_string.hpp"

namespace {

// The sum is taken in 64 bits and rejected above 32 bits; 0xFFFFFFF0 plus 0x20 throws bad_alloc
// instead of wrapping to 0x10.
uint32_t checkedSum(uint32_t a, uint32_t b) {
    uint64_t sum = static_cast<uint64_t>(a) + b;
    if (sum > UINT32_MAX) throw std::bad_alloc();
    return static_cast<uint32_t>(sum);
}

}  // namespace

Byte_String::Byte_String() : _buf(nullptr), _buf_size(0), _len(0) {}

Byte_String::Byte_String(const char* data, unsigned len) : Byte_String() {
    // A null pointer or zero length gives an empty string with no buffer.
    if (!data || len == 0) return;
    _buf = new char[len];
    std::memcpy(_buf, data, len);
    _buf_size = _len = len;
}

// Reserves capacity only; the length stays 0.
Byte_String::Byte_String(unsigned capacity) : Byte_String() {
    if (capacity == 0) return;
    _buf = new char[capacity];
    _buf_size = capacity;
}

Byte_String::Byte_String(unsigned len, char fill) : Byte_String() {
    if (len == 0) return;
    _buf = new char[len];
    std::memset(_buf, fill, len);
    _buf_size = _len = len;
}

Byte_String::Byte_String(const Byte_String& other) : Byte_String(other._buf, other._len) {}

Byte_String::~Byte_String() { delete[] _buf; }

// Only the first _len bytes are carried over; the rest of the new buffer is undefined.
void Byte_String::regrow(uint32_t size) {
    char* grown = new char[size];
    if (_len != 0) std::memcpy(grown, _buf, _len);
    delete[] _buf;
    _buf = grown;
    _buf_size = size;
}

void Byte_String::assign(const char* data, unsigned len) {
    // A null source leaves the string unchanged, including its length.
    if (!data) return;
    if (len > _buf_size) {
        // The new buffer is filled before the old one is freed, because data may point into the
        // old buffer.
        char* fresh = new char[len];
        std::memcpy(fresh, data, len);
        delete[] _buf;
        _buf = fresh;
        _buf_size = len;
    } else if (len != 0) {
        std::memmove(_buf, data, len);
    }
    _len = len;
}

void Byte_String::clear() {
    delete[] _buf;
    _buf = nullptr;
    _buf_size = _len = 0;
}

void Byte_String::extend(unsigned n) {
    // Only grows the buffer, never shrinks it, and the length is unchanged.
    if (_buf_size < n) regrow(n);
}

void Byte_String::overlay_with(const char* data, unsigned len, unsigned pos) {
    // pos may equal _len, which appends, but never go past it, so the string never gets a gap; for
    // example, with _len 5, pos 6 is ignored.
    if (!data || len == 0 || pos > _len) return;
    uint32_t end = checkedSum(pos, len);
    if (end > _buf_size) {
        char* grown = new char[end];
        if (_len != 0) std::memcpy(grown, _buf, _len);
        std::memcpy(grown + pos, data, len);  // data may still point into the old buffer
        delete[] _buf;
        _buf = grown;
        _buf_size = end;
    } else {
        std::memmove(_buf + pos, data, len);
    }
    // The length only grows: with _len 5, pos 1 and len 2 give end 3, so the length stays 5; pos 3
    // and len 6 give end 9, so the length becomes 9.
    if (end > _len) _len = end;
}

void Byte_String::overlay_with(const Byte_String& other, unsigned pos) {
    if (other._len == 0) return;
    overlay_with(other._buf, other._len, pos);
}

Byte_String& Byte_String::operator=(const Byte_String& other) {
    if (&other == this) return *this;
    // The length is reset first, so copying an empty string leaves this one empty while keeping
    // its buffer.
    _len = 0;
    if (other._len != 0) assign(other._buf, other._len);
    return *this;
}

Byte_String& Byte_String::operator+=(const Byte_String& other) {
    if (other._len == 0) return *this;
    uint32_t added = other._len;
    uint32_t total = checkedSum(_len, added);
    if (total > _buf_size) {
        char* grown = new char[total];
        if (_len != 0) std::memcpy(grown, _buf, _len);
        std::memcpy(grown + _len, other._buf, added);  // other may be this string
        delete[] _buf;
        _buf = grown;
        _buf_size = total;
    } else {
        // When the buffer has room and other is this string, the source is the string's own first
        // half, so memmove is used.
        std::memmove(_buf + _len, other._buf, added);
    }
    _len = total;
    return *this;
}

Byte_String Byte_String::operator+(const Byte_String& other) const {
    Byte_String sum(*this);
    sum += other;
    return sum;
}

bool Byte_String::operator==(const Byte_String& other) const {
    // Empty strings may have null buffers, so memcmp is skipped for them.
    return _len == other._len && (_len == 0 || std::memcmp(_buf, other._buf, _len) == 0);
}
