// Names in debug information are UTF-8 of unknown quality: every conversion
// must stay inside its text and agree between the string and C forms.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mirlib/cul_utf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);

    // One sequence at a time, with the exact count of bytes left.
    for (size_t at = 0; at < size;) {
        char16_t w = 0;
        unsigned left = size - at > 16 ? 16u : static_cast<unsigned>(size - at);
        std::vector<char> exact(input.begin() + static_cast<long>(at), input.begin() + static_cast<long>(at + left));
        int used = CUL_UTF::mbtowc(&w, exact.data(), left);
        if (used > static_cast<int>(left)) std::abort();
        if (used > 0) {
            // Over-long forms are refused, so a decoded character encodes
            // back to exactly its bytes.
            char back[8];
            int n = CUL_UTF::wctomb(back, w);
            if (n != used || std::memcmp(back, exact.data(), static_cast<size_t>(n)) != 0) std::abort();
        }
        at += used > 0 ? static_cast<size_t>(used) : 1;
    }

    std::string plain = input;
    int stringResult = CUL_UTF::UTF8_to_EA(plain, 0);
    std::string escaped = input;
    int escapedResult = CUL_UTF::UTF8_to_EA(escaped, 1);
    if (escapedResult == 2) std::abort();

    // The C form stops at the first NUL; compare on input without one.
    if (std::memchr(data, 0, size) == nullptr) {
        std::vector<char> text(input.begin(), input.end());
        text.push_back('\0');
        int cResult = CUL_UTF::UTF8_to_EA(text.data());
        if (cResult != stringResult || plain != text.data()) std::abort();
    }

    std::string wide = input;
    CUL_UTF::EA_to_UTF8(wide);
    std::string back = wide;
    if (CUL_UTF::UTF8_to_EA(back, 0) != 0 || back != input) std::abort();
    return 0;
}
