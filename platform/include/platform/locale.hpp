// The user's number separators.
#pragma once

#include <optional>
#include <string>

namespace platform {

class LocaleSeparators {
public:
    virtual ~LocaleSeparators() = default;
    // The user's decimal and thousands separators; nothing when the system
    // does not say (the callers then use "." and ",").
    virtual std::optional<std::string> decimalSeparator() const = 0;
    virtual std::optional<std::string> thousandsSeparator() const = 0;
};

// GetLocaleInfoA of the user's default locale on Windows; elsewhere
// localeconv of the locale that the environment (LANG, LC_*) names, read
// without changing the process's own locale.  An empty separator counts as
// none.
LocaleSeparators& localeSeparators();
LocaleSeparators* setLocaleSeparators(LocaleSeparators* replacement);

}  // namespace platform
