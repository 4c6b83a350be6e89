#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mirlib/cul_location.hpp"
#include "mirlib/cul_parser.hpp"
#include "mirlib/cul_product.hpp"
#include "mirlib/cul_utf.hpp"

namespace {

// Builds a string from raw byte values so that non-ASCII sequences can be written out byte by
// byte.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

TEST(Utf, TableRows) {
    for (int k = 1; k <= 6; ++k) {
        // Row k-1 describes a k-byte sequence. lmask is the largest value that fits, for example
        // 0x7FF for k = 2, and lval is the smallest value that needs k bytes, so anything smaller
        // is over-long. cval is the lead-byte pattern with its top k bits set, 0xC0 for k = 2, and
        // cmask adds the bit that follows, 0xE0.
        const auto& row = CUL_UTF::Tab[k - 1];
        EXPECT_EQ(row.shift, 6 * (k - 1));
        if (k > 1) {
            EXPECT_EQ(row.lmask, static_cast<int32_t>((1ull << (5 * k + 1)) - 1)) << k;
            EXPECT_EQ(row.lval, CUL_UTF::Tab[k - 2].lmask + 1) << k;
            EXPECT_EQ(row.cmask, (0xFF << (7 - k)) & 0xFF) << k;
            EXPECT_EQ(row.cval, (0xFF << (8 - k)) & 0xFF) << k;
        }
    }
    // A zero cmask in the seventh row ends the table.
    EXPECT_EQ(CUL_UTF::Tab[6].cmask, 0);
}

TEST(Utf, DecodeOneSequence) {
    struct Case {
        std::string in;
        unsigned n;
        int result;
        uint32_t value;
    } cases[] = {
        {"A", 1, 1, 0x41},
        {bytes({0xC3, 0xA9}), 2, 2, 0xE9},
        {bytes({0xC0, 0x80}), 2, -1, 0},        // over-long NUL
        {bytes({0xE0, 0x80, 0x80}), 3, -1, 0},  // over-long
        {bytes({0xC3}), 1, -1, 0},              // cut off
        {bytes({0xC3, 0xA9}), 0, -1, 0},
        {bytes({0xC3, 0x41}), 2, -1, 0},  // no continuation byte
        {bytes({0xA9}), 1, -1, 0},        // continuation byte first
        {bytes({0xE2, 0x98, 0xBA}), 3, 3, 0x263A},
        {bytes({0xEF, 0xBF, 0xBF}), 3, 3, 0xFFFF},
        {bytes({0xF0, 0x90, 0x81, 0x81}), 4, 4, 0x10041},
        {bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}), 6, 6, 0x7FFFFFFF},
        {bytes({0xFE, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}), 7, -1, 0},
        {bytes({0xFF}), 1, -1, 0},
    };
    for (const auto& c : cases) {
        uint32_t value = 0;
        // mbtoucs decodes into 32 bits and returns the number of bytes used.
        EXPECT_EQ(CUL_UTF::mbtoucs(&value, c.in.data(), c.n), c.result) << c.in;
        if (c.result > 0) {
            EXPECT_EQ(value, c.value) << c.in;
        }
        char16_t w = 0;
        // mbtowc accepts the same input but refuses any value above 0xFFFF instead of cutting it
        // to 16 bits.
        int narrow = CUL_UTF::mbtowc(&w, c.in.data(), c.n);
        if (c.result > 0 && c.value <= 0xFFFF) {
            EXPECT_EQ(narrow, c.result);
            EXPECT_EQ(w, c.value);
        } else {
            EXPECT_EQ(narrow, -1) << c.in;  // never a truncated character
        }
    }
    // Null pointers give 0, not -1.
    EXPECT_EQ(CUL_UTF::mbtowc(nullptr, nullptr, 3), 0);
}

