// The offset reader of the image parsers and the platform's sequential
// reader take a sub-range the same way: whole, or not at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mirlib/rdr_bytes.hpp"
#include "platform/bytes.hpp"

TEST(RdrByteReader, SubRangeIsWholeOrRefusedLikeTheSequentialReader) {
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        uint64_t offset;
        uint64_t length;
        bool fits;
    } cases[] = {
        {0, 8, true},  {2, 4, true},  {8, 0, true},  {3, 0, true},
        {5, 4, false}, {8, 1, false}, {9, 0, false}, {1, UINT64_MAX, false}, {UINT64_MAX, 1, false},
    };
    // The offset reader takes a raw pointer and a length, and sub takes a 64-bit offset and
    // length. Cases such as 1 + UINT64_MAX would wrap if summed, so they must be refused like any
    // range past the 8 bytes.
    const RDR_Byte_Reader offsets(bytes.data(), bytes.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
        const RDR_Byte_Reader sub = offsets.sub(c.offset, c.length);
        platform::bytes::ByteReader sequential(bytes);
        const platform::bytes::ByteReader seqSub = sequential.sub(static_cast<size_t>(c.offset), static_cast<size_t>(c.length));
        // A refused sub-range clears the sequential reader's ok flag, while the offset reader's
        // refusal shows only as a size of 0.
        EXPECT_EQ(sequential.ok(), c.fits);
        EXPECT_EQ(sub.size(), c.fits ? c.length : 0u);
        EXPECT_EQ(seqSub.size(), sub.size());
        // Reading byte 0 of the sub-range confirms that it starts at the requested offset.
        if (c.fits && c.length > 0) {
            uint8_t first = 0;
            ASSERT_TRUE(sub.u8(0, first));
            EXPECT_EQ(first, bytes[c.offset]);
        }
    }
}
