// Names made of a prefix and a number ("f12"), as tests make many of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

// Built by appending the number to the prefix.  (g++ 12 at -O3 takes the
// insert at the front of "f" + std::to_string(12) for a copy between
// overlapping bytes and warns.)
inline std::string numberedName(std::string_view prefix, uint64_t number) {
    std::string name(prefix);
    name += std::to_string(number);
    return name;
}

}  // namespace testsupport
