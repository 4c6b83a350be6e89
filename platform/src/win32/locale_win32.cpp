// The user's number separators on Windows.
#include <windows.h>

#include "platform/locale.hpp"

namespace platform {
namespace {

std::optional<std::string> localeItem(LCTYPE item) {
    char buffer[8] = {0};
    int length = GetLocaleInfoA(GetUserDefaultLCID(), item, buffer, sizeof buffer);
    if (length <= 0) return std::nullopt;
    buffer[sizeof buffer - 1] = '\0';
    std::string text(buffer);
    if (text.empty()) return std::nullopt;
    return text;
}

class UserLocale : public LocaleSeparators {
public:
    std::optional<std::string> decimalSeparator() const override { return localeItem(LOCALE_SDECIMAL); }
    std::optional<std::string> thousandsSeparator() const override { return localeItem(LOCALE_STHOUSAND); }
};

}  // namespace

LocaleSeparators& realLocaleSeparators() {
    static UserLocale l;
    return l;
}

}  // namespace platform
