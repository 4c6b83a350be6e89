/*
 * Holds the decimal and thousands separators, read once from the platform locale, with "." and ","
 * used when the platform reports none. The first read happens while the library loads, and reload
 * reads them again.
 */
#include "kxlocale.hpp"

#include "platform/locale.hpp"

namespace {

struct Separators {
    std::string decimal;
    std::string thousands;
};

Separators readSeparators() {
    const platform::LocaleSeparators& locale = platform::localeSeparators();
    return Separators{locale.decimalSeparator().value_or("."), locale.thousandsSeparator().value_or(",")};
}

Separators& separators() {
    // The function-local static is made on first use, and C++ makes that first initialisation
    // thread-safe.
    static Separators theSeparators = readSeparators();
    return theSeparators;
}

// The separators are read while the library loads.
[[maybe_unused]] const Separators& gLoadTimeSeparators = separators();

}  // namespace

std::string kxLocale::decimalSeparator() { return separators().decimal; }
std::string kxLocale::thousandsSeparator() { return separators().thousands; }
void kxLocale::reload() { separators() = readSeparators(); }
