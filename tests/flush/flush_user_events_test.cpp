// User events: texts read from the traced process.
#include "flush_fixture.hpp"
#include "kxmessage.hpp"

using namespace flushtest;

namespace {

// The bytes of text, with a NUL appended unless withNul is false, ready to map into the lookups
// double's memory.
std::vector<uint8_t> textBytes(const std::string& text, bool withNul = true) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    if (withNul) bytes.push_back(0);
    return bytes;
}

}  // namespace

class FlushUserEvents : public FlushFixture {};

TEST_F(FlushUserEvents, EqualTextsShareOneId) {
    start();
    lookups.memory.map(0x700000, textBytes("hello"));
    lookups.memory.map(0x700100, textBytes("hello"));
    lookups.memory.map(0x700200, textBytes("world"));
    // hello at two addresses plus world gives three user events but two ids, since the text, not
    // the address, picks the id.
    dispatch({userEvent(0x700000), userEvent(0x700200), userEvent(0x700100)});
    EXPECT_EQ(written(), (std::vector<std::string>{"U hello", "U world", "U hello"}));
    EXPECT_EQ(tables.userEventTable().numberOfElementsWithTraceFileId(), 2u);
}

TEST_F(FlushUserEvents, TextsAreReadUpTo256Characters) {
    const std::string longText(300, 'x');
    // 300 x's with no NUL, and 255 y's with one. This test calls readUserEventString directly,
    // without start.
    lookups.memory.map(0x700000, textBytes(longText, false));
    lookups.memory.map(0x701000, textBytes(std::string(255, 'y')));
    struct Case {
        uint32_t address;
        bool readable;
        std::string text;
    } cases[] = {
        {0x700000, true, std::string(256, 'x')},
        {0x701000, true, std::string(255, 'y')},
        {0x702000, false, ""},
    };
    // The long text is cut at 256 characters and the 255-character one is read whole. 0x702000 is
    // not mapped, so the read reports false with an empty text.
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(readUserEventString(lookups, tgAddress(c.address), text), c.readable);
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(FlushUserEvents, UnreadableTextBecomesMessage24601) {
    start();
    // The unreadable address becomes a user event whose text is the unreadable-user-event message.
    dispatch({userEvent(0x702000)});
    EXPECT_EQ(written(), (std::vector<std::string>{"U " + kxMessage(kMessageUnreadableUserEvent).asString()}));
}

// The text's last piece reaches into a page that cannot be read.
TEST_F(FlushUserEvents, TextEndingTwoBytesBeforeAnUnreadablePageIsWhole) {
    const uint32_t page = 0x710000;
    // abcde and its NUL fill the six bytes just below the page, so e sits two bytes before it;
    // reads fail for the 0x1000 bytes from the page on.
    lookups.memory.map(page - 6, textBytes("abcde"));
    lookups.memory.failReads(page, 0x1000);
    std::string text;
    EXPECT_TRUE(readUserEventString(lookups, tgAddress(page - 6), text));
    EXPECT_EQ(text, "abcde");

    // Without a NUL before the page the text ends there.
    lookups.memory.map(page - 3, textBytes("fgh", false));
    // Read from page - 3, the text runs into the failing page with no NUL and ends there.
    text.clear();
    EXPECT_TRUE(readUserEventString(lookups, tgAddress(page - 3), text));
    EXPECT_EQ(text, "fgh");
}
