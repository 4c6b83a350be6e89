/*
 * Checks two mirlib types by their visible results: the bit-pattern value and the byte string. For
 * Bit_Pattern the tests cover width, inline or separate storage, hex text, copies, equality,
 * conversions and masks. For Unsigned_Bits they cover wrap-around arithmetic and the assertions on
 * 16-bit values, and for Byte_String they cover construction, overlay and concatenation, including
 * operations that read from the same string they change. Each test builds its values afresh and
 * compares sizes or printed text, so no test depends on another's state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "mirlib/bit_pattern.hpp"
#include "mirlib/byte_string.hpp"

namespace {

// The output starts as junk, so each check also proves that format replaces the string's contents
// rather than appending to them.
std::string hex(const Bit_Pattern& p) {
    std::string out = "junk";
    return p.format(out);
}

// Builds the text from exactly len() bytes, so embedded zero bytes survive. A null data pointer,
// which a default Byte_String has, gives the empty string instead of being passed to the
// constructor.
std::string bytesOf(const Byte_String& s) { return std::string(s.data_ptr() ? s.data_ptr() : "", s.len()); }

// Each case gives the expected width in bits, whether the value is held inline, and the big-endian
// hex text. The digits are padded to whole bytes: a 12-bit pattern prints four digits, "0FFF", and
// a 23-bit pattern six, "030201".
TEST(BitPattern, WidthsStorageAndHexForms) {
    const unsigned char twelve[] = {0xFF, 0xFF};
    const unsigned char three[] = {0x01, 0x02, 0x83};
    // Bytes are given least significant first, so {0x78, 0x56, 0x34, 0x12} prints as 12345678.
    const unsigned char word[] = {0x78, 0x56, 0x34, 0x12};
    // Only 32-bit integral values and 32 bits taken from bytes are inline. A 16-bit short, a float
    // with the same 32 bits, a double and any other width from bytes are held separately.
    struct Case {
        Bit_Pattern pattern;
        unsigned width;
        bool isInline;
        const char* text;
    } cases[] = {
        {Bit_Pattern(255), 32, true, "000000FF"},
        {Bit_Pattern(26u), 32, true, "0000001A"},
        {Bit_Pattern(static_cast<unsigned long>(0xFFFFFFFFul)), 32, true, "FFFFFFFF"},
        {Bit_Pattern(-1), 32, true, "FFFFFFFF"},
        {Bit_Pattern(static_cast<unsigned short>(27)), 16, false, "001B"},
        {Bit_Pattern(1.0f), 32, false, "3F800000"},
        {Bit_Pattern(1.0), 64, false, "3FF0000000000000"},
        {Bit_Pattern(twelve, 12), 12, false, "0FFF"},
        {Bit_Pattern(three, 23), 23, false, "030201"},
        {Bit_Pattern(word, 32), 32, true, "12345678"},
        {Bit_Pattern(word, 0), 0, false, ""},
    };
    // A copy must keep the width, the storage kind and the text, and must compare equal to its
    // source.
    for (const auto& c : cases) {
        EXPECT_EQ(c.pattern.size(), c.width) << c.text;
        EXPECT_EQ(c.pattern.is_inline(), c.isInline) << c.text;
        EXPECT_EQ(hex(c.pattern), c.text);
        Bit_Pattern copy(c.pattern);
        EXPECT_EQ(hex(copy), c.text);
        EXPECT_TRUE(copy == c.pattern);
    }
    // Bits past the width are cleared in storage. Of {0xFF, 0xFF} at 12 bits the second byte holds
    // 0x0F, not 0xFF.
    Bit_Pattern p(twelve, 12);
    EXPECT_EQ(p.data_ptr()[0], 0xFF);
    EXPECT_EQ(p.data_ptr()[1], 0x0F);
}

// Equality needs the same width and the same storage kind, and then compares only the bits within
// the width.
TEST(BitPattern, EqualityNeedsTheSameStorage) {
    EXPECT_TRUE(Bit_Pattern(5) == Bit_Pattern(5u));
    EXPECT_TRUE(Bit_Pattern(5) != Bit_Pattern(6));
    // A float keeps separate bytes: never equal to the inline value with the same bits.
    EXPECT_FALSE(Bit_Pattern(1.0f) == Bit_Pattern(0x3F800000u));
    EXPECT_TRUE(Bit_Pattern(1.0f) == Bit_Pattern(1.0f));
    const unsigned char a[] = {0x12, 0x34};
    const unsigned char b[] = {0x12, 0x74};
    EXPECT_TRUE(Bit_Pattern(a, 14) == Bit_Pattern(b, 14));  // differ only beyond the width
    EXPECT_FALSE(Bit_Pattern(a, 14) == Bit_Pattern(a, 15));
    EXPECT_FALSE(Bit_Pattern(a, 16) == Bit_Pattern(b, 16));
    // Long doubles compare by value, whatever lies in their padding.
    long double x = 1.5L, y;
    // Filling y with 0xA5 first leaves non-zero bytes in any padding that the assignment does not
    // write, so equality and formatting must ignore them.
    std::memset(&y, 0xA5, sizeof y);
    y = 1.5L;
    EXPECT_TRUE(Bit_Pattern(x) == Bit_Pattern(y));
    EXPECT_EQ(Bit_Pattern(x).size(), 128u);
    EXPECT_EQ(static_cast<long double>(Bit_Pattern(x)), 1.5L);
    // Only the leading twelve digits are checked. They must be zero whatever the padding of y
    // held.
    EXPECT_EQ(hex(Bit_Pattern(x)).substr(0, 12), "000000000000");
}

// Narrowing conversions take the low bits and widening ones zero-extend. Float and double
// conversions read the stored bits instead of converting the number, so 0x3F800000 reads as 1.0f.
TEST(BitPattern, ConversionsAndMasks) {
    Bit_Pattern inlineValue(0x12345678u);
    EXPECT_EQ(static_cast<unsigned>(inlineValue), 0x12345678u);
    EXPECT_EQ(static_cast<unsigned short>(inlineValue), 0x5678u);
    EXPECT_EQ(static_cast<int>(Bit_Pattern(-5)), -5);
    EXPECT_EQ(static_cast<float>(Bit_Pattern(0x3F800000u)), 1.0f);
    EXPECT_EQ(static_cast<double>(Bit_Pattern(2.5)), 2.5);
    EXPECT_EQ(static_cast<float>(Bit_Pattern(2.5f)), 2.5f);
    EXPECT_EQ(static_cast<unsigned>(Bit_Pattern(static_cast<unsigned short>(0xBEEF))), 0xBEEFu);
    EXPECT_EQ(static_cast<unsigned short>(Bit_Pattern(static_cast<unsigned short>(0xBEEF))), 0xBEEF);
    const unsigned char one[] = {0xAB};
    EXPECT_EQ(static_cast<unsigned short>(Bit_Pattern(one, 8)), 0xABu);
    // An 8-bit pattern read as a double puts 0xAB in the low byte and zero in all others. The
    // expected value is therefore built by copying those bytes into a double, not written as a
    // literal.
    EXPECT_EQ(static_cast<double>(Bit_Pattern(one, 8)), [] {
        double d = 0;
        unsigned char bytes[sizeof d] = {0xAB};
        std::memcpy(&d, bytes, sizeof d);
        return d;
    }());

    // 0xF0 | 0x0F gives 0xFF, and 0xFF & 0x3C then gives 0x3C.
    Bit_Pattern p(0xF0u);
    p |= 0x0Fu;
    p &= 0x3Cu;
    EXPECT_EQ(hex(p), "0000003C");
    Bit_Pattern wide(1.0);  // 8 bytes: the low word takes the operation
    wide |= 0xFFu;
    EXPECT_EQ(hex(wide), "3FF00000000000FF");
    const unsigned char twelve[] = {0x00, 0x00};
    Bit_Pattern narrow(twelve, 12);
    narrow |= 0xFFFFu;  // stays 12 bits wide
    EXPECT_EQ(hex(narrow), "0FFF");
    // The earlier or left 0xFFF, and 0xFFF & 0xF0F gives 0xF0F.
    narrow &= 0xF0Fu;
    EXPECT_EQ(hex(narrow), "0F0F");
    EXPECT_TRUE(Bit_Pattern(0u).is_zero());
    // is_zero looks only at the bits, so a separately held 12-bit pattern of zero bytes counts as
    // zero.
    EXPECT_TRUE(Bit_Pattern(twelve, 12).is_zero());
    EXPECT_TRUE(narrow.is_non_zero());

    Bit_Pattern assigned(1u);
    assigned = narrow;
    EXPECT_EQ(hex(assigned), "0F0F");
    // Self-assignment must leave the separately held bytes intact.
    assigned = assigned;
    EXPECT_EQ(hex(assigned), "0F0F");
    // Assigning a 32-bit value turns the pattern inline again, so assignment can change the
    // storage kind.
    assigned = Bit_Pattern(9u);
    EXPECT_TRUE(assigned.is_inline());
}

// Arithmetic wraps modulo 2^32: 5 - 7 prints 4294967294 and 0xFFFFFFFF + 3 prints 2. Comparisons
// are unsigned, so 0xFFFFFFFF >= 1 holds.
TEST(UnsignedBits, WrapAroundArithmeticAndOrder) {
    Unsigned_Bits difference = Unsigned_Bits(5) - Unsigned_Bits(7);
    std::string text;
    EXPECT_EQ(difference.print(text), "4294967294");
    EXPECT_EQ((Unsigned_Bits(0xFFFFFFFFu) + Unsigned_Bits(3)).print(text), "2");
    Unsigned_Bits u(10u);
    u += Unsigned_Bits(5u);
    u -= Unsigned_Bits(1u);
    EXPECT_EQ(static_cast<unsigned>(u), 14u);
    EXPECT_TRUE(Unsigned_Bits(3) >= Unsigned_Bits(3));
    EXPECT_TRUE(Unsigned_Bits(0xFFFFFFFFu) >= Unsigned_Bits(1));
    EXPECT_TRUE(Unsigned_Bits(1) <= Unsigned_Bits(0x80000000u));
    // When the 16-bit operand is on the right, both comparisons return false instead of comparing:
    // 3 >= 1 and 3 <= 9 each fail.
    EXPECT_FALSE(Unsigned_Bits(3) >= Unsigned_Bits(static_cast<unsigned short>(1)));
    EXPECT_FALSE(Unsigned_Bits(3) <= Unsigned_Bits(static_cast<unsigned short>(9)));
    EXPECT_EQ(Unsigned_Bits().print(text), "0");
    std::ostringstream out;
    out << Unsigned_Bits(123456u);
    EXPECT_EQ(out.str(), "123456");
    Unsigned_Bits fromPattern = Bit_Pattern(77u);
    EXPECT_EQ(static_cast<unsigned>(fromPattern), 77u);
}

#ifndef _WIN32
// Each unsupported operation on a 16-bit Unsigned_Bits stops on an assertion. The expected text is
// a regular expression, so "+" is escaped. The threadsafe style runs each death check in a fresh
// run of the test binary.
TEST(UnsignedBitsDeathTest, OddWidthsAreNotSupported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Unsigned_Bits odd(static_cast<unsigned short>(1));
    const Unsigned_Bits word(1u);
    std::string text;
    EXPECT_DEATH(odd.print(text), "Assertion failed: \"Unsigned_Bits::print not yet supported\" == 0, file cubits.cpp");
    // Addition dies with the odd width on either side of +=, while >= and <= die only with it on
    // the left.
    EXPECT_DEATH(Unsigned_Bits(odd) += word, "\"Unsigned_Bits::\\+= not yet supported for odd sizes\" == 0");
    EXPECT_DEATH(Unsigned_Bits(word) += odd, "\"Unsigned_Bits::\\+= not yet supported for odd sizes\" == 0");
    EXPECT_DEATH(Unsigned_Bits(odd) -= word, "\"Unsigned_Bits::-= not yet supported for odd sizes\" == 0");
    EXPECT_DEATH((void)(odd >= word), "\"Unsigned_Bits::> not yet supported for odd sizes\" == 0");
    EXPECT_DEATH((void)(odd <= word), "\"Unsigned_Bits::< not yet supported for odd sizes\" == 0");
    std::ostringstream out;
    EXPECT_DEATH(out << odd, "\"Unsigned_Bits::<< not yet supported for odd sizes\" == 0");
}
#endif

// A default string has no buffer. A null source with a length, or a zero length, gives no bytes
// and no capacity. A number alone reserves room at length 0, while a number and a character fill
// that many bytes.
TEST(ByteString, ConstructionAndAssignment) {
    EXPECT_EQ(Byte_String().len(), 0u);
    EXPECT_EQ(Byte_String().data_ptr(), nullptr);
    EXPECT_EQ(Byte_String(nullptr, 4).len(), 0u);
    EXPECT_EQ(Byte_String("ab", 0).capacity(), 0u);
    Byte_String room(16u);
    EXPECT_EQ(room.len(), 0u);
    EXPECT_EQ(room.capacity(), 16u);
    EXPECT_EQ(bytesOf(Byte_String(3u, 'z')), "zzz");

    Byte_String s("hello", 5);
    s.extend(10);
    EXPECT_EQ(s.capacity(), 10u);
    // extend raised the capacity of s to 10, but the copy gets room for its five bytes only, and
    // capacity is not part of equality.
    Byte_String copy(s);
    EXPECT_EQ(copy.capacity(), 5u);
    EXPECT_TRUE(copy == s);

    // Assigning from null leaves the contents as they were.
    s.assign(nullptr, 3);
    EXPECT_EQ(bytesOf(s), "hello");
    s.assign(s.data_ptr() + 1, 3);  // from its own bytes
    EXPECT_EQ(bytesOf(s), "ell");
    // Sixteen bytes are more than the 10 bytes of room made earlier, so this assignment has to
    // grow the buffer.
    s.assign("0123456789abcdef", 16);
    EXPECT_EQ(bytesOf(s), "0123456789abcdef");

    copy = copy;
    EXPECT_EQ(bytesOf(copy), "hello");
    copy = Byte_String();
    EXPECT_EQ(copy.len(), 0u);
    // clear also releases the buffer, so the capacity drops to 0.
    copy.clear();
    EXPECT_EQ(copy.capacity(), 0u);
    // Length counts in comparison: a trailing zero byte makes the strings differ.
    EXPECT_TRUE(Byte_String("ab", 2) != Byte_String("ab\0", 3));
    // Equality ignores capacity: an empty string with 8 bytes of room equals one with none.
    EXPECT_TRUE(Byte_String() == Byte_String(8u));
}

// overlay_with writes the data over the string from pos and grows the length when the data runs
// past the end. pos equal to the length appends. A pos beyond the end changes nothing, so "ab"
// with "xyz" at 3 stays "ab".
TEST(ByteString, OverlaysIncludingItself) {
    struct Case {
        const char* start;
        const char* data;
        unsigned pos;
        const char* result;
    } cases[] = {
        {"ab", "xyz", 2, "abxyz"},   {"ab", "xyz", 3, "ab"}, {"abcdef", "XY", 1, "aXYdef"},
        {"abc", "XYZW", 1, "aXYZW"}, {"", "xy", 0, "xy"},    {"ab", "", 0, "ab"},
    };
    for (const auto& c : cases) {
        Byte_String s(c.start, static_cast<unsigned>(std::strlen(c.start)));
        s.overlay_with(c.data, static_cast<unsigned>(std::strlen(c.data)), c.pos);
        EXPECT_EQ(bytesOf(s), c.result) << c.start << " + " << c.data << " at " << c.pos;
    }
    Byte_String s("abc", 3);
    // Null data with a length is ignored.
    s.overlay_with(nullptr, 3, 0);
    EXPECT_EQ(bytesOf(s), "abc");

    Byte_String self("abcd", 4);
    self.overlay_with(self, 2);  // grows while reading itself
    EXPECT_EQ(bytesOf(self), "ababcd");
    self.overlay_with(self.data_ptr() + 2, 4, 0);  // within the buffer, overlapping
    EXPECT_EQ(bytesOf(self), "abcdcd");
    Byte_String tail("12345", 5);
    // The source 123 overlaps the place it is written to. A forward byte copy would give 12121, so
    // the source must be fully read first, giving 12123.
    tail.overlay_with(tail.data_ptr(), 3, 2);
    EXPECT_EQ(bytesOf(tail), "12123");
    tail.overlay_with(Byte_String(), 0);
    EXPECT_EQ(bytesOf(tail), "12123");
}

// s += s must read its own two bytes before growing: "ab" becomes "abab" with capacity exactly 4.
TEST(ByteString, Concatenation) {
    Byte_String s("ab", 2);
    s += s;
    EXPECT_EQ(bytesOf(s), "abab");
    EXPECT_EQ(s.capacity(), 4u);
    // The same self-append must also work when the buffer already has room to spare.
    Byte_String roomy(8u);
    roomy += Byte_String("xy", 2);
    roomy += roomy;
    EXPECT_EQ(bytesOf(roomy), "xyxy");
    // operator+ builds a new string and leaves s as it was.
    EXPECT_EQ(bytesOf(s + Byte_String("c", 1)), "ababc");
    EXPECT_EQ(bytesOf(s), "abab");
    s += Byte_String();
    EXPECT_EQ(s.len(), 4u);
}

}  // namespace
