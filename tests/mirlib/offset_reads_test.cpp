// The reads at an offset that the image parsers use: a sub-range is whole or
// refused, as the sequential sub-reader is; values, texts and bytes are read
// only where they lie inside, and a 64-bit offset never wraps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.hpp"

using platform::bytes::ByteReader;

TEST(OffsetReads, SubRangeIsWholeOrRefusedLikeTheSequentialReader) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        uint64_t offset;
        uint64_t length;
        bool fits;
    } cases[] = {
        {0, 8, true},  {2, 4, true},  {8, 0, true},           {3, 0, true},           {5, 4, false},
        {8, 1, false}, {9, 0, false}, {1, UINT64_MAX, false}, {UINT64_MAX, 1, false},
    };
    const ByteReader offsets(bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
        const ByteReader part = offsets.range(c.offset, c.length);
        ByteReader sequential(bytes);
        const ByteReader seqSub = sequential.sub(static_cast<size_t>(c.offset), static_cast<size_t>(c.length));
        EXPECT_EQ(sequential.ok(), c.fits);
        EXPECT_EQ(part.ok(), c.fits);
        EXPECT_TRUE(offsets.ok()) << "a refused range leaves the reader it was taken from alone";
        EXPECT_EQ(part.size(), c.fits ? c.length : 0u);
        EXPECT_EQ(seqSub.size(), part.size());
        if (c.fits && c.length > 0) {
            uint8_t first = 0;
            ASSERT_TRUE(part.u8At(0, first));
            EXPECT_EQ(first, bytes[c.offset]);
        }
    }
}

TEST(OffsetReads, ValuesTextsAndBytesOnlyWhereTheyLie) {
    const std::vector<uint8_t> bytes = {0x34, 0x12, 0x78, 0x56, 'a', 'b', 0, 'c'};
    ByteReader r(bytes);
    r.skip(3);
    uint16_t w = 9;
    uint32_t d = 9;
    EXPECT_TRUE(r.u16At(0, w));
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(r.u32At(0), 0x56781234u);
    EXPECT_FALSE(r.u32At(5, d));
    EXPECT_EQ(d, 0u) << "a value that is not there reads as 0";
    EXPECT_EQ(r.u16At(7), 0u);
    EXPECT_FALSE(r.u16At(UINT64_MAX - 1, w));
    EXPECT_FALSE(r.u8At(uint64_t{1} << 32, reinterpret_cast<uint8_t&>(w))) << "no wrap to offset 0";
    std::string text;
    EXPECT_TRUE(r.cStringAt(4, text));
    EXPECT_EQ(text, "ab");
    EXPECT_FALSE(r.cStringAt(4, text, 1)) << "longer than allowed";
    EXPECT_FALSE(r.cStringAt(7, text)) << "no NUL before the end";
    EXPECT_FALSE(r.cStringAt(8, text));
    uint8_t out[2] = {7, 7};
    EXPECT_TRUE(r.bytesAt(6, 2, out));
    EXPECT_EQ(out[1], 'c');
    EXPECT_FALSE(r.bytesAt(7, 2, out));
    EXPECT_TRUE(r.holds(8, 0));
    EXPECT_FALSE(r.holds(8, 1));
    // None of this moved the cursor or set the failure flag.
    EXPECT_EQ(r.position(), 3u);
    EXPECT_TRUE(r.ok());
}

// What the record parsers ask of the sequential reader: a record counts when
// every read succeeded and the cursor stands at its end.
TEST(OffsetReads, ARecordCountsOnlyWhenReadWholeToItsEnd) {
    const std::vector<uint8_t> bytes = {0x81, 0x02, 0x03};
    ByteReader r(bytes);
    uint8_t first = 0;
    ASSERT_TRUE(r.peekU8(first));
    EXPECT_EQ(first, 0x81);
    EXPECT_EQ(r.position(), 0u) << "a peek takes nothing";
    EXPECT_EQ(r.u16(), 0x0281);
    EXPECT_FALSE(r.complete());
    EXPECT_EQ(r.u16(), 0u);  // runs past the end: fails, the cursor stays
    EXPECT_EQ(r.u8(), 3);
    EXPECT_TRUE(r.atEnd());
    EXPECT_FALSE(r.complete()) << "a failed read before the end";
    EXPECT_FALSE(r.peekU8(first));

    ByteReader refused(bytes);
    refused.skip(3);
    EXPECT_TRUE(refused.complete());
    EXPECT_FALSE(refused.fail()) << "a parser refuses a value it read";
    EXPECT_FALSE(refused.complete());
}
