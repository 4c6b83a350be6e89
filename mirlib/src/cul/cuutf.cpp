// UTF-8 conversions (FSS-UTF: sequences of one to six bytes).
#include <cstring>

#include "mirlib/cul_utf.hpp"

// Row k describes sequences of k + 1 bytes. A lead byte matches the row when, masked with cmask,
// it equals cval. shift is 6 bits per continuation byte, lmask bounds the value, and lval is the
// smallest value this length may carry, since a smaller value here is an over-long form. The
// all-zero row ends the loops.
const CUL_UTF::Row CUL_UTF::Tab[7] = {
    {0x80, 0x00, 0 * 6, 0x7F, 0},
    {0xE0, 0xC0, 1 * 6, 0x7FF, 0x80},
    {0xF0, 0xE0, 2 * 6, 0xFFFF, 0x800},
    {0xF8, 0xF0, 3 * 6, 0x1FFFFF, 0x10000},
    {0xFC, 0xF8, 4 * 6, 0x3FFFFFF, 0x200000},
    {0xFE, 0xFC, 5 * 6, 0x7FFFFFFF, 0x4000000},
    {0, 0, 0, 0, 0},
};

// Returns the bytes used, 1 to 6, and stores the value when out is not null. It returns -1 for a
// bad, cut-off or over-long sequence and 0 for a null s. Example C3 A9: row 0 fails, A9 gives
// value (0xC3 << 6) | 0x29 = 0x30E9, row 1 then matches, and masking with 0x7FF leaves 0xE9, which
// is not below 0x80, so the result is 2.
int CUL_UTF::mbtoucs(uint32_t* out, const char* s, unsigned n) {
    if (!s) return 0;
    if (n == 0) return -1;
    const auto* bytes = reinterpret_cast<const unsigned char*>(s);
    uint32_t c0 = bytes[0];
    // Up to 42 bits gather before the last row's mask applies.
    uint64_t value = c0;
    unsigned count = 0;
    // The lead byte's bits stay in value and shift up with each continuation byte; the matching
    // row's lmask removes them.
    for (const Row* row = Tab; row->cmask != 0; ++row) {
        ++count;
        if ((c0 & static_cast<uint32_t>(row->cmask)) == static_cast<uint32_t>(row->cval)) {
            value &= static_cast<uint64_t>(row->lmask);
            if (value < static_cast<uint64_t>(row->lval)) return -1;  // over-long form
            if (out) *out = static_cast<uint32_t>(value);
            return static_cast<int>(count);
        }
        if (count >= n) return -1;  // cut off
        uint32_t c = bytes[count];
        // A continuation byte must lie in 0x80..0xBF.
        if (c < 0x80 || c > 0xBF) return -1;
        value = (value << 6) | (c - 0x80);
    }
    return -1;
}

int CUL_UTF::mbtowc(char16_t* out, const char* s, unsigned n) {
    uint32_t value = 0;
    int result = mbtoucs(&value, s, n);
    if (result <= 0) return result;
    // A 16-bit character cannot hold the value: no silent truncation.
    if (value > 0xFFFF) return -1;
    if (out) *out = static_cast<char16_t>(value);
    return result;
}

// Encodes with the first row whose lmask holds w. For 0xE9, row 1 gives lead 0xC0 | (0xE9 >> 6) =
// 0xC3, then 0x80 | 0x29 = 0xA9, and the result is 2. No terminator is written, and s needs room
// for up to 3 bytes.
int CUL_UTF::wctomb(char* s, char16_t w) {
    if (!s) return 0;
    uint32_t value = w;
    for (int k = 0; Tab[k].cmask != 0; ++k) {
        if (value > static_cast<uint32_t>(Tab[k].lmask)) continue;
        int shift = Tab[k].shift;
        auto* bytes = reinterpret_cast<unsigned char*>(s);
        unsigned i = 0;
        bytes[i++] = static_cast<unsigned char>(Tab[k].cval | static_cast<int32_t>(value >> shift));
        while (shift > 0) {
            shift -= 6;
            bytes[i++] = static_cast<unsigned char>(0x80 | ((value >> shift) & 0x3F));
        }
        return k + 1;
    }
    return -1;
}