TEST(Utf, EncodeAndRoundTripEvery16BitCharacter) {
    char buffer[8];
    EXPECT_EQ(CUL_UTF::wctomb(buffer, 0x7F), 1);
    EXPECT_EQ(CUL_UTF::wctomb(buffer, 0x80), 2);
    EXPECT_EQ(std::string(buffer, 2), bytes({0xC2, 0x80}));
    EXPECT_EQ(CUL_UTF::wctomb(buffer, 0x800), 3);
    EXPECT_EQ(std::string(buffer, 3), bytes({0xE0, 0xA0, 0x80}));
    // With no buffer, wctomb writes nothing and returns 0.
    EXPECT_EQ(CUL_UTF::wctomb(nullptr, 0x41), 0);
    // Every 16-bit value, surrogates included, must encode in 1 to 3 bytes and decode back.
    // Offering one byte fewer must fail.
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        int n = CUL_UTF::wctomb(buffer, static_cast<char16_t>(c));
        ASSERT_EQ(n, c < 0x80 ? 1 : c < 0x800 ? 2 : 3) << c;
        char16_t back = 0;
        ASSERT_EQ(CUL_UTF::mbtowc(&back, buffer, static_cast<unsigned>(n)), n) << c;
        ASSERT_EQ(back, c);
        ASSERT_EQ(CUL_UTF::mbtowc(&back, buffer, static_cast<unsigned>(n - 1)), -1) << c;
    }
}

TEST(Utf, Utf8ToEightBit) {
    struct Case {
        std::string in;
        int result;
        std::string out;
    } cases[] = {
        {"plain text", 0, "plain text"},
        {"", 0, ""},
        {"caf" + bytes({0xC3, 0xA9}) + "!", 0, "caf" + bytes({0xE9}) + "!"},
        {"x" + bytes({0xC4, 0x80}) + "y", 2, "x"},
        {"ok" + bytes({0xC3, 0xA9, 0xC3}), 1, "ok" + bytes({0xE9})},
        {"A" + bytes({0xF0, 0x90, 0x81, 0x81}), 2, "A"},  // U+10041 is not 'A'
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(CUL_UTF::UTF8_to_EA(s, 0), c.result) << c.in;
        EXPECT_EQ(s, c.out) << c.in;
        std::vector<char> text(c.in.begin(), c.in.end());
        text.push_back('\0');
        // The char* overload must give the same result and text as the std::string one.
        EXPECT_EQ(CUL_UTF::UTF8_to_EA(text.data()), c.result) << c.in;
        EXPECT_EQ(std::string(text.data()), c.out) << c.in;
    }
}

