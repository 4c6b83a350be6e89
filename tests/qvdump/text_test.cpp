// Short names, escaping and encoding of values, event times and start times.
#include <gtest/gtest.h>

#include "qv_support.hpp"
#include "qvtrace.hpp"
#include "testsupport/qvdump_events.hpp"

using namespace qvtest;

TEST(QvdumpText, ShortNames) {
    struct Case {
        const char* source;
        const char* shortName;
    } cases[] = {
        {"d:\\src\\io.c", "io"},
        {"c:\\a.b\\x.c", "a"},
        {"main", "main"},
        {"//'USER.SRC.COBOL'", "USER,SRC,COBOL"},
        {"src/sub/file.cpp", "file"},
        {"//", ""},
        {"noext\\dir\\name", "noext\\dir\\name"},
        {".c", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(qvdump::shortName(c.source), c.shortName) << c.source;
}

TEST(QvdumpText, AttributeValuesAreEscapedUtf8OfWindows1252) {
    struct Case {
        std::string bytes;
        std::string value;
    } cases[] = {
        {"a<b>&c", "a&lt;b&gt;&amp;c"},
        {"&lt;", "&amp;lt;"},
        {"say \"hi\" 'x'", "say &quot;hi&quot; &apos;x&apos;"},
        {"C:\\R&D\\run.trc", "C:\\R&amp;D\\run.trc"},
        {"x\" y=\"1", "x&quot; y=&quot;1"},
        {"caf\xE9", "caf\xC3\xA9"},                            // é
        {"\x80 \x9F \x81", "\xE2\x82\xAC \xC5\xB8 \xC2\x81"},  // € Ÿ and an unassigned byte
        {"a\x01"
         "b\x1F",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},  // forbidden controls replaced
        {"t\tl\nr\r", "t&#9;l&#10;r&#13;"},
        {"\xFF", "\xC3\xBF"},
    };
    for (const Case& c : cases) EXPECT_EQ(qvdump::xmlAttributeValue(c.bytes), c.value) << c.bytes;
}

TEST(QvdumpText, EventTimes) {
    EXPECT_EQ(testsupport::eventTimeText(1000, 20, 8), "1002.500000000");
    EXPECT_EQ(testsupport::eventTimeText(1000, 21, 8), "1002.625000000");
    EXPECT_EQ(testsupport::eventTimeText(1000, 7, 8), "1000.875000000");
    EXPECT_EQ(testsupport::eventTimeText(1000, 0, 8), "1000.000000000");
    // Far beyond 2^31 ticks: no cut to 32 bits.
    EXPECT_EQ(testsupport::eventTimeText(1000, (1ull << 33) + 3, 8), "1073742824.375000000");
    EXPECT_EQ(testsupport::eventTimeText(0, 1, 3), "0.333333333");
    // Huge frequencies and tick counts stay exact.
    EXPECT_EQ(testsupport::eventTimeText(0, 0x7FFFFFFFFFFFFFFEull, 0x7FFFFFFFFFFFFFFFll), "0.999999999");
    EXPECT_EQ(testsupport::eventTimeText(-5, 2, 1), "-3.000000000");
}

// One format writes a document's times one after the other and keeps the
// text of the second it was in: each time is still the one a new format
// writes, into the next second, back into an earlier one, across zero.
TEST(QvdumpText, EventTimesInSequence) {
    struct Case {
        int64_t start;
        int64_t frequency;
        std::vector<uint64_t> ticks;
    } cases[] = {
        {1000, 8, {0, 7, 8, 9, 15, 16, 3, 1ull << 40, 5, 99}},
        {-2, 3, {0, 2, 3, 5, 6, 7, 9, 1, 12, 0}},
        {0, 0x7FFFFFFFFFFFFFFFll, {0, 0x7FFFFFFFFFFFFFFEull, 0x7FFFFFFFFFFFFFFFull, UINT64_MAX, 1}},
    };
    for (const Case& c : cases) {
        qvdump::EventTimeFormat format(c.start, c.frequency);
        for (uint64_t ticks : c.ticks) {
            char text[qvdump::EventTimeFormat::kMaxLength];
            EXPECT_EQ(std::string(text, format.write(text, ticks)),
                      testsupport::eventTimeText(c.start, ticks, c.frequency))
                << c.start << " " << c.frequency << " " << ticks;
        }
    }
}

TEST(QvdumpText, StartTimeFromBothDateForms) {
    FixedHost host;                    // local time taken as UTC
    const int64_t dec31 = 1767225598;  // 2025-12-31 23:59:58
    EXPECT_EQ(qvdump::traceStartTime("12312025", "23:59:58", host), dec31);
    EXPECT_EQ(qvdump::traceStartTime("12/31/25", "23:59:58", host), dec31);
    EXPECT_EQ(qvdump::traceStartTime("01/01/70", "00:00:00", host), 0);
    EXPECT_EQ(qvdump::traceStartTime("12/31/69", "00:00:00", host), 3155673600);  // 2069
    EXPECT_EQ(qvdump::traceStartTime("07/04/85", "12:00:00", host), 489326400);   // 1985
}

TEST(QvdumpText, StartTimeLetsTheLibraryDecideDaylightSaving) {
    struct Recorder : FixedHost {
        int64_t localToCalendar(std::tm local) const override {
            isdst = local.tm_isdst;
            return FixedHost::localToCalendar(local);
        }
        mutable int isdst = 7;
    } host;
    qvdump::traceStartTime("07042025", "12:00:00", host);
    EXPECT_EQ(host.isdst, -1);
#ifndef _WIN32
    // The machine's own conversion of a summer and a winter date in a zone
    // with daylight saving time.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    EXPECT_EQ(qvdump::traceStartTime("07042025", "12:00:00", qvdump::systemHost()), 1751623200);  // 10:00 UTC
    EXPECT_EQ(qvdump::traceStartTime("01042025", "12:00:00", qvdump::systemHost()), 1735988400);  // 11:00 UTC
    unsetenv("TZ");
    tzset();
#endif
}
