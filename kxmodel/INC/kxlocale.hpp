// The user's decimal and thousands separators, read once when the library
// is loaded.
#pragma once

#include <string>

class kxLocale {
public:
    kxLocale() = delete;

    // The system's separators, "." and "," where the system has none.
    static std::string decimalSeparator();
    static std::string thousandsSeparator();

    // Test seam: reads the separators again through the (possibly replaced)
    // platform locale.
    static void reload();
};
