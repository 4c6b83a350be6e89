// A set of boolean flags indexed by small numbers.  Every bit beyond the
// current end has the default bit's value: reading past the end answers the
// default, writing past the end grows the set and fills the new part with
// the default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class kxBitFlags {
public:
    static constexpr uint32_t _kBitsPerElement = 32;
    // The largest size, and the bound that bit numbers stay below.
    static constexpr uint32_t _kMaxNumberOfBits = 0x7FFFFFFF;
    static constexpr int32_t kNotFound = -1;

    explicit kxBitFlags(uint32_t theNumberOfBits = 0, bool theDefaultBit = false);

    uint32_t numberOfBits() const { return _numberOfBits; }
    uint32_t numberOfElements() const { return _numberOfElements; }
    bool defaultBit() const { return _defaultBit; }

    // Bit i, or the default bit beyond the end.
    bool operator[](uint32_t theBitNumber) const;
    // Grows the set so that bit i exists, then answers it.
    bool operator[](uint32_t theBitNumber);

    // The smallest bit number below the size whose bit equals theState, else
    // kNotFound.
    int32_t firstBitSet(bool theState) const;
    // Whether every word, the spare bits of the last one included, is all
    // ones (on) or all zeros (off).
    bool allBitsSet(bool theState) const;
    uint32_t numberOfBitsSet(bool theState) const;
    // The on bits among the first min(x, size) bits.
    int32_t numberOfBitsSetOn(int32_t x) const;

    kxBitFlags& setBit(uint32_t theBitNumber, bool theState = true);
    // Every word becomes theState, and so does the default bit.
    kxBitFlags& setAllBits(bool theState);
    kxBitFlags& andWith(const kxBitFlags& other);
    kxBitFlags& orWith(const kxBitFlags& other);

    // Equal when the defaults agree and so does every word, a missing word
    // counting as the default filled into a whole word; the sizes themselves
    // are not compared.
    bool operator==(const kxBitFlags& other) const;
    bool operator!=(const kxBitFlags& other) const { return !(*this == other); }
    // Words compared from word 0 as unsigned numbers, a missing word counting
    // as the default filled into a whole word; when all agree, a set with the
    // default off comes first.  A strict weak ordering whose equivalence is ==.
    bool operator<(const kxBitFlags& other) const;

    // Bits 0, 1, 2 ... as "0" and "1" in groups of 8, each group followed by
    // a blank, the spare bits of the last word included.
    std::string asString() const;
    // Size, word count, default, count of on bits and asString to the log.
    void dump() const;

private:
    static uint32_t fill(bool state) { return state ? 0xFFFFFFFFu : 0u; }
    static void checkBitNumber(uint32_t theBitNumber);
    void _expand(uint32_t theBitNumber);
    // Whether every word from theFirstWord on is the fill of theState.
    bool _allBitsSet(uint32_t theFirstWord, bool theState) const;
    void recount();

    uint32_t _numberOfBits = 0;
    uint32_t _numberOfElements = 0;
    std::vector<uint32_t> _bitFlags;
    bool _defaultBit = false;
    uint32_t _numberOfBitsSetOn = 0;
};
