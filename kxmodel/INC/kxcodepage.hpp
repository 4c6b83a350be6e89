// The traced programs' names are bytes of Windows-1252, the ANSI code page
// of the programs; readers that write them into UTF-8 documents convert each
// byte with these.  Header-only, so that programs that link no DLL of the
// project (the XML converter) can take it too.
#pragma once

#include <cstdint>
#include <string>

namespace kxCodePage {

// The character of a Windows-1252 byte: bytes below 0x80 and from 0xA0 are
// themselves (ASCII, Latin-1), 0x80-0x9F the code page's characters; the
// five bytes it leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their
// value as C1 controls, so that every byte has a character.
inline uint32_t codePointOf(uint8_t byte) {
    static constexpr uint16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte;
}

// Appends a character of the Basic Multilingual Plane as UTF-8.
inline void appendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

}  // namespace kxCodePage
