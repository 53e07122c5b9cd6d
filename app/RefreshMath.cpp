// SPDX-License-Identifier: MIT
#include "RefreshMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

int32_t loadPercent(double fraction) {
    const double percent = std::round(fraction * 100.0); // std::round: halves away from zero
    if (std::isnan(percent))
        return 0;
    if (percent >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (percent <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(percent);
}

int32_t indicatorValue(int32_t position) {
    int32_t tens = position / 10;
    const int32_t rest = position % 10;
    if (rest > 5 || (rest == 5 && tens % 2 != 0))
        ++tens;
    return tens;
}

int32_t visitedIndexCount(int32_t instanceCount) {
    if (instanceCount <= 0)
        return 1;
    return std::min(instanceCount - 1, 3);
}

std::vector<LineMessage> routeRun(std::span<const int32_t> values, uint32_t memoryLoad,
                                  int32_t thirdLineMode) {
    std::vector<LineMessage> messages;
    const int32_t last = static_cast<int32_t>(values.size());
    for (int32_t i = 1; i <= last; ++i) {
        const int32_t d = values[i - 1];
        // Lines 1 and 2 mirror the two bars.
        if (i == 1 || i == 2)
            messages.push_back({i, d});
        // Line 3 carries either every index's value after its own line, or the memory load
        // once, at index 3 or at the last index visited, so that machines with one or two
        // processors show it too. The memory load is a percent, not divided by 10.
        if (thirdLineMode == 1)
            messages.push_back({3, d});
        else if (i == last)
            messages.push_back({3, static_cast<int32_t>(memoryLoad)});
    }
    return messages;
}
