// What the tools' documents share: the XML escaping of the trace's names and
// the exact a x b / c of times.
#include <gtest/gtest.h>

#include "kxintmath.hpp"
#include "kxxml.hpp"

TEST(XmlText, EscapedAsUtf8ForEachPlace) {
    struct Case {
        std::string bytes;
        std::string attribute, characterData;
    } cases[] = {
        {"a<b>&c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c"},
        {"&lt;", "&amp;lt;", "&amp;lt;"},
        {"say \"hi\" 'x'", "say &quot;hi&quot; &apos;x&apos;", "say &quot;hi&quot; &apos;x&apos;"},
        {"caf\xE9 \x80 \x9F \x81 \xFF", "caf\xC3\xA9 \xE2\x82\xAC \xC5\xB8 \xC2\x81 \xC3\xBF",
         "caf\xC3\xA9 \xE2\x82\xAC \xC5\xB8 \xC2\x81 \xC3\xBF"},  // Windows-1252, an unassigned byte kept
        {"t\tl\nr\r", "t&#9;l&#10;r&#13;", "t\tl\nr&#13;"},
        {std::string("a\x01"
                     "b\x1F"
                     "c\0",
                     6),
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"
         "c\xEF\xBF\xBD",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"
         "c\xEF\xBF\xBD"},  // controls XML 1.0 forbids
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kxXmlText::escaped(c.bytes, kxXmlText::kAttribute), c.attribute) << c.bytes;
        EXPECT_EQ(kxXmlText::escaped(c.bytes, kxXmlText::kCharacterData), c.characterData) << c.bytes;
    }
}

TEST(IntegerMath, MulDivIsExactAndSaturates) {
    const uint64_t max = UINT64_MAX;
    struct Case {
        uint64_t a, b, c, quotient;
    } cases[] = {
        {7, 1000000000, 8, 875000000},
        {0x7FFFFFFFFFFFFFFEull, 1000000000, 0x7FFFFFFFFFFFFFFFull, 999999999},  // a remainder of a huge clock
        {max, max, max, max},
        {max, 2, 3, 12297829382473034410ull},  // the product needs 65 bits
        {1ull << 63, 4, 2, max},               // the quotient does not fit
        {max, max, 1, max},
        {0, max, 1, 0},
        {123456789, 0, 5, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kxIntegerMath::mulDiv(c.a, c.b, c.c), c.quotient) << c.a << " x " << c.b << " / " << c.c;
}
