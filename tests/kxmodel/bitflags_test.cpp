/*
 * Tests kxBitFlags, a bit set that stores whole 32-bit words and answers a default bit for
 * positions it does not store, and the growable arrays kxArrayOfScalar and kxArrayOfClass. The
 * helper words builds a set word by word, and later tests compare, combine and print those sets.
 * The ordering test checks that < is a strict weak ordering whose equivalence matches ==. The
 * array tests record each range the arrays create through the recordRange callback, which checks
 * how far an index grows them and which indexes are rejected because the element count would
 * overflow.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kxarray.hpp"
#include "kxbitflg.hpp"
#include "testsupport/platform_doubles.hpp"

using namespace testsupport;

namespace {

// A set of the given words (32 bits each) and default.
kxBitFlags words(std::vector<uint32_t> values, bool defaultBit = false) {
    // The size is values.size()*32, so an empty vector gives an empty set. Bit b of word w lands
    // at w*32+b, lowest bit first, so words({0x2u}) sets only bit 1.
    kxBitFlags set(static_cast<uint32_t>(values.size()) * 32, defaultBit);
    for (uint32_t w = 0; w < values.size(); ++w)
        for (uint32_t b = 0; b < 32; ++b) set.setBit(w * 32 + b, (values[w] >> b) & 1u);
    return set;
}

// The const operator[] answers the default past the end without growing. setBit past the end grows
// to whole words: bit 40 gives 64 bits in 2 elements, and the new bits take the default true, so
// 63 bits are on.
TEST(BitFlags, ReadingPastTheEndAnswersTheDefault) {
    kxBitFlags set(10, true);
    const kxBitFlags& constSet = set;
    EXPECT_TRUE(constSet[5000]);
    EXPECT_EQ(set.numberOfBits(), 10u);
    EXPECT_EQ(set.numberOfBitsSet(true), 10u);

    set.setBit(40, false);
    EXPECT_EQ(set.numberOfBits(), 64u);
    EXPECT_EQ(set.numberOfElements(), 2u);
    EXPECT_EQ(set.numberOfBitsSet(true), 63u);
    EXPECT_EQ(set.numberOfBitsSet(false), 1u);
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(constSet[i], i != 40) << i;
    EXPECT_EQ(set.firstBitSet(false), 40);
    // Bits 0..39 are on and bit 40 is off, so any count ending at 41 gives 40. A position past the
    // end clamps to the 63 bits on, and a negative position gives 0.
    EXPECT_EQ(set.numberOfBitsSetOn(41), 40);
    EXPECT_EQ(set.numberOfBitsSetOn(1000), 63);
    EXPECT_EQ(set.numberOfBitsSetOn(-3), 0);

    // The non-const operator[] grows the set.
    kxBitFlags grows(0, false);
    // Index 70 falls in the third word, so the set grows to 3*32 = 96 bits.
    EXPECT_FALSE(grows[70]);
    EXPECT_EQ(grows.numberOfBits(), 96u);
}

TEST(BitFlags, GrowthCountsTheSpareBits) {
    // Spare bits of the last word hold the fill of setAllBits; growth makes
    // them ordinary bits.
    kxBitFlags set(10, false);
    set.setAllBits(true);
    // Reading bit 100 answers true, so setAllBits(true) also turned the default on. Growing to 64
    // bits counts all 32 bits of the first word plus 31 new bits, because bit 33 is cleared.
    EXPECT_TRUE(static_cast<const kxBitFlags&>(set)[100]);
    EXPECT_EQ(set.numberOfBitsSet(true), 10u);
    set.setBit(33, false);
    EXPECT_EQ(set.numberOfBits(), 64u);
    EXPECT_EQ(set.numberOfBitsSet(true), 63u);
}

TEST(BitFlags, EmptySets) {
    kxBitFlags empty(0, false);
    // An empty set has no bit to find. allBitsSet holds for both values, since no stored bit
    // contradicts it.
    EXPECT_EQ(empty.firstBitSet(true), kxBitFlags::kNotFound);
    EXPECT_TRUE(empty.allBitsSet(false));
    EXPECT_TRUE(empty.allBitsSet(true));
    EXPECT_EQ(empty.asString(), "");
}

TEST(BitFlags, BitNumbersAndSizesAreBounded) {
    // The const operator[] rejects a huge bit number instead of answering the default. The
    // exception text carries the failed condition.
    EXPECT_THROW(kxBitFlags(0x80000000u, false), IInvalidParameter);
    kxBitFlags set(0, false);
    EXPECT_THROW(set.setBit(kxBitFlags::_kMaxNumberOfBits), IInvalidParameter);
    EXPECT_THROW(static_cast<const kxBitFlags&>(set)[0xFFFFFFFFu], IInvalidParameter);
    try {
        kxBitFlags tooLarge(0x80000000u, false);
    } catch (const IInvalidParameter& e) {
        EXPECT_NE(std::string(e.text()).find("theNumberOfBits <= _kMaxNumberOfBits"), std::string::npos);
    }
}

TEST(BitFlags, AndOr) {
    kxBitFlags ones = words({0xFFFFFFFFu, 0xFFFFFFFFu}, true);
    // Bits 32..63 of the longer set are ANDed with the shorter set's default false. The new
    // default is true AND false, which is false.
    ones.andWith(words({0xFFFFFFFFu}, false));
    EXPECT_EQ(ones.numberOfBitsSet(true), 32u);
    EXPECT_FALSE(ones.defaultBit());
    EXPECT_TRUE(ones[31]);
    EXPECT_FALSE(ones[32]);
    EXPECT_FALSE(ones[63]);

    // The shorter set grows to the other's size first.
    kxBitFlags small = words({0x0000000Fu}, true);
    // small grows to 64 bits, and its second word is filled with its default, all ones. Word 0 is
    // 0x0F & 0xF3 = 0x03, giving bits 0 and 1. Word 1 is 0xFFFFFFFF & 0x00010000, giving bit 16 of
    // that word, which is bit 48.
    small.andWith(words({0x000000F3u, 0x00010000u}, false));
    EXPECT_EQ(small.numberOfBits(), 64u);
    EXPECT_EQ(small.numberOfBitsSet(true), 3u);  // bits 0, 1 and 48
    EXPECT_TRUE(small[48]);

    kxBitFlags a = words({0x1u, 0x0u}, false);
    // Word 0 is 0x1 | 0x2 = 0x3. Word 1 is 0 ORed with the other set's default true, giving 32
    // ones. Bits 2..31 stay off, so not all bits are set.
    a.orWith(words({0x2u}, true));
    EXPECT_TRUE(a.defaultBit());
    EXPECT_EQ(a.numberOfBitsSet(true), 2u + 32u);
    EXPECT_TRUE(a.allBitsSet(true) == false);

    kxBitFlags b = words({0x1u}, false);
    // ORing with an empty set whose default is on turns on every stored bit and the default.
    b.orWith(kxBitFlags(0, true));  // an empty set with default on
    EXPECT_TRUE(b.allBitsSet(true));
    EXPECT_TRUE(b.defaultBit());
}

TEST(BitFlags, EqualityIgnoresTheSize) {
    // Both sets compare as if extended with their defaults, so 32 and 64 off bits are equal. A
    // second word that equals the default adds nothing.
    EXPECT_EQ(kxBitFlags(32, false), kxBitFlags(64, false));
    EXPECT_FALSE(kxBitFlags(32, false) < kxBitFlags(64, false));
    EXPECT_FALSE(kxBitFlags(64, false) < kxBitFlags(32, false));
    EXPECT_NE(kxBitFlags(32, false), kxBitFlags(32, true));
    EXPECT_NE(words({0u, 1u}), words({0u}));
    EXPECT_EQ(words({5u, 0xFFFFFFFFu}, true), words({5u}, true));

    // The first differing word decides: 1 < 2 settles the comparison whatever the later words
    // hold.
    EXPECT_TRUE(words({1u, 5u}) < words({2u, 3u}));
    EXPECT_FALSE(words({2u, 3u}) < words({1u, 5u}));
}

// Sets that agree on every stored word and differ only in the default used
// to look equivalent to < while == told them apart.
TEST(BitFlags, DefaultBitsOrderTies) {
    kxBitFlags off = words({7u}, false);
    kxBitFlags on = words({7u}, true);
    EXPECT_NE(off, on);
    // When every stored word agrees, the default breaks the tie, off before on.
    EXPECT_TRUE(off < on);
    EXPECT_FALSE(on < off);
    // The missing word of the shorter set reads as its default. Here 0 is compared against all
    // ones, and the reverse case at the next line gives all ones against 0.
    EXPECT_TRUE(words({7u, 0u}, false) < words({7u}, true));
    EXPECT_FALSE(words({7u, 0xFFFFFFFFu}, true) < words({7u}, false));
}

// A strict weak ordering whose equivalence is ==, on random small sets.
TEST(BitFlags, OrderIsAStrictWeakOrderingConsistentWithEquality) {
    // The fixed seed makes the sample repeatable. The value pool includes the top bit and all
    // ones, so word comparisons meet the extremes. There are 60 sets of 0 to 3 words, so 216000
    // triples are checked.
    std::mt19937 random(20261214);
    const uint32_t values[] = {0u, 1u, 2u, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    std::vector<kxBitFlags> sets;
    for (int i = 0; i < 60; ++i) {
        std::vector<uint32_t> w(random() % 4);
        for (uint32_t& v : w) v = values[random() % 6];
        sets.push_back(words(w, random() % 2));
    }
    for (const kxBitFlags& a : sets) {
        EXPECT_FALSE(a < a);
        for (const kxBitFlags& b : sets) {
            const bool equivalent = !(a < b) && !(b < a);
            EXPECT_EQ(equivalent, a == b) << a.asString() << "| " << b.asString();
            if (a < b) {
                EXPECT_FALSE(b < a);
            }
            for (const kxBitFlags& c : sets) {
                if (a < b && b < c) {
                    EXPECT_TRUE(a < c);
                }
                const bool bc = !(b < c) && !(c < b);
                if (equivalent && bc) {
                    EXPECT_TRUE(!(a < c) && !(c < a));
                }
            }
        }
    }
}

TEST(BitFlags, AsStringAndDump) {
    kxBitFlags set(8, false);
    set.setBit(0);
    const std::string zeros = "00000000 ";
    // asString prints every stored bit, lowest first, in groups of 8 each followed by a space, so
    // an 8-bit set still shows a full word.
    EXPECT_EQ(set.asString(), "10000000 " + zeros + zeros + zeros);
    set.setBit(9);
    // setBit(9) grows the 8-bit set to one full word, which dump reports as 32 bits.
    EXPECT_EQ(set.asString(), "10000000 01000000 " + zeros + zeros);

    RecordingTrace trace;
    // dump writes through the trace facility, which the RecordingTrace captures while scoped is
    // alive.
    ScopedTrace scoped(trace);
    set.dump();
    EXPECT_EQ(trace.written,
              "Number of bits: 32\nNumber of elements: 1\nDefault bit: 0\nNumber of bits set on: 2\nBit vector:\n"
              "10000000 01000000 " +
                  zeros + zeros + "\n");
}

TEST(BitFlags, CopiesAreDeep) {
    kxBitFlags a = words({1u});
    kxBitFlags b = a;
    b.setBit(3);
    EXPECT_NE(a, b);
    a = b;
    // Self-assignment must keep the contents intact.
    a = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.numberOfBitsSet(true), 2u);
}

// ---------------------------------------------------------------------------
// Growable arrays

struct Range {
    uint32_t first, end;
};

// The callback receives the half-open range [first, end) of newly created elements. It marks each
// of them -1 and records the range in the vector passed through data.
void recordRange(int* array, uint32_t first, uint32_t end, const void* data) {
    auto* ranges = static_cast<std::vector<Range>*>(const_cast<void*>(data));
    ranges->push_back({first, end});
    for (uint32_t i = first; i < end; ++i) array[i] = -1;
}

TEST(GrowableArrays, GrowByAFifthOfTheInitialSize) {
    std::vector<Range> ranges;
    kxArrayOfScalar<int> array(10, &recordRange, &ranges);
    array[3] = 7;
    // The initial size is 10, so the step is 10/5 = 2. Index 10 needs 11 elements, plus 2 gives
    // 13. The first recorded range is the initial creation, and the second is [10, 13).
    array[10] = 5;
    EXPECT_EQ(array.numberOfElements(), 13u);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[1].first, 10u);
    EXPECT_EQ(ranges[1].end, 13u);
    EXPECT_EQ(array[3], 7);
    EXPECT_EQ(array[12], -1);
    array.removeAll();
    EXPECT_EQ(array.numberOfElements(), 0u);
    // After removeAll, index 0 grows the array to 0+1+2 = 3 elements, using the step taken from
    // the initial size.
    array[0];
    EXPECT_EQ(array.numberOfElements(), 3u);

    kxArrayOfScalar<unsigned> small(4);
    small[9] = 1;
    // Without a callback, new scalar elements read 0.
    EXPECT_EQ(small.numberOfElements(), 10u);  // a fifth of 4 is 0
    EXPECT_EQ(small[5], 0u);

    kxArrayOfClass<std::vector<unsigned>> stacks(10);
    stacks[2].push_back(4);
    stacks[20].push_back(5);
    // The step is 2, so index 20 gives 21+2 = 23 elements.
    EXPECT_EQ(stacks.numberOfElements(), 23u);
    EXPECT_EQ(stacks[2], std::vector<unsigned>{4});
    kxArrayOfClass<std::vector<unsigned>> copy = stacks;
    copy[2].push_back(6);
    // Copying the array copies each vector, so changing the copy leaves the original alone.
    EXPECT_EQ(stacks[2].size(), 1u);
}

TEST(GrowableArrays, IndexesThatWouldOverflowTheCountAreRejected) {
    kxArrayOfScalar<int> array(100);  // grows by 20
    // UINT32_MAX-20 needs UINT32_MAX-19 elements, and adding the step of 20 passes UINT32_MAX. A
    // rejected index leaves the count at 100.
    EXPECT_THROW(array[UINT32_MAX - 20], IInvalidParameter);
    EXPECT_THROW(array[UINT32_MAX], IInvalidParameter);
    EXPECT_EQ(array.numberOfElements(), 100u);
    kxArrayOfClass<int> classes(0);
    EXPECT_THROW(classes[UINT32_MAX], IInvalidParameter);
    if (sizeof(size_t) == 4) {
        // The storage size in bytes would not fit the address space.
        kxArrayOfScalar<int64_t> wide(0);
        // 0x20000001 elements of 8 bytes exceed 2^32 bytes.
        EXPECT_THROW(wide[0x20000000u], IInvalidParameter);
    }
}

}  // namespace
