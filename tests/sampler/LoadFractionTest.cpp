// SPDX-License-Identifier: MIT
#include "LoadFraction.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

namespace {

// One second in the 100-ns units of the counters and stamps.
constexpr int64_t kSecond = 10000000;

struct LoadCase {
    const char *name;
    int64_t previousIdle;
    int64_t currentIdle;
    int64_t previousStamp;
    int64_t currentStamp;
    double load;
};

// Cases print as their names in test listings and failures.
void PrintTo(const LoadCase &c, std::ostream *out) {
    *out << c.name;
}

// A load is 1 minus idle growth over stamp growth. IdleAQuarter idles half a second of two, so 1 -
// 0.25 = 0.75. CounterFell gives 1 - (-1 / 2) = 1.5. In CounterWrapsPastTheTop, the way from
// INT64_MAX - 4 to INT64_MIN + 5 is 10 steps, and 10 of 20 gives 0.5.
const LoadCase kCases[] = {
    {"IdleThroughout", 5 * kSecond, 7 * kSecond, 100 * kSecond, 102 * kSecond, 0.0},
    {"BusyThroughout", 5 * kSecond, 5 * kSecond, 100 * kSecond, 102 * kSecond, 1.0},
    {"IdleAQuarter", 0, kSecond / 2, 0, 2 * kSecond, 0.75},
    {"EqualStampsGiveZero", 0, 77, 42, 42, 0.0},
    {"EqualStampsAtZero", 0, 0, 0, 0, 0.0},
    // Not limited: a counter that fell, a stamp that went back.
    {"CounterFell", 0, -kSecond, 0, 2 * kSecond, 1.5},
    {"StampWentBack", 0, kSecond / 2, kSecond, 0, 1.5},
    // Differences wrap instead of overflowing.
    {"CounterWrapsPastTheTop", INT64_MAX - 4, INT64_MIN + 5, 0, 20, 0.5},
    {"StampWrapsPastTheTop", 0, 10, INT64_MAX - 9, INT64_MIN + 10, 0.5},
};

class LoadFractionTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadFractionTest, IsTheComplementOfTheIdleShare) {
    const LoadCase &c = GetParam();
    // Exact comparison works here because each expected load, such as 0.75 or 1.5, has an exact
    // binary form.
    EXPECT_EQ(loadFraction(c.previousIdle, c.currentIdle, c.previousStamp, c.currentStamp), c.load);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadFractionTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
