// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// The load of one instance between two snapshots: the complement of the share of the interval
// its idle counter grew by. Counters and stamps are in the same unit (100 ns). Equal stamps give
// 0.0; otherwise the figure is not limited, so a counter that fell or a stamp that went back
// reaches the caller as it is.
double loadFraction(int64_t previousIdle, int64_t currentIdle, int64_t previousStamp,
                    int64_t currentStamp);
