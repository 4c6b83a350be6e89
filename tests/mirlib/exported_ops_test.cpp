// Value conversions that hosts outside this system use and none of its own
// programs calls: a value of any width read as an unsigned long.
#include <gtest/gtest.h>

#include <vector>

#include "mirlib/bit_pattern.hpp"

namespace {

// The low 32 bits of the value, zero-extended; bits past the width read as 0.
TEST(ExportedBitOperations, UnsignedLongOfAnyWidth) {
    struct Case {
        std::vector<unsigned char> bytes;
        unsigned width;
        unsigned long value;
    };
    for (const Case& c :
         {Case{{0x78, 0x56, 0x34, 0x12}, 32, 0x12345678ul}, Case{{0x78, 0x56, 0x34, 0x12, 0xAB}, 40, 0x12345678ul},
          Case{{0xFF, 0xFF}, 12, 0xFFFul}, Case{{0x01, 0x02, 0x83}, 23, 0x030201ul}, Case{{0xFF}, 1, 1ul},
          Case{{}, 0, 0ul}, Case{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 64, 0xFFFFFFFFul}}) {
        SCOPED_TRACE(c.width);
        const Bit_Bits bits(c.bytes.data(), c.width);
        EXPECT_EQ(bits.as_unsigned_long(), c.value);
        const Bit_Pattern pattern(c.bytes.data(), c.width);
        EXPECT_EQ(static_cast<unsigned long>(pattern), c.value);
    }
}

// Patterns made from values: the inline 32 bits and the separately held
// widths convert alike.
TEST(ExportedBitOperations, UnsignedLongOfPatternsFromValues) {
    struct Case {
        const char* what;
        Bit_Pattern pattern;
        unsigned long value;
    } cases[] = {
        {"int -1", Bit_Pattern(-1), 0xFFFFFFFFul},
        {"unsigned", Bit_Pattern(26u), 26ul},
        {"unsigned long", Bit_Pattern(static_cast<unsigned long>(0x80000001ul)), 0x80000001ul},
        {"unsigned short", Bit_Pattern(static_cast<unsigned short>(0xBEEF)), 0xBEEFul},
        {"float", Bit_Pattern(1.0f), 0x3F800000ul},
        {"double", Bit_Pattern(1.0), 0ul},  // the low half of 0x3FF0000000000000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(static_cast<unsigned long>(c.pattern), c.value);
        const Bit_Pattern copy(c.pattern);
        EXPECT_EQ(static_cast<unsigned long>(copy), c.value);
    }
}

}  // namespace
