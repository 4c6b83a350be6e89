// Little-endian byte helpers and the bounds-checked reader and writer.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/bytes.hpp"

using namespace platform::bytes;

// Loads read little-endian from the pointer, so 1F EB gives 0xEB1F. The signed forms at offset 4
// read FE FF... as -2 whatever their width. loadUN takes a byte count, and a count of 0 yields 0.
TEST(ByteHelpers, LoadsAndStoresAreLittleEndianWithSign) {
    const std::array<uint8_t, 8> raw = {0x1F, 0xEB, 0x19, 0x50, 0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(loadU16(raw.data()), 0xEB1Fu);
    EXPECT_EQ(loadU32(raw.data()), 0x5019EB1Fu);
    EXPECT_EQ(loadU64(raw.data()), 0xFFFFFFFE5019EB1Full);
    EXPECT_EQ(loadI16(raw.data() + 4), -2);
    EXPECT_EQ(loadI32(raw.data() + 4), -2);
    EXPECT_EQ(loadI8(raw.data() + 4), -2);
    EXPECT_EQ(loadUN(raw.data(), 3), 0x19EB1Fu);
    EXPECT_EQ(loadUN(raw.data(), 0), 0u);

    std::array<uint8_t, 8> out{};
    storeI64(out.data(), -2);
    EXPECT_EQ(out, (std::array<uint8_t, 8>{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // storeUN writes only its five bytes, so the last three keep the 0xFF left there by storeI64.
    storeUN(out.data(), 0x0102030405ull, 5);
    EXPECT_EQ(out, (std::array<uint8_t, 8>{0x05, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF}));
}

// Span forms take an offset and throw std::out_of_range unless offset plus size stays within the
// span. Offset 2 with four bytes ends exactly at 6 and fits; offset 3 does not. An offset of
// SIZE_MAX is refused as well, so the bound test must not wrap.
TEST(ByteHelpers, SpanFormsRefuseAccessPastTheEnd) {
    std::vector<uint8_t> raw(6, 0);
    storeU32(std::span<uint8_t>(raw), 2, 0xA1B2C3D4u);
    EXPECT_EQ(loadU32(std::span<const uint8_t>(raw), 2), 0xA1B2C3D4u);
    EXPECT_THROW(loadU32(std::span<const uint8_t>(raw), 3), std::out_of_range);
    EXPECT_THROW(loadU8(std::span<const uint8_t>(raw), 6), std::out_of_range);
    EXPECT_THROW(loadU16(std::span<const uint8_t>(raw), std::numeric_limits<size_t>::max()), std::out_of_range);
    EXPECT_THROW(storeU16(std::span<uint8_t>(raw), 5, 1), std::out_of_range);
}

// A failed read sets its output to 0, leaves the position where it was and marks the reader
// failed.
TEST(ByteReader, AReadPastTheEndFailsWithoutMovingAndStaysFailed) {
    const std::vector<uint8_t> raw = {0x01, 0x02, 0x03};
    ByteReader r(raw);
    EXPECT_EQ(r.u16(), 0x0201);
    uint32_t big = 77;
    EXPECT_FALSE(r.readU32(big));
    EXPECT_EQ(big, 0u);
    EXPECT_EQ(r.position(), 2u);
    EXPECT_TRUE(r.failed());
    // A later read that fits still works; the failure stays until cleared.
    EXPECT_EQ(r.u8(), 0x03);
    EXPECT_TRUE(r.atEnd());
    EXPECT_TRUE(r.failed());
    r.clearFailure();
    EXPECT_TRUE(r.ok());
    // At the end of the data, skip(1) and seek(4) fail, while seek(3), exactly the end, succeeds.
    EXPECT_FALSE(r.skip(1));
    EXPECT_FALSE(r.seek(4));
    EXPECT_TRUE(r.seek(3));
    uint64_t wide = 0;
    r.seek(0);
    // Nine bytes are refused, while three bytes give 0x030201 little-endian.
    EXPECT_FALSE(r.readUN(wide, 9));
    EXPECT_TRUE(r.readUN(wide, 3));
    EXPECT_EQ(wide, 0x030201u);
}

// readTerminated reads up to a NUL within the limit and moves past that NUL, so "ab" plus its
// terminator leaves the position at 3.
TEST(ByteReader, TerminatedStringsAndSubReaders) {
    const std::vector<uint8_t> raw = {'a', 'b', 0, 'c', 'd', 'e', 'f'};
    ByteReader r(raw);
    std::string text;
    EXPECT_TRUE(r.readTerminated(2, text));
    EXPECT_EQ(text, "ab");
    EXPECT_EQ(r.position(), 3u);
    // No NUL before the end: refused, cursor unmoved.
    EXPECT_FALSE(r.readTerminated(100, text));
    EXPECT_EQ(r.position(), 3u);
    // A NUL beyond the limit does not count.
    ByteReader limited(raw);
    EXPECT_FALSE(limited.readTerminated(1, text));

    ByteReader whole(raw);
    // sub(3, 4) covers bytes 3 to 6 and leaves the parent untouched. sub(5, 3) would reach byte 8
    // of 7, so it marks the parent failed and returns an empty, failed reader.
    ByteReader part = whole.sub(3, 4);
    EXPECT_TRUE(whole.ok());
    EXPECT_TRUE(part.readChars(4, text));
    EXPECT_EQ(text, "cdef");
    ByteReader bad = whole.sub(5, 3);
    EXPECT_TRUE(whole.failed());
    EXPECT_TRUE(bad.failed());
    EXPECT_EQ(bad.size(), 0u);
}

// putFixedChars pads to its length with zero bytes, so "TSUM" is followed by four zeros. patchU32
// overwrites the first four bytes in place. A patch at 20 would need bytes 20 to 23 of 22, so it
// throws.
TEST(ByteWriter, AppendsAndPatches) {
    ByteWriter w;
    w.putU32(0).putI16(-1).putFixedChars("TSRCFILE", 8).putFixedChars("TSUM", 8);
    w.patchU32(0, 0x5019EB1F);
    const std::vector<uint8_t> expected = {0x1F, 0xEB, 0x19, 0x50, 0xFF, 0xFF, 'T', 'S', 'R', 'C', 'F',
                                           'I',  'L',  'E',  'T',  'S',  'U',  'M', 0,   0,   0,   0};
    EXPECT_EQ(w.bytes(), expected);
    EXPECT_THROW(w.patchU32(20, 1), std::out_of_range);
}
