// Local time through the platform layer: a local time read back through its
// calendar time, and a calendar time that the system cannot convert.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "platform/local_time.hpp"

TEST(LocalTime, ALocalTimeReadsBackThroughItsCalendarTime) {
    std::tm noon{};
    noon.tm_year = 2003 - 1900;
    noon.tm_mon = 6;
    noon.tm_mday = 14;
    noon.tm_hour = 12;
    noon.tm_min = 34;
    noon.tm_sec = 56;
    noon.tm_isdst = 1;  // not used: the time zone decides
    int64_t calendar = 0;
    ASSERT_TRUE(platform::calendarTimeOfLocal(noon, calendar));
    std::tm back{};
    ASSERT_TRUE(platform::localTime(calendar, back));
    EXPECT_EQ(back.tm_year, noon.tm_year);
    EXPECT_EQ(back.tm_mon, noon.tm_mon);
    EXPECT_EQ(back.tm_mday, noon.tm_mday);
    EXPECT_EQ(back.tm_hour, noon.tm_hour);
    EXPECT_EQ(back.tm_min, noon.tm_min);
    EXPECT_EQ(back.tm_sec, noon.tm_sec);
    EXPECT_TRUE(platform::localTime(platform::calendarTimeNow(), back));
    EXPECT_GE(back.tm_year + 1900, 2020);
}

TEST(LocalTime, ATimeTheSystemCannotConvertGivesTheFirstOfJanuary1970) {
    std::tm out{};
    out.tm_year = 99;
    EXPECT_FALSE(platform::localTime(INT64_MAX, out));
    EXPECT_EQ(out.tm_year, 70);
    EXPECT_EQ(out.tm_mon, 0);
    EXPECT_EQ(out.tm_mday, 1);
    EXPECT_EQ(out.tm_hour, 0);
}
