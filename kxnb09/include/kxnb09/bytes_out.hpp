// Bytes as the debug-information writer builds them: a growing vector with
// little-endian values appended and patched in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.hpp"

namespace kxnb09 {

using Bytes = std::vector<uint8_t>;

inline void put8(Bytes& b, uint8_t v) { b.push_back(v); }
inline void put16(Bytes& b, uint16_t v) {
    b.resize(b.size() + 2);
    platform::bytes::storeU16(b.data() + b.size() - 2, v);
}
inline void put32(Bytes& b, uint32_t v) {
    b.resize(b.size() + 4);
    platform::bytes::storeU32(b.data() + b.size() - 4, v);
}
inline void putChars(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
// Patches a value written before (std::out_of_range past the end).
inline void patch16(Bytes& b, size_t offset, uint16_t v) { platform::bytes::storeU16(b, offset, v); }
inline void patch32(Bytes& b, size_t offset, uint32_t v) { platform::bytes::storeU32(b, offset, v); }
// NUL bytes up to a multiple of `multiple`.
inline void padTo(Bytes& b, size_t multiple) { b.resize((b.size() + multiple - 1) / multiple * multiple, 0); }

}  // namespace kxnb09
