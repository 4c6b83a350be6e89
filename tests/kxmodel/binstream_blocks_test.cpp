// Streams over files longer than the read buffer's block: reads, seeks and
// peeks that cross blocks, and writes after buffered reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "kxbinstrm.hpp"
#include "testsupport/platform_doubles.hpp"

using testsupport::TempDir;

namespace {

constexpr uint32_t kBlock = kxFileStream::kReadBlockSize;

// The i / 251 term shifts the values every 251 bytes, so two bytes 256 apart always differ and a
// read from a wrong offset shows up.
char patternAt(uint32_t i) { return static_cast<char>((i * 7 + i / 251) & 0xFF); }

std::string pattern(uint32_t length) {
    std::string bytes(length, '\0');
    for (uint32_t i = 0; i < length; ++i) bytes[i] = patternAt(i);
    return bytes;
}

// Members start in declaration order, so dir must come before path and length before bytes; the
// file spans three full blocks and 123 bytes of a fourth.
class StreamBlocks : public ::testing::Test {
protected:
    TempDir dir{"binstream_blocks"};
    const uint32_t length = 3 * kBlock + 123;
    const std::string bytes = pattern(length);
    std::string path = dir.file("blocks.bin");
    void SetUp() override { testsupport::writeFile(path, bytes); }
};

TEST_F(StreamBlocks, ReadsOfEverySizeCrossBlocksAndStopAtTheEnd) {
    kxBinaryFileStream in(path, kxFileStream::kReadOnly);
    const uint32_t sizes[] = {1, 3, 4101, kBlock + 17, 12, kBlock - 1, 2 * kBlock};
    uint32_t at = 0;
    // The sizes repeat in turn until the whole file is read; the last read is cut to what is left,
    // and only that one counts as short.
    for (size_t i = 0; at < length; ++i) {
        const uint32_t n = sizes[i % std::size(sizes)];
        std::string got(n, '#');
        in.read(got.data(), n);
        // For example, 100 bytes before the end a read of kBlock + 17 delivers 100 bytes and
        // reports a short read.
        const uint32_t expected = std::min(n, length - at);
        ASSERT_EQ(in.lastReadCount(), expected) << "at " << at;
        EXPECT_EQ(in.lastReadWasShort(), expected < n);
        EXPECT_EQ(got.substr(0, expected), bytes.substr(at, expected)) << "at " << at;
        // What the file did not supply stays as it was.
        EXPECT_EQ(got.substr(expected), std::string(n - expected, '#'));
        at += expected;
        EXPECT_EQ(in.position(), at);
    }
    // A read at the end delivers nothing.
    uint8_t b = 0;
    in.read(&b, 1);
    EXPECT_EQ(in.lastReadCount(), 0u);
}

TEST_F(StreamBlocks, SeeksAndPeeksInsideAndOutsideTheBlock) {
    kxBinaryFileStream in(path, kxFileStream::kReadOnly);
    struct Step {
        enum { kSeek, kRelative } how;
        int64_t where;
        uint32_t position;  // where the stream then stands
    } steps[] = {
        {Step::kSeek, 10, 10},
        {Step::kRelative, 100, 110},
        {Step::kRelative, -110, 0},
        {Step::kSeek, kBlock + 5, kBlock + 5},
        {Step::kRelative, -20, kBlock - 15},  // back across the block's start
        {Step::kRelative, 2 * kBlock, 3 * kBlock - 15},
        {Step::kSeek, 3, 3},
    };
    // Each step reads five bytes and steps back five, so relative moves start from the position
    // listed in the step before: 10, +100 to 110, -110 to 0, and so on.
    for (const Step& s : steps) {
        if (s.how == Step::kSeek)
            in.seek(static_cast<kxFileStream::Position>(s.where));
        else
            in.seekRelative(static_cast<kxFileStream::PositionDelta>(s.where));
        ASSERT_EQ(in.position(), s.position);
        char got[5] = {};
        in.read(got, 5);
        EXPECT_EQ(std::string(got, 5), bytes.substr(s.position, 5)) << s.position;
        in.seekRelative(-5);
    }
    // A peek moves nothing and sees over the block's end; at the end of the
    // file it delivers what is left.
    in.seek(kBlock - 6);
    // Starting six bytes before the block's end, twelve bytes take six from each block.
    std::span<const uint8_t> seen = in.peek(12);
    ASSERT_EQ(seen.size(), 12u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(seen.data()), 12), bytes.substr(kBlock - 6, 12));
    EXPECT_EQ(in.position(), kBlock - 6);
    // Skipping 7 from kBlock - 6 lands one byte into the second block, as the peek had not moved
    // the position.
    in.skip(7);
    EXPECT_EQ(in.position(), kBlock + 1);
    in.seek(length - 5);
    EXPECT_EQ(in.peek(12).size(), 5u);
    in.skip(5);
    EXPECT_EQ(in.peek(12).size(), 0u);
    EXPECT_EQ(in.position(), length);
}

TEST_F(StreamBlocks, WritesLandWhereTheReaderStands) {
    std::string expected = bytes;
    {
        kxBinaryFileStream io(path, kxFileStream::kReadWrite);
        char got[10];
        // Reading 10 bytes buffers the first block and leaves the position at 10.
        io.read(got, 10);    // the first block is buffered
        io.write("ABC", 3);  // at 10, not behind the block
        expected.replace(10, 3, "ABC");
        // After the write the position is 13, and bytes 13 to 16 are still the original ones.
        io.read(got, 4);
        EXPECT_EQ(std::string(got, 4), bytes.substr(13, 4));
        io.seek(9);
        // Bytes 9 to 13 mix an original byte, the three written ones and another original byte, so
        // the buffered block must show the write.
        io.read(got, 5);
        EXPECT_EQ(std::string(got, 5), expected.substr(9, 5));
        io.seek(2 * kBlock + 1);
        // The read leaves the position at 2 * kBlock + 2; stepping back one block gives kBlock +
        // 2.
        io.read(got, 1);
        io.seekRelative(-static_cast<int32_t>(kBlock));  // to kBlock + 2, outside the block
        io.write("Z", 1);
        expected[kBlock + 2] = 'Z';
        io.flush();
        io.seek(kBlock);
        // kBlock to kBlock + 2 ends with the Z written outside the buffered block.
        io.read(got, 3);
        EXPECT_EQ(std::string(got, 3), expected.substr(kBlock, 3));
        // Cutting the stream 100 bytes short shortens the file itself, which the comparison after
        // closing checks.
        io.setLogicalEndOfStream(length - 100);
        expected.resize(length - 100);
    }
    const std::string written = testsupport::readFile(path);
    ASSERT_EQ(written.size(), expected.size());
    // On a mismatch the message gives the offset of the first differing byte.
    EXPECT_TRUE(written == expected) << "first difference at "
                                     << std::mismatch(written.begin(), written.end(), expected.begin()).first -
                                            written.begin();
}

}  // namespace
