// Values of any bit width held as raw little-endian bytes: a 32-bit value
// inline, any other width (and a float) in separately held bytes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

class Unsigned_Bits;

// The bytes of a value whose width is not 32 bits, least significant first.
class Bit_Bits {
public:
    // Copies (size + 7) / 8 bytes and clears the bits beyond the width.
    Bit_Bits(const void* bytes, unsigned size);
    Bit_Bits(const Bit_Bits& other);
    Bit_Bits& operator=(const Bit_Bits&) = delete;
    ~Bit_Bits();

    bool operator==(const Bit_Bits& other) const;
    bool operator!=(const Bit_Bits& other) const { return !(*this == other); }
    const unsigned char* data_ptr() const { return _b.get(); }
    unsigned size() const { return _size; }
    unsigned num_bytes() const { return _num_bytes; }
    bool is_zero() const;

    unsigned as_unsigned() const;
    unsigned long as_unsigned_long() const;
    int as_int() const;
    unsigned short as_unsigned_short() const;
    float as_float() const;
    double as_double() const;
    long double as_long_double() const;

    Bit_Bits& operator|=(unsigned v);
    Bit_Bits& operator&=(unsigned v);

private:
    // The first count bytes, zeros past the end.
    void copy_low(void* out, unsigned count) const;
    void clear_beyond_width();

    uint32_t _size;
    uint32_t _num_bytes;
    std::unique_ptr<unsigned char[]> _b;
};

class Bit_Pattern {
public:
    Bit_Pattern(int value);
    Bit_Pattern(unsigned int value);
    // 32 bits: on hosts with a 64-bit long only the low 32 bits are kept.
    Bit_Pattern(unsigned long value);
    Bit_Pattern(unsigned short value);
    Bit_Pattern(float value);
    Bit_Pattern(double value);
    // 128 bits: the value's significant bytes, the rest zero.
    Bit_Pattern(long double value);
    // size bits from the bytes, least significant byte first.
    Bit_Pattern(const void* bytes, unsigned size);
    Bit_Pattern(const Bit_Pattern& other);
    Bit_Pattern& operator=(const Bit_Pattern& other);
    ~Bit_Pattern();

    const unsigned char* data_ptr() const;
    unsigned size() const { return _size; }
    bool is_zero() const;
    bool is_non_zero() const { return !is_zero(); }
    // True when the value is held inline (exactly 32 bits, not a float).
    bool is_inline() const { return !_odd_sized; }

    operator int() const;
    operator unsigned int() const;
    operator unsigned long() const;
    operator unsigned short() const;
    operator float() const;
    operator double() const;
    operator long double() const;
    operator Unsigned_Bits() const;

    Bit_Pattern& operator|=(unsigned v);
    Bit_Pattern& operator&=(unsigned v);

    // Inline values compare by value, separate bytes by width and bytes; an
    // inline value never equals one held in separate bytes.
    bool operator==(const Bit_Pattern& other) const;
    bool operator!=(const Bit_Pattern& other) const { return !(*this == other); }

    // Two upper-case hexadecimal digits per byte, most significant first.
    std::string& format(std::string& out) const;

protected:
    uint32_t _bits;
    uint32_t _size;
    std::unique_ptr<Bit_Bits> _odd_sized;
};

// A Bit_Pattern used as an unsigned address or offset.  Arithmetic,
// comparison and printing are offered for 32-bit values only; other widths
// stop the program with an assertion.
class Unsigned_Bits : public Bit_Pattern {
public:
    Unsigned_Bits();
    Unsigned_Bits(unsigned int value);
    Unsigned_Bits(int value);
    Unsigned_Bits(unsigned short value);
    Unsigned_Bits(const Unsigned_Bits& other);
    explicit Unsigned_Bits(const Bit_Pattern& other);
    Unsigned_Bits& operator=(const Unsigned_Bits& other);

    // The value in decimal.
    std::string& print(std::string& out) const;

    Unsigned_Bits& operator+=(const Unsigned_Bits& other);
    Unsigned_Bits& operator-=(const Unsigned_Bits& other);
    Unsigned_Bits operator+(const Unsigned_Bits& other) const;
    Unsigned_Bits operator-(const Unsigned_Bits& other) const;
    // An operand of another width than 32 bits gives false.
    bool operator>=(const Unsigned_Bits& other) const;
    bool operator<=(const Unsigned_Bits& other) const;
};

std::ostream& operator<<(std::ostream& out, const Unsigned_Bits& value);