namespace {

// Bytes left for one sequence (a sequence never needs more than 7).
unsigned remaining(size_t read, size_t end) {
    size_t left = end - read;
    // Capping keeps the count within unsigned for very long strings.
    return left > 16 ? 16u : static_cast<unsigned>(left);
}

// Converts bytes [from, end) of text in place from UTF-8 to 8-bit
// characters; written = where the converted text ends.
int convertInPlace(char* text, size_t from, size_t end, size_t& written) {
    // Writing never passes reading, since each sequence of one or more bytes yields one byte, so
    // the text can be rewritten in place. Returns 1 at the first bad sequence and 2 at the first
    // value above 255, with written marking the end of what was converted.
    size_t read = from;
    written = from;
    while (read < end) {
        uint32_t value = 0;
        int used = CUL_UTF::mbtoucs(&value, text + read, remaining(read, end));
        if (used <= 0) return 1;
        if (value >= 256) return 2;
        text[written++] = static_cast<char>(value);
        read += static_cast<size_t>(used);
    }
    return 0;
}

// Bytes before the first one with the high bit set are ASCII, which is the same in both encodings,
// so conversion starts there.
size_t firstHighByte(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(text[i]) & 0x80) return i;
    }
    return length;
}

void appendEscape(std::string& out, uint32_t unit) {
    static const char digits[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
}

}  // namespace

int CUL_UTF::UTF8_to_EA(char* text) {
    if (!text) return 0;
    size_t length = std::strlen(text);
    size_t start = firstHighByte(text, length);
    if (start == length) return 0;
    size_t written = 0;
    int result = convertInPlace(text, start, length, written);
    // On failure the text ends where conversion stopped, dropping the faulty sequence and
    // everything after it.
    text[written] = '\0';
    return result;
}

int CUL_UTF::UTF8_to_EA(std::string& text, int escape) {
    size_t start = firstHighByte(text.data(), text.size());
    if (start == text.size()) return 0;
    std::string original;
    // The copy is kept only when escaping, for a second pass if a value above 255 is met.
    if (escape) original = text;
    size_t written = 0;
    int result = convertInPlace(text.data(), start, text.size(), written);
    text.resize(written);
    if (result != 2 || !escape) return result;

    std::string rebuilt(original, 0, start);
    size_t read = start;
    while (read < original.size()) {
        uint32_t value = 0;
        int used = mbtoucs(&value, original.data() + read, remaining(read, original.size()));
        if (used <= 0) {
            text = rebuilt;
            return 1;
        }
        if (value < 256) {
            rebuilt += static_cast<char>(value);
        } else if (value <= 0xFFFF) {
            appendEscape(rebuilt, value);
        } else if (value <= 0x10FFFF) {
            // Past the 16-bit range: the two surrogates of UTF-16, each as
            // its own escape.
            uint32_t v = value - 0x10000;
            appendEscape(rebuilt, 0xD800 | (v >> 10));
            appendEscape(rebuilt, 0xDC00 | (v & 0x3FF));
        } else {
            appendEscape(rebuilt, 0xFFFD);  // no Unicode character: the replacement character
        }
        read += static_cast<size_t>(used);
    }
    text = rebuilt;
    return 0;
}

// Each byte is taken as a code point 0..255, so bytes above 0x7F become two bytes (0xE9 becomes C3
// A9). The text therefore at most doubles, as reserved. Always returns 0.
int CUL_UTF::EA_to_UTF8(std::string& text) {
    if (firstHighByte(text.data(), text.size()) == text.size()) return 0;
    std::string encoded;
    encoded.reserve(text.size() * 2);
    for (char c : text) {
        char bytes[3];
        int count = wctomb(bytes, static_cast<char16_t>(static_cast<unsigned char>(c)));
        encoded.append(bytes, static_cast<size_t>(count));
    }
    text = encoded;
    return 0;
}
