// SPDX-License-Identifier: MIT
#pragma once

// Calendar arithmetic between SYSTEMTIME and FILETIME (100-ns intervals since 1601-01-01 UTC),
// used by the stand-ins for SystemTimeToFileTime and by whatever builds blocks (tests, seeds).

#include "PerfDataLayout.h"

#include <cstdint>

// False for a date or time no calendar holds (month 13, 29 February 2001, hour 24, ...) and for
// years outside 1601..30827, the range a FILETIME covers.
bool fileTimeFromSystemTime(const perf::SYSTEMTIME &systemTime, int64_t &fileTime);

// fileTime must be 0 or more; wDayOfWeek is filled in as well.
perf::SYSTEMTIME systemTimeFromFileTime(int64_t fileTime);

constexpr int64_t fileTimeFromUnixMilliseconds(int64_t unixMilliseconds) {
    return perf::kUnixEpochFileTime + unixMilliseconds * 10000;
}
