// The input of the CodeView fuzz target: a version byte, then five parts,
// each a 2-byte little-endian length and its bytes: a unit's symbols, its
// source module, the global publics, the global symbols and the global
// types.  Missing parts are empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cv5fuzz {

using Part = std::vector<uint8_t>;

struct Input {
    bool v11 = false;
    Part symbols, sourceModule, publics, globalSymbols, types;
};

inline Input split(const uint8_t* data, size_t size) {
    Input in;
    size_t at = 0;
    if (size > 0) in.v11 = data[at++] & 1;
    for (Part* p : {&in.symbols, &in.sourceModule, &in.publics, &in.globalSymbols, &in.types}) {
        if (size - at < 2) break;
        size_t n = data[at] | (data[at + 1] << 8);
        at += 2;
        if (n > size - at) n = size - at;
        p->assign(data + at, data + at + n);
        at += n;
    }
    return in;
}

inline std::vector<uint8_t> join(const Input& in) {
    std::vector<uint8_t> out{static_cast<uint8_t>(in.v11 ? 1 : 0)};
    for (const Part* p : {&in.symbols, &in.sourceModule, &in.publics, &in.globalSymbols, &in.types}) {
        size_t n = p->size() < 0xFFFF ? p->size() : 0xFFFF;
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.insert(out.end(), p->begin(), p->begin() + static_cast<std::ptrdiff_t>(n));
    }
    return out;
}

}  // namespace cv5fuzz
