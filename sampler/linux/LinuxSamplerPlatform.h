#pragma once

// Seams of the Linux sampler platform, for tests and benchmarks: where the performance-data
// query reads /proc/stat and the possible-CPU list, and the clock that stamps its blocks.

#include <cstdint>
#include <string>

namespace platform {

void setProcStatPath(std::string path);
// A list that cannot be read leaves the instance set to what /proc/stat shows.
void setCpuPossiblePath(std::string path);
// Milliseconds since 1970-01-01 UTC.
void setWallClock(int64_t (*unixMilliseconds)());
// Default paths, the system clock, and no history of earlier snapshots.
void resetLinuxPlatform();

} // namespace platform
