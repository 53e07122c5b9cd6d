// SPDX-License-Identifier: MIT
#include "LoadFraction.h"

// Turns two idle readings and their stamps into a busy share, by wrapping subtraction and one
// division.
double loadFraction(int64_t previousIdle, int64_t currentIdle, int64_t previousStamp,
                    int64_t currentStamp) {
    if (currentStamp == previousStamp) {
        return 0.0;
    }
    // 64-bit differences that wrap rather than overflow, whatever the counters hold.
    const auto idle = static_cast<int64_t>(static_cast<uint64_t>(currentIdle) -
                                           static_cast<uint64_t>(previousIdle));
    const auto interval = static_cast<int64_t>(static_cast<uint64_t>(currentStamp) -
                                               static_cast<uint64_t>(previousStamp));
    // Idle growth of 2,500,000 over an interval of 10,000,000 gives 0.75; growth of 12,000,000
    // gives -0.2.
    return 1.0 - static_cast<double>(idle) / static_cast<double>(interval);
}
