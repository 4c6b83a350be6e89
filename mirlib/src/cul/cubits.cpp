// Bit patterns and unsigned bits.
#include <cfloat>
#include <charconv>
#include <cstring>
#include <ostream>

#include "cul_assert.hpp"
#include "mirlib/bit_pattern.hpp"
#include "platform/bytes.hpp"

namespace {

// Patterns built from raw bytes are kept in _bits when they are exactly this many bits wide; the
// integer constructors also use this width for their inline values.
constexpr unsigned kInlineWidth = 32;
// A long double pattern is always 128 bits wide, whatever sizeof(long double) is; unused high
// bytes are zero.
constexpr unsigned kLongDoubleWidth = 128;

// Rounds up to whole bytes: widths 1 to 8 give 1, 12 gives 2, and 0 gives 0.
unsigned bytesForWidth(unsigned size) { return (size + 7) / 8; }

// The bytes of a long double that carry its value; the rest of its storage
// is padding whose contents are undefined.
constexpr size_t significantLongDoubleBytes() {
    // A 64-bit mantissa means the 80-bit extended format: 10 bytes of value, with the rest of the
    // storage as padding.
    if (LDBL_MANT_DIG == 64) return 10;  // x87 extended precision
    if (LDBL_MANT_DIG == 53) return 8;   // same as double
    // Any other format counts its whole storage, capped at 16 bytes so it fits the 128-bit buffer
    // of the long double constructor.
    return sizeof(long double) < 16 ? sizeof(long double) : 16;
}

using platform::bytes::loadU16;
using platform::bytes::loadU32;
using platform::bytes::storeU16;
using platform::bytes::storeU32;

// A value of type T from the leading bytes, zero-filled past count.
template <class T>
T fromBytes(const unsigned char* bytes, size_t count) {
    // Zero-filled first, so a short source gives zero high bytes; for example, 2 bytes read as a
    // float leave bytes 2 and 3 zero.
    unsigned char storage[sizeof(T)] = {};
    std::memcpy(storage, bytes, count < sizeof(T) ? count : sizeof(T));
    // Copying through a byte array instead of casting the pointer avoids alignment and aliasing
    // problems with the source bytes.
    T value;
    std::memcpy(&value, storage, sizeof(T));
    return value;
}

// High nibble first, in upper case: 0x3C appends "3C".
void appendHexByte(std::string& out, unsigned char byte) {
    static const char digits[] = "0123456789ABCDEF";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

}  // namespace

// ---------------------------------------------------------------- Bit_Bits

Bit_Bits::Bit_Bits(const void* bytes, unsigned size)
    : _size(size),
      _num_bytes(bytesForWidth(size)),
      _b(new unsigned char[bytesForWidth(size) ? bytesForWidth(size) : 1]) {
    // A zero width still allocates one byte, so _b is never null, but nothing is copied into it.
    if (_num_bytes != 0) std::memcpy(_b.get(), bytes, _num_bytes);
    // Stray bits above the width are cleared, so operator== and is_zero see only value bits; for
    // 12 bits the last byte is masked with 0x0F.
    clear_beyond_width();
}

// The source's bytes are already masked, so they are copied as they are.
Bit_Bits::Bit_Bits(const Bit_Bits& other)
    : _size(other._size), _num_bytes(other._num_bytes), _b(new unsigned char[other._num_bytes ? other._num_bytes : 1]) {
    if (_num_bytes != 0) std::memcpy(_b.get(), other._b.get(), _num_bytes);
}

Bit_Bits::~Bit_Bits() = default;

// rest is the number of used bits in the last byte; rest 3 gives the mask 0x07, and a width that
// is a multiple of 8 leaves the byte alone.
void Bit_Bits::clear_beyond_width() {
    unsigned rest = _size % 8;
    if (rest != 0 && _num_bytes != 0) _b[_num_bytes - 1] &= static_cast<unsigned char>(0xFF >> (8 - rest));
}

bool Bit_Bits::operator==(const Bit_Bits& other) const {
    // Equal byte counts are not enough: 12-bit and 16-bit patterns both use 2 bytes, so the widths
    // are compared first.
    return _size == other._size && std::memcmp(_b.get(), other._b.get(), _num_bytes) == 0;
}

bool Bit_Bits::is_zero() const {
    for (unsigned i = 0; i < _num_bytes; ++i) {
        if (_b[i] != 0) return false;
    }
    return true;
}

// Zero-extends a narrower pattern and truncates a wider one to count bytes; a 16-bit pattern
// copied into 4 bytes leaves the top two bytes zero.
void Bit_Bits::copy_low(void* out, unsigned count) const {
    auto* bytes = static_cast<unsigned char*>(out);
    std::memset(bytes, 0, count);
    std::memcpy(bytes, _b.get(), _num_bytes < count ? _num_bytes : count);
}

unsigned Bit_Bits::as_unsigned() const {
    unsigned char bytes[4];
    copy_low(bytes, 4);
    return loadU32(bytes);
}

// Only the low 32 bits are returned, the same as as_unsigned.
unsigned long Bit_Bits::as_unsigned_long() const { return as_unsigned(); }

int Bit_Bits::as_int() const { return static_cast<int>(as_unsigned()); }

unsigned short Bit_Bits::as_unsigned_short() const {
    unsigned char bytes[2];
    copy_low(bytes, 2);
    return loadU16(bytes);
}

float Bit_Bits::as_float() const { return fromBytes<float>(_b.get(), _num_bytes); }

double Bit_Bits::as_double() const { return fromBytes<double>(_b.get(), _num_bytes); }

// Only the bytes that carry a long double value are read, so the zero padding of a 128-bit pattern
// never reaches the padding of the result.
long double Bit_Bits::as_long_double() const {
    return fromBytes<long double>(
        _b.get(), _num_bytes < significantLongDoubleBytes() ? _num_bytes : significantLongDoubleBytes());
}

Bit_Bits& Bit_Bits::operator|=(unsigned v) {
    // The byte count is capped at 4; for example, a 12-bit pattern uses n = 2, and bytes above the
    // fourth are never touched.
    const unsigned n = _num_bytes < 4 ? _num_bytes : 4;  // the low 32 bits at most
    platform::bytes::storeUN(_b.get(), platform::bytes::loadUN(_b.get(), n) | v, n);
    // The value keeps its width.
    if (_num_bytes < 4) clear_beyond_width();
    return *this;
}

Bit_Bits& Bit_Bits::operator&=(unsigned v) {
    const unsigned n = _num_bytes < 4 ? _num_bytes : 4;
    // AND can only clear bits, so no masking is needed afterwards; for n below 4, the high bytes
    // of v are ignored.
    platform::bytes::storeUN(_b.get(), platform::bytes::loadUN(_b.get(), n) & v, n);
    return *this;
}

// ------------------------------------------------------------- Bit_Pattern

Bit_Pattern::Bit_Pattern(int value) : _bits(static_cast<uint32_t>(value)), _size(kInlineWidth) {}

Bit_Pattern::Bit_Pattern(unsigned int value) : _bits(value), _size(kInlineWidth) {}

// Only the low 32 bits of the value are kept.
Bit_Pattern::Bit_Pattern(unsigned long value) : _bits(static_cast<uint32_t>(value)), _size(kInlineWidth) {}

// A 16-bit value is held out of line because only 32-bit values go inline; _bits stays 0 and is
// not used.
Bit_Pattern::Bit_Pattern(unsigned short value) : _bits(0), _size(16) {
    unsigned char bytes[2];
    storeU16(bytes, value);
    _odd_sized = std::make_unique<Bit_Bits>(bytes, 16);
}

// Although it is 32 bits wide, a float is held out of line, so it never compares equal to an
// inline pattern with the same bits.
Bit_Pattern::Bit_Pattern(float value) : _bits(0), _size(32) { _odd_sized = std::make_unique<Bit_Bits>(&value, 32); }

Bit_Pattern::Bit_Pattern(double value) : _bits(0), _size(64) { _odd_sized = std::make_unique<Bit_Bits>(&value, 64); }

// Only the significant bytes are copied into the zeroed buffer, so undefined padding never enters
// the pattern; with the 80-bit format, 10 bytes are copied and 6 stay zero.
Bit_Pattern::Bit_Pattern(long double value) : _bits(0), _size(kLongDoubleWidth) {
    unsigned char bytes[kLongDoubleWidth / 8] = {};
    std::memcpy(bytes, &value, significantLongDoubleBytes());
    _odd_sized = std::make_unique<Bit_Bits>(bytes, kLongDoubleWidth);
}

// Raw bytes of exactly 32 bits are read inline with loadU32; every other width, including 0, goes
// to Bit_Bits.
Bit_Pattern::Bit_Pattern(const void* bytes, unsigned size) : _bits(0), _size(size) {
    if (size == kInlineWidth) {
        _bits = loadU32(static_cast<const unsigned char*>(bytes));
    } else {
        _odd_sized = std::make_unique<Bit_Bits>(bytes, size);
    }
}

// A deep copy: each pattern owns its own Bit_Bits.
Bit_Pattern::Bit_Pattern(const Bit_Pattern& other)
    : _bits(other._bits),
      _size(other._size),
      _odd_sized(other._odd_sized ? std::make_unique<Bit_Bits>(*other._odd_sized) : nullptr) {}

Bit_Pattern& Bit_Pattern::operator=(const Bit_Pattern& other) {
    if (&other == this) return *this;
    _bits = other._bits;
    _size = other._size;
    _odd_sized = other._odd_sized ? std::make_unique<Bit_Bits>(*other._odd_sized) : nullptr;
    return *this;
}

Bit_Pattern::~Bit_Pattern() = default;

const unsigned char* Bit_Pattern::data_ptr() const {
    // Both targets are little-endian: the inline value's bytes are in order.
    return _odd_sized ? _odd_sized->data_ptr() : reinterpret_cast<const unsigned char*>(&_bits);
}

bool Bit_Pattern::is_zero() const { return _odd_sized ? _odd_sized->is_zero() : _bits == 0; }

Bit_Pattern::operator int() const { return _odd_sized ? _odd_sized->as_int() : static_cast<int>(_bits); }

Bit_Pattern::operator unsigned int() const { return _odd_sized ? _odd_sized->as_unsigned() : _bits; }

// An inline pattern gives only 32 bits, even where unsigned long is wider.
Bit_Pattern::operator unsigned long() const { return _odd_sized ? _odd_sized->as_unsigned_long() : _bits; }

Bit_Pattern::operator unsigned short() const {
    return _odd_sized ? _odd_sized->as_unsigned_short() : static_cast<unsigned short>(_bits);
}

// The inline bits are stored as four bytes and read back as the float with that bit pattern.
Bit_Pattern::operator float() const {
    if (_odd_sized) return _odd_sized->as_float();
    unsigned char bytes[4];
    storeU32(bytes, _bits);
    return fromBytes<float>(bytes, 4);
}

Bit_Pattern::operator double() const {
    if (_odd_sized) return _odd_sized->as_double();
    unsigned char bytes[4];
    storeU32(bytes, _bits);
    return fromBytes<double>(bytes, 4);
}

Bit_Pattern::operator long double() const {
    if (_odd_sized) return _odd_sized->as_long_double();
    unsigned char bytes[4];
    storeU32(bytes, _bits);
    return fromBytes<long double>(bytes, 4);
}

Bit_Pattern::operator Unsigned_Bits() const { return Unsigned_Bits(*this); }

// For out-of-line patterns, Bit_Bits confines the OR to its low 32 bits.
Bit_Pattern& Bit_Pattern::operator|=(unsigned v) {
    if (_odd_sized) {
        *_odd_sized |= v;
    } else {
        _bits |= v;
    }
    return *this;
}

Bit_Pattern& Bit_Pattern::operator&=(unsigned v) {
    if (_odd_sized) {
        *_odd_sized &= v;
    } else {
        _bits &= v;
    }
    return *this;
}

// An inline and an out-of-line pattern are always unequal, even when their widths and bits match,
// as with a 32-bit float and a 32-bit integer.
bool Bit_Pattern::operator==(const Bit_Pattern& other) const {
    if (!_odd_sized && !other._odd_sized) return _bits == other._bits;
    if (_odd_sized && other._odd_sized) return *_odd_sized == *other._odd_sized;
    return false;
}

// Both forms print the most significant byte first; inline 0x1234ABCD gives "1234ABCD", and
// out-of-line bytes are walked from the last one, so a 12-bit 0xABC stored as {0xBC, 0x0A} gives
// "0ABC".
std::string& Bit_Pattern::format(std::string& out) const {
    out.clear();
    if (!_odd_sized) {
        for (int shift = 24; shift >= 0; shift -= 8) appendHexByte(out, static_cast<unsigned char>(_bits >> shift));
        return out;
    }
    const unsigned char* bytes = _odd_sized->data_ptr();
    for (unsigned i = _odd_sized->num_bytes(); i > 0; --i) appendHexByte(out, bytes[i - 1]);
    return out;
}

// ----------------------------------------------------------- Unsigned_Bits

Unsigned_Bits::Unsigned_Bits() : Bit_Pattern(0u) {}

Unsigned_Bits::Unsigned_Bits(unsigned int value) : Bit_Pattern(value) {}

Unsigned_Bits::Unsigned_Bits(int value) : Bit_Pattern(value) {}

Unsigned_Bits::Unsigned_Bits(unsigned short value) : Bit_Pattern(value) {}

Unsigned_Bits::Unsigned_Bits(const Unsigned_Bits& other) : Bit_Pattern(other) {}

// Any pattern can be converted, out-of-line ones included; their arithmetic and printing then go
// to CUL_NOT_SUPPORTED.
Unsigned_Bits::Unsigned_Bits(const Bit_Pattern& other) : Bit_Pattern(other) {}

Unsigned_Bits& Unsigned_Bits::operator=(const Unsigned_Bits& other) {
    Bit_Pattern::operator=(other);
    return *this;
}

std::string& Unsigned_Bits::print(std::string& out) const {
    if (_odd_sized) CUL_NOT_SUPPORTED("Unsigned_Bits::print not yet supported");
    // The largest 32-bit value has 10 decimal digits, so 16 characters leave room.
    char digits[16];
    auto result = std::to_chars(digits, digits + sizeof digits, _bits);
    out.assign(digits, result.ptr);
    return out;
}

// Inline values add as unsigned integers, so overflow wraps around instead of widening.
Unsigned_Bits& Unsigned_Bits::operator+=(const Unsigned_Bits& other) {
    if (_odd_sized || other._odd_sized) CUL_NOT_SUPPORTED("Unsigned_Bits::+= not yet supported for odd sizes");
    _bits += other._bits;
    return *this;
}

// Subtraction wraps around as well: 3 minus 5 gives a large positive value, not a negative one.
Unsigned_Bits& Unsigned_Bits::operator-=(const Unsigned_Bits& other) {
    if (_odd_sized || other._odd_sized) CUL_NOT_SUPPORTED("Unsigned_Bits::-= not yet supported for odd sizes");
    _bits -= other._bits;
    return *this;
}

// Works on a copy, so neither operand changes; an out-of-line operand fails inside +=.
Unsigned_Bits Unsigned_Bits::operator+(const Unsigned_Bits& other) const {
    Unsigned_Bits sum(*this);
    sum += other;
    return sum;
}

Unsigned_Bits Unsigned_Bits::operator-(const Unsigned_Bits& other) const {
    Unsigned_Bits difference(*this);
    difference -= other;
    return difference;
}

// An inline value against an out-of-line one gives false here and in operator<=.
bool Unsigned_Bits::operator>=(const Unsigned_Bits& other) const {
    if (_odd_sized) CUL_NOT_SUPPORTED("Unsigned_Bits::> not yet supported for odd sizes");
    if (other._odd_sized) return false;
    return _bits >= other._bits;
}

bool Unsigned_Bits::operator<=(const Unsigned_Bits& other) const {
    if (_odd_sized) CUL_NOT_SUPPORTED("Unsigned_Bits::< not yet supported for odd sizes");
    if (other._odd_sized) return false;
    return _bits <= other._bits;
}

// Only inline values can be streamed; print supplies their decimal digits.
std::ostream& operator<<(std::ostream& out, const Unsigned_Bits& value) {
    if (!value.is_inline()) CUL_NOT_SUPPORTED("Unsigned_Bits::<< not yet supported for odd sizes");
    std::string text;
    return out << value.print(text);
}
