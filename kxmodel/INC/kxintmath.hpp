// Integer formatting of the foundation.
#pragma once

#include <cstdint>
#include <string>

class kxIntegerMath {
public:
    // "0x" (when prependHexFlag) and exactly eight upper-case hexadecimal
    // digits.
    static std::string asHexString(uint32_t value, bool prependHexFlag);
    static std::string asHexString(const void* pointer, bool prependHexFlag);
    // Decimal digits, independent of any locale.
    static std::string asDecimalString(int64_t value);
    static std::string asDecimalString(uint64_t value);
    static std::string asDecimalString(int32_t value) { return asDecimalString(static_cast<int64_t>(value)); }
    static std::string asDecimalString(uint32_t value) { return asDecimalString(static_cast<uint64_t>(value)); }
};
