// Bit vector of the pattern stage of the event filter.
#include "kxbitvec.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "kxmessage.hpp"
#include "platform/exception.hpp"

namespace {

// Set bits of every byte value.
struct ByteCounts {
    // Filled once, on the first call to bitsIn, by counting the set bits of each of the 256 byte
    // values; for example 0xB4 gives 4.
    uint8_t count[256];
    ByteCounts() {
        for (int v = 0; v < 256; ++v) {
            int n = 0;
            for (int b = v; b != 0; b >>= 1) n += b & 1;
            count[v] = static_cast<uint8_t>(n);
        }
    }
};

// Adds the table entries of the four bytes of a word, so 0x0000F00F gives 4 + 4 = 8.
uint32_t bitsIn(uint32_t word) {
    static const ByteCounts table;
    return table.count[word & 0xFF] + table.count[(word >> 8) & 0xFF] + table.count[(word >> 16) & 0xFF] +
           table.count[word >> 24];
}

// Bits from position `from` (0 = most significant) to the end of a word.
uint32_t fromBit(uint32_t from) { return 0xFFFFFFFFu >> from; }
// Bits from the start of a word to position `to`, included.
uint32_t toBit(uint32_t to) { return ~(to == 31 ? 0u : (0xFFFFFFFFu >> (to + 1))); }

}  // namespace

// Sizes are rounded up in 64-bit arithmetic so a count near the 32-bit limit cannot wrap: 33 bits
// give 5 bytes and 2 words. A zero count allocates no storage, and a failed allocation throws a
// recoverable exception.
kxBitVec::kxBitVec(uint32_t numBits) {
    nBits = numBits;
    nBytes = static_cast<uint32_t>((uint64_t{numBits} + 7) / 8);
    nDWords = static_cast<uint32_t>((uint64_t{nBytes} + 3) / 4);
    if (nDWords == 0) return;
    vector = new (std::nothrow) uint32_t[nDWords];
    if (vector == nullptr) {
        KX_THROW(IInvalidParameter(kxMessage(kMessageNoMemoryForBitVector).messageText(), kMessageNoMemoryForBitVector,
                                   IException::recoverable));
    }
    // All bits start cleared, including the padding past nBits in the last word.
    std::memset(vector, 0, sizeof(uint32_t) * nDWords);
}

kxBitVec::~kxBitVec() { delete[] vector; }

kxBitVec::kxBitVec(const kxBitVec& other) : kxBitVec(other.nBits) {
    if (nDWords != 0) std::memcpy(vector, other.vector, sizeof(uint32_t) * nDWords);
}

// A full copy is built first and then swapped in, so a failed allocation leaves this object
// unchanged; the old storage is freed with the temporary.
kxBitVec& kxBitVec::operator=(const kxBitVec& other) {
    if (this != &other) {
        kxBitVec copy(other);
        std::swap(vector, copy.vector);
        std::swap(nDWords, copy.nDWords);
        std::swap(nBytes, copy.nBytes);
        std::swap(nBits, copy.nBits);
    }
    return *this;
}

// Indices at or past nBits are ignored here, in BVreset and in BVbit, which reads them as 0.
void kxBitVec::BVset(uint32_t i) {
    if (i < nBits) vector[i / 32] |= mask(i);
}

void kxBitVec::BVreset(uint32_t i) {
    if (i < nBits) vector[i / 32] &= ~mask(i);
}

uint16_t kxBitVec::BVbit(uint32_t i) const { return (i < nBits && (vector[i / 32] & mask(i)) != 0) ? 1 : 0; }

int32_t kxBitVec::BVnext(uint32_t i) const { return BVnextNth(i, 0); }

// Returns the position of the k-th set bit at or after i (k = 0 for the first), or -1. Whole words
// are skipped by their bit counts, and only the word holding the answer is scanned bit by bit. For
// example, with bits 3, 40 and 41 set, BVnextNth(0, 1) drops word 0 and its one bit and returns
// 40.
int32_t kxBitVec::BVnextNth(uint32_t i, uint32_t k) const {
    uint32_t left = k;
    for (uint32_t w = i / 32; i < nBits && w < nDWords; ++w, i = w * 32) {
        // Only the first word is cut at i; later words start at bit 0 because i is reset to w *
        // 32.
        const uint32_t word = vector[w] & fromBit(i % 32);
        if (word == 0) continue;
        const uint32_t inWord = bitsIn(word);
        if (inWord <= left) {
            left -= inWord;
            continue;
        }
        for (uint32_t b = i % 32; b < 32; ++b) {
            if ((word & mask(b)) == 0) continue;
            const uint32_t bit = w * 32 + b;
            // A set padding bit past nBits ends the search.
            if (bit >= nBits) return -1;
            if (left == 0) return static_cast<int32_t>(bit);
            --left;
        }
    }
    return -1;
}

// An index of exactly nBits starts at the last bit; a larger index or an empty vector gives -1.
// Words are walked downward, and only the first is cut off after i.
int32_t kxBitVec::BVprev(uint32_t i) const {
    if (i >= nBits) {
        if (i > nBits || nBits == 0) return -1;
        i = nBits - 1;
    }
    for (int64_t w = i / 32; w >= 0; --w) {
        const uint32_t last = (static_cast<uint32_t>(w) == i / 32) ? i % 32 : 31;
        const uint32_t word = vector[w] & toBit(last);
        if (word == 0) continue;
        for (int32_t b = static_cast<int32_t>(last); b >= 0; --b) {
            if ((word & mask(static_cast<uint32_t>(b))) != 0) return static_cast<int32_t>(w * 32 + b);
        }
    }
    return -1;
}

// Counts the inclusive range a..b, with b clamped to the last bit and the two end words masked; a
// = 30, b = 33 reads bits 30-31 of word 0 and bits 0-1 of word 1.
uint32_t kxBitVec::BVcount(uint32_t a, uint32_t b) const {
    if (nBits == 0 || a > b || a >= nBits) return 0;
    b = std::min(b, nBits - 1);
    uint32_t n = 0;
    for (uint32_t w = a / 32; w <= b / 32; ++w) {
        uint32_t word = vector[w];
        if (w == a / 32) word &= fromBit(a % 32);
        if (w == b / 32) word &= toBit(b % 32);
        n += bitsIn(word);
    }
    return n;
}

// Sets or clears the inclusive range a..b, using the same clamping and end-word masks as BVcount.
void kxBitVec::fill(uint32_t a, uint32_t b, bool on) {
    if (nBits == 0 || a > b || a >= nBits) return;
    b = std::min(b, nBits - 1);
    for (uint32_t w = a / 32; w <= b / 32; ++w) {
        uint32_t m = 0xFFFFFFFFu;
        if (w == a / 32) m &= fromBit(a % 32);
        if (w == b / 32) m &= toBit(b % 32);
        vector[w] = on ? (vector[w] | m) : (vector[w] & ~m);
    }
}

void kxBitVec::BVsetN(uint32_t a, uint32_t b) { fill(a, b, true); }
void kxBitVec::BVresetN(uint32_t a, uint32_t b) { fill(a, b, false); }
