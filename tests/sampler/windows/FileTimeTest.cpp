// SPDX-License-Identifier: MIT
#include "FileTime.h"

#include <gtest/gtest.h>

namespace {

// Converts calendar times to FILETIME counts and back and checks both directions against fixed
// numbers. A FILETIME counts 100-ns intervals from 1 January 1601, so one millisecond is 10 000
// units. at() fills the SYSTEMTIME values for both tests, with the time of day defaulting to
// midnight and the day of the week left at zero. One test takes known instants both ways, the
// other feeds in fields outside their ranges.
perf::SYSTEMTIME at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                    int millisecond = 0) {
    perf::SYSTEMTIME st{};
    st.wYear = static_cast<uint16_t>(year);
    st.wMonth = static_cast<uint16_t>(month);
    st.wDay = static_cast<uint16_t>(day);
    st.wHour = static_cast<uint16_t>(hour);
    st.wMinute = static_cast<uint16_t>(minute);
    st.wSecond = static_cast<uint16_t>(second);
    st.wMilliseconds = static_cast<uint16_t>(millisecond);
    return st;
}

TEST(FileTimeTest, KnownInstantsBothWays) {
    const struct {
        perf::SYSTEMTIME time;
        int64_t fileTime;
        int dayOfWeek;
    } cases[] = {
        {at(1601, 1, 1), 0, 1},
        {at(1601, 12, 31), 314496000000000, 1},
        {at(1970, 1, 1), 116444736000000000, 4},
        {at(2000, 2, 29, 12, 34, 56, 789), 125963012967890000, 2},
        {at(2024, 12, 31, 23, 59, 59, 999), 133801631999990000, 2},
        {at(9999, 12, 31, 23, 59, 59, 999), 2650467743999990000, 5},
    };
    for (const auto &c : cases) {
        // Starts at -1 because the first case converts to 0, which an untouched zero would pass.
        int64_t fileTime = -1;
        ASSERT_TRUE(fileTimeFromSystemTime(c.time, fileTime)) << c.fileTime;
        EXPECT_EQ(fileTime, c.fileTime);

        const perf::SYSTEMTIME back = systemTimeFromFileTime(c.fileTime);
        EXPECT_EQ(back.wYear, c.time.wYear);
        EXPECT_EQ(back.wMonth, c.time.wMonth);
        EXPECT_EQ(back.wDay, c.time.wDay);
        EXPECT_EQ(back.wHour, c.time.wHour);
        EXPECT_EQ(back.wMinute, c.time.wMinute);
        EXPECT_EQ(back.wSecond, c.time.wSecond);
        EXPECT_EQ(back.wMilliseconds, c.time.wMilliseconds);
        // The weekday has to come from the count, since at() never sets it. 364 days after Monday
        // 1 January 1601 is again a Monday, hence 1 in both rows.
        EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek) << c.fileTime;
    }
    EXPECT_EQ(fileTimeFromUnixMilliseconds(951827696789), 125963012967890000);
}

TEST(FileTimeTest, RejectsWhatNoCalendarHolds) {
    const perf::SYSTEMTIME invalid[] = {
        at(1600, 12, 31),      at(30828, 1, 1),          at(2024, 0, 1),
        at(2024, 13, 1),       at(2024, 1, 0),           at(2024, 4, 31),
        at(2023, 2, 29),       at(1900, 2, 29),          at(2024, 1, 1, 24),
        at(2024, 1, 1, 0, 60), at(2024, 1, 1, 0, 0, 60), at(2024, 1, 1, 0, 0, 0, 1000),
    };
    for (const auto &time : invalid) {
        int64_t fileTime = 42;
        EXPECT_FALSE(fileTimeFromSystemTime(time, fileTime))
            << time.wYear << "-" << time.wMonth << "-" << time.wDay;
    }
    int64_t fileTime = 0;
    // 2000 is divisible by 400 and keeps its 29 February; 1900, refused above, is divisible only
    // by 100.
    EXPECT_TRUE(fileTimeFromSystemTime(at(2024, 2, 29), fileTime));
    EXPECT_TRUE(fileTimeFromSystemTime(at(2000, 2, 29), fileTime));
}

} // namespace
