// UTF-8 (the FSS-UTF form: one to six bytes, 31-bit values) to and from
// 16-bit characters and 8-bit text.
#pragma once

#include <cstdint>
#include <string>

class CUL_UTF {
public:
    // One row per sequence length k = 1 to 6, then a row of zeros.
    struct Row {
        int32_t cmask;  // the bits of the first byte that mark the length
        int32_t cval;   // their value for this length
        int32_t shift;  // 6 x (k - 1)
        int32_t lmask;  // the largest value of this length
        int32_t lval;   // the smallest value that needs this length
    };
    static const Row Tab[7];

    // Decodes one sequence of at most n bytes: its byte count, 0 when s is
    // null, -1 on an invalid, cut-off or over-long sequence and for a value
    // that does not fit 16 bits.
    static int mbtowc(char16_t* out, const char* s, unsigned n);
    // The full value of one sequence (up to 31 bits); results as mbtowc.
    static int mbtoucs(uint32_t* out, const char* s, unsigned n);
    // Encodes one character: its byte count, 0 when s is null.
    static int wctomb(char* s, char16_t w);

    // Converts UTF-8 to 8-bit characters in place: 0 done (or nothing to
    // do), 1 an invalid sequence, 2 a character of 256 or above.  On 1 or 2
    // the text ends after the characters converted before the failure.
    static int UTF8_to_EA(char* text);
    // The same on a string.  With escape set and a character of 256 or above,
    // the string is rebuilt from its original text with each such character
    // written as "\u" and four upper-case hexadecimal digits (values past
    // FFFF as their two UTF-16 surrogates); the result is then 0, or 1 when
    // an invalid sequence follows.
    static int UTF8_to_EA(std::string& text, int escape);
    // When some character has its top bit set, every character becomes its
    // UTF-8 sequence.  Returns 0.
    static int EA_to_UTF8(std::string& text);
};
