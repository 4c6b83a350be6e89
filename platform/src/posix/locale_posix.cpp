// The user's number separators on POSIX systems: localeconv of the locale
// that the environment names, read through a thread-local locale so that
// the process's own locale stays as it is.
#include <locale.h>

#include "platform/locale.hpp"

namespace platform {
namespace {

struct Separators {
    std::optional<std::string> decimal;
    std::optional<std::string> thousands;
};

std::optional<std::string> nonEmpty(const char* text) {
    if (!text || !*text) return std::nullopt;
    return std::string(text);
}

Separators readSeparators() {
    Separators result;
    locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
    locale_t previous = static_cast<locale_t>(0);
    if (user) previous = uselocale(user);
    if (const lconv* conv = localeconv()) {
        result.decimal = nonEmpty(conv->decimal_point);
        result.thousands = nonEmpty(conv->thousands_sep);
    }
    if (user) {
        uselocale(previous);
        freelocale(user);
    }
    return result;
}

class EnvironmentLocale : public LocaleSeparators {
public:
    std::optional<std::string> decimalSeparator() const override { return readSeparators().decimal; }
    std::optional<std::string> thousandsSeparator() const override { return readSeparators().thousands; }
};

}  // namespace

LocaleSeparators& realLocaleSeparators() {
    static EnvironmentLocale l;
    return l;
}

}  // namespace platform
