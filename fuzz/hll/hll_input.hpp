// The layout of a fuzz input: a level byte, four 16-bit little-endian sizes,
// then the symbol, type, line and public subsections (cut to what is there).
#pragma once

#include <cstdint>
#include <vector>

namespace hllfuzz {

struct Parts {
    unsigned level = 4;
    std::vector<uint8_t> part[4];
};

inline Parts split(const uint8_t* data, size_t size) {
    Parts p;
    if (size < 9) return p;
    p.level = data[0] % 8;  // 0 and 7: the other levels
    size_t at = 9;
    for (int i = 0; i < 4; ++i) {
        size_t n = data[1 + 2 * i] | (size_t{data[2 + 2 * i]} << 8);
        if (n > size - at) n = size - at;
        p.part[i].assign(data + at, data + at + n);
        at += n;
    }
    return p;
}

inline std::vector<uint8_t> join(unsigned level, const std::vector<uint8_t> (&part)[4]) {
    std::vector<uint8_t> out{static_cast<uint8_t>(level)};
    for (const auto& p : part) {
        out.push_back(static_cast<uint8_t>(p.size()));
        out.push_back(static_cast<uint8_t>(p.size() >> 8));
    }
    for (const auto& p : part) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace hllfuzz
