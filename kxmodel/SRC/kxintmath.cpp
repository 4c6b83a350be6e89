#include "kxintmath.hpp"

#include <charconv>

std::string kxIntegerMath::asHexString(uint32_t value, bool prependHexFlag) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = prependHexFlag ? "0x" : "";
    for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
    return text;
}

std::string kxIntegerMath::asHexString(const void* pointer, bool prependHexFlag) {
    // Addresses of the model are 32-bit; a wider host pointer shows its low word.
    return asHexString(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)), prependHexFlag);
}

std::string kxIntegerMath::asDecimalString(int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string kxIntegerMath::asDecimalString(uint64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}
