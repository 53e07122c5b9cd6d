// SPDX-License-Identifier: MIT
#pragma once

// The memory load on Linux, from /proc/meminfo: 100 x (MemTotal - MemAvailable) / MemTotal,
// rounded to a whole percent. Kernels before 3.14 have no MemAvailable: MemFree + Buffers +
// Cached stands in for it. An "available" figure above the total (seen inside containers whose
// meminfo is faked) gives way to MemFree. A file that cannot be read or parsed raises Exception.

#include <cstdint>
#include <string>
#include <string_view>

// The file memoryLoadPercent reads; "/proc/meminfo" unless a test points it at a fixture.
void setMemInfoPath(std::string path);

// The rule above over the file's text; raises Exception on text it cannot use.
uint32_t memoryLoadFromMemInfo(std::string_view text);