TEST(Utf, EscapesForWideCharacters) {
    struct Case {
        std::string in;
        int result;
        std::string out;
    } cases[] = {
        {"a" + bytes({0xE2, 0x98, 0xBA}) + "b", 0, "a\\u263Ab"},
        {bytes({0xC3, 0xA9, 0xC4, 0x80}), 0, bytes({0xE9}) + "\\u0100"},
        {bytes({0xF0, 0x90, 0x81, 0x81}), 0, "\\uD800\\uDC41"},
        {bytes({0xC4, 0x80, 0xC3}) + "z", 1, "\\u0100"},
        {"x" + bytes({0xC3, 0xA9}), 0, "x" + bytes({0xE9})},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(CUL_UTF::UTF8_to_EA(s, 1), c.result) << c.in;
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(Utf, EightBitToUtf8) {
    std::string s = "caf" + bytes({0xE9});
    EXPECT_EQ(CUL_UTF::EA_to_UTF8(s), 0);
    EXPECT_EQ(s, "caf" + bytes({0xC3, 0xA9}));
    std::string ascii = "plain";
    EXPECT_EQ(CUL_UTF::EA_to_UTF8(ascii), 0);
    EXPECT_EQ(ascii, "plain");
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    std::string converted = all;
    CUL_UTF::EA_to_UTF8(converted);
    // Bytes 1 to 127 stay one byte each and bytes 128 to 255 become two bytes each: 127 + 256 =
    // 383.
    EXPECT_EQ(converted.size(), 127u + 2 * 128u);
    EXPECT_EQ(CUL_UTF::UTF8_to_EA(converted, 0), 0);
    EXPECT_EQ(converted, all);
}

TEST(Locations, EqualityAndFormats) {
    CUL_Relocatable_Location a("KERNEL32.DLL", 1, Unsigned_Bits(0x10u));
    CUL_Relocatable_Location b("kernel32.dll", 1, Unsigned_Bits(0x10u));
    // Module names compare case-sensitively.
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    CUL_Relocatable_Location c(a);
    EXPECT_TRUE(c == a);
    c = CUL_Relocatable_Location("KERNEL32.DLL", 2, Unsigned_Bits(0x10u));
    EXPECT_FALSE(c == a);
    c = a;
    c = c;
    EXPECT_TRUE(c == a);
    // An offset built from an unsigned short does not equal one built from an unsigned of the same
    // value, so the width is part of the identity.
    EXPECT_FALSE(a == CUL_Relocatable_Location("KERNEL32.DLL", 1, Unsigned_Bits(static_cast<unsigned short>(0x10))));
    EXPECT_EQ(a.module_name(), "KERNEL32.DLL");
    EXPECT_EQ(a.section_id(), 1u);
    EXPECT_EQ(static_cast<unsigned>(a.section_offset()), 0x10u);

    CUL_Relocatable_Range r1(a, Unsigned_Bits(8u));
    CUL_Relocatable_Range r2("KERNEL32.DLL", 1, Unsigned_Bits(0x10u), Unsigned_Bits(8u));
    EXPECT_TRUE(r1 == r2);
    EXPECT_FALSE(r1 == CUL_Relocatable_Range(a, Unsigned_Bits(9u)));
    EXPECT_EQ(r2.section_id(), 1u);
    EXPECT_EQ(r2.module_name(), "KERNEL32.DLL");
    EXPECT_EQ(static_cast<unsigned>(r2.begin_offset()), 0x10u);
    EXPECT_EQ(static_cast<unsigned>(r2.size()), 8u);

    CUL_Segmented_Location s(Unsigned_Bits(static_cast<unsigned short>(27)), Unsigned_Bits(26u));
    std::string out = "junk";
    // Each part prints in hex, padded to its width: 16 bits give 4 digits (27 is 001B) and 32 bits
    // give 8 digits (26 is 0000001A). The result keeps none of the junk first placed in out.
    EXPECT_EQ(s.format(out), "001B:0000001A");
    EXPECT_EQ(
        CUL_Segmented_Location(Unsigned_Bits(0x1234u), Unsigned_Bits(static_cast<unsigned short>(0xABC))).format(out),
        "00001234:0ABC");
    CUL_Segmented_Location t = s;
    EXPECT_TRUE(t == s);
    t = CUL_Segmented_Location(Unsigned_Bits(27u), Unsigned_Bits(26u));
    EXPECT_FALSE(t == s);
}

TEST(SimpleParser, Words) {
    CUL_Simple_Parser parser;
    std::string first = ">", rest = ">";
    // The first word and the trimmed remainder are added after the existing ">" prefixes, and the
    // spacing inside the remainder is kept.
    parser.parse(first, rest, "  prog.exe  -a   b  ");
    EXPECT_EQ(first, ">prog.exe");
    EXPECT_EQ(rest, ">-a   b");

    List<std::string*> words;
    // Words come back in reverse order, as newly allocated strings that the caller deletes.
    parser.parse(words, "a b  c");
    ASSERT_EQ(words.num_items(), 3u);
    EXPECT_EQ(*words[0], "c");
    EXPECT_EQ(*words[1], "b");
    EXPECT_EQ(*words[2], "a");
    // Whitespace-only input adds nothing, so the earlier three words remain.
    parser.parse(words, "   ");
    EXPECT_EQ(words.num_items(), 3u);
    for (unsigned i = 0; i < words.num_items(); ++i) delete words[i];
}

class NoOpCondition : public CUL_Condition {};

TEST(ProductFrame, BaseBehaviour) {
    NoOpCondition condition;
    // By default a condition never expires and reports true.
    EXPECT_FALSE(condition.has_expired());
    EXPECT_TRUE(condition.is_true(*reinterpret_cast<DSL_Thread*>(&condition)));
}

#ifndef _WIN32
TEST(ProductFrameDeathTest, DispatcherOffersNothing) {
    // Each base-class dispatcher call must end the process with its assertion text. The threadsafe
    // style runs every death check in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CUL_Dispatcher dispatcher;
    auto& event = *reinterpret_cast<CUL_Event*>(&dispatcher);
    auto& handler = *reinterpret_cast<CUL_UXA3_SIGCHLD_Handler*>(&dispatcher);
    EXPECT_DEATH(dispatcher.flush_queue(), "\"Flush queue not supported by dispatcher\" == 0, file cuframe.cpp");
    EXPECT_DEATH(dispatcher.queue_event(event), "\"Queue event not supported by dispatcher\" == 0");
    EXPECT_DEATH(dispatcher.register_for_SIGCHLD(handler), "\"Register for SIGCHLD not supported by dispatcher\" == 0");
    EXPECT_DEATH(dispatcher.deregister_for_SIGCHLD(handler),
                 "\"Deregister for SIGCHLD not supported by dispatcher\" == 0");
}
#endif

}  // namespace
