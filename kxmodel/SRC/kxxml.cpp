/*
 * Escapes raw bytes for XML text. Markup characters and carriage returns become references, as do
 * tabs and newlines outside character data. Other control bytes become U+FFFD. Every remaining
 * byte goes through the code page and is written as UTF-8.
 */
#include "kxxml.hpp"

#include <cstdint>

#include "kxcodepage.hpp"

std::string kxXmlText::escaped(std::string_view bytes, TPlace place) {
    std::string text;
    text.reserve(bytes.size() + 8);
    for (char ch : bytes) {
        const auto b = static_cast<uint8_t>(ch);
        switch (b) {
            case '&': text += "&amp;"; continue;
            case '<': text += "&lt;"; continue;
            case '>': text += "&gt;"; continue;
            case '"': text += "&quot;"; continue;
            case '\'': text += "&apos;"; continue;
            case '\r': text += "&#13;"; continue;
            case '\t':
            case '\n':
                // In character data the break reaches the code-page append below, so a tab or
                // newline is kept as itself.
                if (place == kCharacterData) break;
                text += b == '\t' ? "&#9;" : "&#10;";
                continue;
            default:
                if (b < 0x20) {
                    kxCodePage::appendUtf8(text, 0xFFFD);
                    continue;
                }
                break;
        }
        kxCodePage::appendUtf8(text, kxCodePage::codePointOf(b));
    }
    return text;
}
