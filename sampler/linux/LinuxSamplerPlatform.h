// SPDX-License-Identifier: MIT
#pragma once

// Seams of the Linux sampler platform, for tests and benchmarks: where it reads /proc/stat and
// the kernel's processor lists, and the clocks it reads. The start-up step forgets the history
// of earlier snapshots; the seams stay until resetLinuxPlatform.

#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

void setProcStatPath(std::string path);
// The folder of the kernel's processor lists (/sys/devices/system/cpu); its "present" list is
// the instance set. A list that cannot be read leaves the set to what /proc/stat shows.
void setCpuDirectory(std::string path);
// Stands in for clock_gettime: nanoseconds of the clock asked for.
void setClockReader(int64_t (*nanoseconds)(clockid_t));
// Default paths, the system's clocks, and no history of earlier snapshots.
void resetLinuxPlatform();

} // namespace platform
