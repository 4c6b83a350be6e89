// kxBitVec: a fixed-size vector of bits, most significant bit of each
// 32-bit word first (bit i is word i / 32, mask 0x80000000 >> i % 32).
// Indices at or beyond the size change nothing and read as off; searches
// answer -1 when they find nothing.
#pragma once

#include <cstdint>

class kxBitVec {
public:
    // All bits off.  A failed allocation raises IInvalidParameter (message
    // 32902).
    explicit kxBitVec(uint32_t numBits);
    ~kxBitVec();
    kxBitVec(const kxBitVec& other);
    kxBitVec& operator=(const kxBitVec& other);

    void BVset(uint32_t i);
    void BVreset(uint32_t i);
    uint16_t BVbit(uint32_t i) const;
    // The smallest set bit at or after i.
    int32_t BVnext(uint32_t i) const;
    // The largest set bit at or before i (i beyond the size: -1).
    int32_t BVprev(uint32_t i) const;
    // The (k + 1)-th set bit at or after i.
    int32_t BVnextNth(uint32_t i, uint32_t k) const;
    // Set bits among a ... b, both included (clipped to the size).
    uint32_t BVcount(uint32_t a, uint32_t b) const;
    // Bits a ... b, both included, on or off (clipped to the size).
    void BVsetN(uint32_t a, uint32_t b);
    void BVresetN(uint32_t a, uint32_t b);
    uint32_t getNBits() const { return nBits; }

private:
    static uint32_t mask(uint32_t i) { return 0x80000000u >> (i % 32); }
    void fill(uint32_t a, uint32_t b, bool on);

    uint32_t* vector = nullptr;
    uint32_t nDWords = 0;
    uint32_t nBytes = 0;
    uint32_t nBits = 0;
};
