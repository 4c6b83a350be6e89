/*
 * Keeps a growable set of bits in 32-bit words, with a default bit that every bit beyond the
 * stored ones reads as. Writing past the end, or reading there through the non-const operator[],
 * grows the set by whole words filled with the default. _numberOfBitsSetOn counts the ones among
 * the stored bits, so numberOfBitsSet needs no scan. andWith and orWith first grow this set to the
 * other's size and then recount, while equality and ordering treat each set as continuing with its
 * default past its words.
 */
#include "kxbitflg.hpp"

#include <bit>

#include "kxdebug.hpp"
#include "kxintmath.hpp"
#include "platform/exception.hpp"

namespace {
uint32_t popcount(uint32_t word) { return static_cast<uint32_t>(std::popcount(word)); }
}  // namespace

// The count covers only theNumberOfBits bits. When the default is 1 the spare bits of the last
// word are filled as well, but they are not counted until _expand makes them ordinary.
kxBitFlags::kxBitFlags(uint32_t theNumberOfBits, bool theDefaultBit) : _defaultBit(theDefaultBit) {
    if (theNumberOfBits > _kMaxNumberOfBits)
        KX_THROW(
            IInvalidParameter(IException::assertionText("theNumberOfBits >= 0 && theNumberOfBits <= _kMaxNumberOfBits"),
                              0, IException::recoverable));
    _numberOfBits = theNumberOfBits;
    _numberOfElements = (theNumberOfBits + _kBitsPerElement - 1) / _kBitsPerElement;
    _bitFlags.assign(_numberOfElements, fill(theDefaultBit));
    _numberOfBitsSetOn = theDefaultBit ? theNumberOfBits : 0;
}

void kxBitFlags::checkBitNumber(uint32_t theBitNumber) { KX_ASSERT_PARAMETER(theBitNumber < _kMaxNumberOfBits); }

// Bits at or past _numberOfBits read as the default without growing the set.
bool kxBitFlags::operator[](uint32_t theBitNumber) const {
    checkBitNumber(theBitNumber);
    if (theBitNumber >= _numberOfBits) return _defaultBit;
    return (_bitFlags[theBitNumber / _kBitsPerElement] >> (theBitNumber % _kBitsPerElement)) & 1u;
}

// Grows the set to the bit first, so merely reading a far bit makes it stored.
bool kxBitFlags::operator[](uint32_t theBitNumber) {
    checkBitNumber(theBitNumber);
    _expand(theBitNumber);
    return static_cast<const kxBitFlags&>(*this)[theBitNumber];
}

// Grows to whole words and counts the ones that become ordinary. 40 bits with default 1 hold 40
// counted ones; asking for bit 70 gives 3 words, adding the 24 spare ones of word 1 and 32 for
// word 2, so 96 bits hold 96 ones.
void kxBitFlags::_expand(uint32_t theBitNumber) {
    if (theBitNumber < _numberOfBits) return;
    const uint32_t newElements = theBitNumber / _kBitsPerElement + 1;
    // The spare bits of the old last word become ordinary bits.
    uint32_t added = 0;
    if (_numberOfBits % _kBitsPerElement != 0) {
        const uint32_t spareMask = ~0u << (_numberOfBits % _kBitsPerElement);
        added += popcount(_bitFlags[_numberOfElements - 1] & spareMask);
    }
    if (_defaultBit) added += (newElements - _numberOfElements) * _kBitsPerElement;
    _bitFlags.resize(newElements, fill(_defaultBit));
    _numberOfElements = newElements;
    _numberOfBits = newElements * _kBitsPerElement;
    _numberOfBitsSetOn += added;
}

// Scans only the stored bits, so kNotFound comes back even when the default equals theState.
int32_t kxBitFlags::firstBitSet(bool theState) const {
    for (uint32_t i = 0; i < _numberOfBits; ++i)
        if ((*this)[i] == theState) return static_cast<int32_t>(i);
    return kNotFound;
}

// Compares whole words from theFirstWord on, including the spare bits of the last word.
bool kxBitFlags::_allBitsSet(uint32_t theFirstWord, bool theState) const {
    for (uint32_t i = theFirstWord; i < _numberOfElements; ++i)
        if (_bitFlags[i] != fill(theState)) return false;
    return true;
}

bool kxBitFlags::allBitsSet(bool theState) const { return _allBitsSet(0, theState); }

uint32_t kxBitFlags::numberOfBitsSet(bool theState) const {
    return theState ? _numberOfBitsSetOn : _numberOfBits - _numberOfBitsSetOn;
}

// Counts ones among the first x bits, but only over stored ones; an x of 0 or less gives 0.
int32_t kxBitFlags::numberOfBitsSetOn(int32_t x) const {
    if (x <= 0) return 0;
    const uint32_t limit = static_cast<uint32_t>(x) < _numberOfBits ? static_cast<uint32_t>(x) : _numberOfBits;
    int32_t count = 0;
    for (uint32_t i = 0; i < limit; ++i)
        if ((*this)[i]) ++count;
    return count;
}

// The count changes only when the bit really flips, so setting a bit to its present state leaves
// it exact.
kxBitFlags& kxBitFlags::setBit(uint32_t theBitNumber, bool theState) {
    checkBitNumber(theBitNumber);
    _expand(theBitNumber);
    uint32_t& word = _bitFlags[theBitNumber / _kBitsPerElement];
    const uint32_t mask = 1u << (theBitNumber % _kBitsPerElement);
    if (((word & mask) != 0) != theState) {
        word ^= mask;
        if (theState)
            ++_numberOfBitsSetOn;
        else
            --_numberOfBitsSetOn;
    }
    return *this;
}

