// Compile-time check of the catalogue: numbers are unique and fit the
// 16-bit ids of a Windows string table.
#include <cstddef>

namespace {
constexpr unsigned kNumbers[] = {
#define KXRES_MESSAGE(name, number, text) number,
#include "messages/catalogue.h"
#undef KXRES_MESSAGE
};

constexpr bool allUniqueAndSmall() {
    constexpr std::size_t n = sizeof kNumbers / sizeof kNumbers[0];
    for (std::size_t i = 0; i < n; ++i) {
        if (kNumbers[i] > 0xFFFF) return false;
        for (std::size_t j = i + 1; j < n; ++j)
            if (kNumbers[i] == kNumbers[j]) return false;
    }
    return true;
}
static_assert(allUniqueAndSmall(), "a message number is used twice or does not fit 16 bits");
}  // namespace
