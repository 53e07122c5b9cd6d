// SPDX-License-Identifier: MIT
#pragma once

// The share of physical memory in use, the stand-in for the memory status query's load figure.
// Read from /proc/meminfo: 100 x (MemTotal - MemAvailable) / MemTotal, rounded to a whole
// percent. Kernels before 3.14 have no MemAvailable: MemFree + Buffers + Cached stands in for
// it. An "available" figure above the total (seen inside containers whose meminfo is faked)
// gives way to MemFree. A file that cannot be read or parsed raises Exception.

#include <cstdint>
#include <string>
#include <string_view>

// 0..100, from the file at the memory-information path.
uint32_t memoryLoadPercent();

// The file memoryLoadPercent reads; "/proc/meminfo" unless a test points it at a fixture.
void setMemInfoPath(std::string path);

// The rule above over the file's text; raises Exception on text it cannot use.
uint32_t memoryLoadFromMemInfo(std::string_view text);
