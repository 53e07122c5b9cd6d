// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// A load fraction as a whole percent, the way "%0.0f%" prints it: halves away from zero,
// not limited to 0-100 (a negative time step gives figures above 100). Saturates at the
// integer range.
int32_t loadPercent(double fraction);

// The indicator's 0-10 value of a bar position: position / 10, halves to the even neighbour.
int32_t indicatorValue(int32_t position);

// How many processor indices one run visits, from 1 up, given the sampler's instance count.
// One instance (the legacy path) gives 0: the run updates nothing. Index 3 still feeds line 3,
// indices beyond it have nowhere to go, so at most 3. A count of 0 gives 1, so that the look-up
// of index 1 reports the missing instance.
int32_t visitedIndexCount(int32_t instanceCount);

// One indicator message: a line and its value.
struct LineMessage {
    int32_t line;
    int32_t value;
    bool operator==(const LineMessage &) const = default;
};

// The messages of one run, in the order they go out, from the indicator value of each visited
// index (index 1 first), the memory load and the line-3 mode (1 = processor value, 0 = memory).
std::vector<LineMessage> routeRun(std::span<const int32_t> values, uint32_t memoryLoad,
                                  int32_t thirdLineMode);