// Also changes the default, so bits beyond the stored ones read the new state too.
kxBitFlags& kxBitFlags::setAllBits(bool theState) {
    for (uint32_t& word : _bitFlags) word = fill(theState);
    _defaultBit = theState;
    _numberOfBitsSetOn = theState ? _numberOfBits : 0;
    return *this;
}

// Counts only bits below _numberOfBits, masking the last word's spare bits, which andWith and
// orWith may have changed.
void kxBitFlags::recount() {
    uint32_t count = 0;
    const uint32_t wholeWords = _numberOfBits / _kBitsPerElement;
    for (uint32_t i = 0; i < wholeWords; ++i) count += popcount(_bitFlags[i]);
    if (_numberOfBits % _kBitsPerElement != 0)
        count += popcount(_bitFlags[wholeWords] & ~(~0u << (_numberOfBits % _kBitsPerElement)));
    _numberOfBitsSetOn = count;
}

// Where the other set has no words, its bits read as its default: with default 0 this set's
// further words become 0, and with default 1 they stay as they are.
kxBitFlags& kxBitFlags::andWith(const kxBitFlags& other) {
    if (other._numberOfBits > 0) _expand(other._numberOfBits - 1);
    const uint32_t common = _numberOfElements < other._numberOfElements ? _numberOfElements : other._numberOfElements;
    for (uint32_t i = 0; i < common; ++i) _bitFlags[i] &= other._bitFlags[i];
    if (!other._defaultBit)
        for (uint32_t i = common; i < _numberOfElements; ++i) _bitFlags[i] = 0;
    _defaultBit = _defaultBit && other._defaultBit;
    recount();
    return *this;
}

kxBitFlags& kxBitFlags::orWith(const kxBitFlags& other) {
    if (other._numberOfBits > 0) _expand(other._numberOfBits - 1);
    const uint32_t common = _numberOfElements < other._numberOfElements ? _numberOfElements : other._numberOfElements;
    for (uint32_t i = 0; i < common; ++i) _bitFlags[i] |= other._bitFlags[i];
    if (other._defaultBit)
        for (uint32_t i = common; i < _numberOfElements; ++i) _bitFlags[i] = 0xFFFFFFFFu;
    _defaultBit = _defaultBit || other._defaultBit;
    recount();
    return *this;
}

// Words past the shorter set must all equal the shorter set's default fill.
bool kxBitFlags::operator==(const kxBitFlags& other) const {
    if (_defaultBit != other._defaultBit) return false;
    const bool thisIsShorter = _numberOfElements < other._numberOfElements;
    const uint32_t common = thisIsShorter ? _numberOfElements : other._numberOfElements;
    for (uint32_t i = 0; i < common; ++i)
        if (_bitFlags[i] != other._bitFlags[i]) return false;
    if (_numberOfElements == other._numberOfElements) return true;
    const kxBitFlags& longer = thisIsShorter ? other : *this;
    const kxBitFlags& shorter = thisIsShorter ? *this : other;
    return longer._allBitsSet(common, shorter._defaultBit);
}

// Compares word by word from word 0 as unsigned numbers, reads missing words as the set's default
// fill, and finally orders default 0 before default 1. For example, {5, default 0} against {5, 2,
// default 0}: this set's word 1 reads as 0, below 2, so this set is less.
bool kxBitFlags::operator<(const kxBitFlags& other) const {
    const uint32_t common = _numberOfElements < other._numberOfElements ? _numberOfElements : other._numberOfElements;
    for (uint32_t i = 0; i < common; ++i)
        if (_bitFlags[i] != other._bitFlags[i]) return _bitFlags[i] < other._bitFlags[i];
    if (_numberOfElements < other._numberOfElements) {
        // This set's further words are its default fill.
        if (!_defaultBit && !other._allBitsSet(common, false)) return true;
        if (_defaultBit && !other._allBitsSet(common, true)) return false;
    } else if (_numberOfElements > other._numberOfElements) {
        if (other._defaultBit && !_allBitsSet(common, true)) return true;
        if (!other._defaultBit && !_allBitsSet(common, false)) return false;
    }
    // Equal over every stored word: beyond them each set repeats its default.
    return !_defaultBit && other._defaultBit;
}

// Writes each word as four groups of eight characters, lowest bit first, each group followed by a
// space, with the last word's spare bits included.
std::string kxBitFlags::asString() const {
    std::string text;
    text.reserve(static_cast<size_t>(_numberOfElements) * 36);
    for (uint32_t word : _bitFlags) {
        for (uint32_t byte = 0; byte < 4; ++byte) {
            for (uint32_t bit = 0; bit < 8; ++bit) text += ((word >> (byte * 8 + bit)) & 1u) ? '1' : '0';
            text += ' ';
        }
    }
    return text;
}

void kxBitFlags::dump() const {
    kxDebug::write("Number of bits: " + kxIntegerMath::asDecimalString(_numberOfBits) + "\n");
    kxDebug::write("Number of elements: " + kxIntegerMath::asDecimalString(_numberOfElements) + "\n");
    kxDebug::write(std::string("Default bit: ") + (_defaultBit ? "1" : "0") + "\n");
    kxDebug::write("Number of bits set on: " + kxIntegerMath::asDecimalString(_numberOfBitsSetOn) + "\n");
    kxDebug::write("Bit vector:\n");
    kxDebug::write(asString() + "\n");
}
