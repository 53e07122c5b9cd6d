// SPDX-License-Identifier: MIT
#include "RefreshMath.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

TEST(LoadPercent, RoundsHalvesAwayFromZeroWithoutLimits) {
    const struct {
        double fraction;
        int32_t percent;
    } cases[] = {
        {0.0, 0},
        {0.374, 37},
        {0.375, 38},
        {0.37499, 37},
        {-0.125, -13},
        {-0.00390625, 0},
        {1.0, 100},
        {1.234, 123},
        {-0.5, -50},
        {0.125, 13},
        {1e300, std::numeric_limits<int32_t>::max()},
        {-1e300, std::numeric_limits<int32_t>::min()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(loadPercent(c.fraction), c.percent) << c.fraction;
}

TEST(IndicatorValue, DividesByTenWithHalvesToEven) {
    const struct {
        int32_t position, value;
    } cases[] = {{0, 0},   {4, 0},    {5, 0},  {6, 1},  {14, 1}, {15, 2}, {25, 2},
                 {35, 4},  {45, 4},   {55, 6}, {65, 6}, {75, 8}, {85, 8}, {95, 10},
                 {96, 10}, {100, 10}, {50, 5}, {51, 5}, {94, 9}};
    for (const auto &c : cases)
        EXPECT_EQ(indicatorValue(c.position), c.value) << c.position;
}

TEST(VisitedIndexCount, OneToThreeIndicesFromTheInstanceCount) {
    const struct {
        int32_t instances, visited;
    } cases[] = {{0, 1}, {-1, 1}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 3}, {257, 3}, {1024, 3}};
    for (const auto &c : cases)
        EXPECT_EQ(visitedIndexCount(c.instances), c.visited) << c.instances;
}

// A message in a failure report reads "/<line><value>", as on the wire.
static void PrintTo(const LineMessage &m, std::ostream *out) {
    *out << '/' << m.line << m.value;
}

namespace {

// One run's routing: the indicator values of the visited indices (index 1 first), the line-3
// mode, and the messages that go out for a memory load of 57 %.
struct RouteCase {
    const char *name;
    std::vector<int32_t> values;
    int32_t thirdLineMode;
    std::vector<LineMessage> messages;
};

void PrintTo(const RouteCase &c, std::ostream *out) {
    *out << c.name;
}

class RouteRun : public testing::TestWithParam<RouteCase> {};

} // namespace

TEST_P(RouteRun, SendsEachLineItsValue) {
    const RouteCase &c = GetParam();
    EXPECT_EQ(routeRun(c.values, 57, c.thirdLineMode), c.messages);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RouteRun,
    testing::Values(RouteCase{"NothingVisited", {}, 1, {}},
                    RouteCase{"OneIndexProcessorLine3", {4}, 1, {{1, 4}, {3, 4}}},
                    // With one or two indices, memory goes to line 3 at the last one.
                    RouteCase{"OneIndexMemoryLine3", {4}, 0, {{1, 4}, {3, 57}}},
                    RouteCase{
                        "TwoIndicesProcessorLine3", {4, 10}, 1, {{1, 4}, {3, 4}, {2, 10}, {3, 10}}},
                    RouteCase{"TwoIndicesMemoryLine3", {4, 10}, 0, {{1, 4}, {2, 10}, {3, 57}}},
                    // Index 3 has no line of its own: it only feeds line 3.
                    RouteCase{"ThreeIndicesProcessorLine3",
                              {4, 10, 6},
                              1,
                              {{1, 4}, {3, 4}, {2, 10}, {3, 10}, {3, 6}}},
                    RouteCase{"ThreeIndicesMemoryLine3", {4, 10, 6}, 0, {{1, 4}, {2, 10}, {3, 57}}},
                    // Any mode but 1 means the memory load.
                    RouteCase{"UnknownModeMeansMemory", {0, 0}, 7, {{1, 0}, {2, 0}, {3, 57}}},
                    RouteCase{"FullLoadIsTen", {10, 10, 10}, 0, {{1, 10}, {2, 10}, {3, 57}}}),
    [](const testing::TestParamInfo<RouteCase> &info) { return std::string(info.param.name); });
