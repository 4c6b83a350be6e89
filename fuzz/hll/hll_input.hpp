// The layout of a fuzz input: a mode byte, four 16-bit little-endian sizes,
// then the symbol, type, line and public subsections (cut to what is there).
// The mode byte: bits 0-2 the level (0 and 7: the other levels), bit 3 a
// demangler for the reader, bit 4 the symbol tree read before the
// procedures, bit 7 a subsection cut short by the end of the file (bits 5-6
// choose which).
#pragma once

#include <cstdint>
#include <vector>

namespace hllfuzz {

enum Mode : uint8_t { kDemangler = 0x08, kTreeFirst = 0x10, kCut = 0x80 };
inline uint8_t cut(unsigned part) { return static_cast<uint8_t>(kCut | (part & 3) << 5); }

struct Parts {
    unsigned level = 4;
    bool demangler = false;
    bool tree_first = false;
    int cut = -1;  // the part whose subsection runs past the end of the file
    std::vector<uint8_t> part[4];
};

inline Parts split(const uint8_t* data, size_t size) {
    Parts p;
    if (size < 9) return p;
    p.level = data[0] % 8;
    p.demangler = data[0] & kDemangler;
    p.tree_first = data[0] & kTreeFirst;
    if (data[0] & kCut) p.cut = (data[0] >> 5) & 3;
    size_t at = 9;
    for (int i = 0; i < 4; ++i) {
        size_t n = data[1 + 2 * i] | (size_t{data[2 + 2 * i]} << 8);
        if (n > size - at) n = size - at;
        p.part[i].assign(data + at, data + at + n);
        at += n;
    }
    return p;
}

// mode: the level and the mode bits.
inline std::vector<uint8_t> join(unsigned mode, const std::vector<uint8_t> (&part)[4]) {
    std::vector<uint8_t> out{static_cast<uint8_t>(mode)};
    for (const auto& p : part) {
        out.push_back(static_cast<uint8_t>(p.size()));
        out.push_back(static_cast<uint8_t>(p.size() >> 8));
    }
    for (const auto& p : part) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace hllfuzz
