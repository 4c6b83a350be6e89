#include <gtest/gtest.h>

#include <clocale>

#include "kxdebug.hpp"
#include "kxintmath.hpp"
#include "kxmessage.hpp"
#include "testsupport/platform_doubles.hpp"

using namespace testsupport;

namespace {

// Every test starts from an unloaded resource library served by a double.
class Messages : public ::testing::Test {
protected:
    void SetUp() override { resetResourceLibrary(); }
    void TearDown() override { resetResourceLibrary(); }
    FakeResourceLoader loader;
    ScopedResourceLoader scopedLoader{loader};
};

TEST_F(Messages, InsertsReplaceTheirVariables) {
    loader.kxres = FakeResourceLibrary({{100, "&1 of &2"}, {101, "&1&1 and &10"}, {102, "none"}});
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {kxMessage(100, "A", "B").asString(), "A of B"},
        {kxMessage(100, "A").asString(), "A of &2"},
        {kxMessage(100).asString(), "&1 of &2"},
        // Replacement is sequential: insert 1 is searched for &2.
        {kxMessage(100, "x&2", "B").asString(), "xB of B"},
        {kxMessage(102, "A", "B", "C", "D").asString(), "none"},
        // &10 holds &1 followed by 0: every occurrence of &1 is replaced, wherever it stands.
        {kxMessage(101, "a").asString(), "aa and a0"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
    EXPECT_EQ(kxMessage(100, "1", "2", "3", "4").messageTextWithVariables(), "&1 of &2");
}

TEST_F(Messages, FallsBackToMessage31702) {
    loader.kxres = FakeResourceLibrary({{31702, "Message &1 is missing (&1)."}});
    EXPECT_EQ(kxMessage(4711, "ignored").asString(), "Message 4711 is missing (4711).");
}

TEST_F(Messages, LastFallbackNamesTheLibrary) {
    loader.kxres = FakeResourceLibrary({}, "kxres");
    EXPECT_EQ(kxMessage(4711).asString(), "Cannot get message '4711' from resource library 'kxres'.");
}

TEST_F(Messages, ApplicationResourcesServeWhenKxresIsMissing) {
    loader.app = FakeResourceLibrary({{200, "from the application"}}, "app.exe");
    EXPECT_EQ(kxMessage(200).asString(), "from the application");
    EXPECT_EQ(kxMessage(201).asString(), "Cannot get message '201' from resource library 'app.exe'.");
    // The choice is made once per process: kxres is not tried again.
    EXPECT_EQ(loader.opened, (std::vector<std::string>{"kxres", "<application>"}));
}

TEST_F(Messages, WriteToLogAddsExactlyOneNewline) {
    loader.kxres = FakeResourceLibrary({{300, "ends with newline\n"}, {301, "plain"}});
    RecordingTrace trace;
    ScopedTrace scoped(trace);
    kxMessage(300).writeToLog();
    kxMessage(301).writeToLog();
    EXPECT_EQ(trace.written, "ends with newline\n\nplain\n");
}

TEST_F(Messages, SystemMessageTexts) {
    loader.kxres = FakeResourceLibrary({{31802, "No text for &1."}, {400, "Failed &1:"}});
    FakeSystemErrorTexts texts;
    texts.texts[5] = "Access is denied.\r\n";
    texts.texts[6] = "Two lines\r\n\n\n";
    texts.texts[193] = "%1 is not a valid Win32 application.\r\n";
    ScopedSystemErrorTexts scoped(texts);

    EXPECT_EQ(kxMessageWithSystemMessage::systemMessageText(5), "Access is denied.");
    EXPECT_EQ(kxMessageWithSystemMessage::systemMessageText(6), "Two lines");
    EXPECT_EQ(kxMessageWithSystemMessage::systemMessageText(193), "%1 is not a valid Win32 application.");
    EXPECT_EQ(kxMessageWithSystemMessage::systemMessageText(77), "No text for 77.");
    EXPECT_EQ(kxMessageWithSystemMessage(400, "Access is denied.").asString(), "Failed &1:\nAccess is denied.");
    EXPECT_EQ(kxMessageWithSystemMessage(400, "Access is denied.", "open").asString(),
              "Failed open:\nAccess is denied.");
}

TEST_F(Messages, NumbersIgnoreTheUserLocale) {
    loader.kxres = FakeResourceLibrary({{500, "&1"}});
    kxMessage(500, "first message sets the C locale");
    EXPECT_EQ(kxIntegerMath::asDecimalString(int64_t{-1234567}), "-1234567");
    EXPECT_EQ(kxIntegerMath::asDecimalString(uint32_t{4000000000u}), "4000000000");
    EXPECT_EQ(kxIntegerMath::asHexString(255, true), "0x000000FF");
    EXPECT_EQ(kxIntegerMath::asHexString(255, false), "000000FF");
    EXPECT_EQ(kxIntegerMath::asHexString(0xDEADBEEF, true), "0xDEADBEEF");
    std::setlocale(LC_ALL, "C");
}

// The real catalogue, loaded through the platform's resource API
// (kxres.dll's string table on Windows, libkxres.so natively).
// Every message of the catalogue: the numbers lie at every place of the
// string-table blocks of 16 that the Windows side reads itself.
TEST(MessageCatalogue, RealLibraryServesEveryMessage) {
    resetResourceLibrary();
    struct Entry {
        uint32_t number;
        const char* text;
    } entries[] = {
#define KXRES_MESSAGE(name, number, text) {number, text},
#include "catalogue.h"
#undef KXRES_MESSAGE
    };
    EXPECT_EQ(resourceLibrary().name(), "kxres");
    for (const Entry& e : entries) EXPECT_EQ(kxMessage(e.number).asString(), e.text) << e.number;
    EXPECT_EQ(kxMessage(kMessageFailedCondition, "rc == 1").asString(), "Condition that failed: rc == 1");
    // Numbers the catalogue lacks: one in a block of the table that holds
    // others (24142 beside 24140 and 24141), one in a block of none.
    for (uint32_t missing : {24142u, 4711u})
        EXPECT_EQ(kxMessage(missing).asString(),
                  "Message " + std::to_string(missing) + " cannot be found in the message library.");
    resetResourceLibrary();
}

TEST(SystemText, RealSystemHasTextsForCommonCodes) {
    // Code 5 is "access denied" on Windows and EIO elsewhere; both have texts.
    std::string text = kxMessageWithSystemMessage::systemMessageText(5);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
#ifdef _WIN32
    EXPECT_NE(text.find("denied"), std::string::npos) << text;
    // A system text with an insert comes back as it stands.
    std::string badImage = kxMessageWithSystemMessage::systemMessageText(193);
    EXPECT_NE(badImage.find("%1"), std::string::npos) << badImage;
#endif
}

}  // namespace
