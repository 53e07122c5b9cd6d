// SPDX-License-Identifier: MIT
#pragma once

// The share of physical memory in use, the stand-in for the memory status query's load figure,
// as the platform the build picks reckons it (sampler/linux/MemInfo.h tells how on Linux; on
// Windows it is the system's own memory load). A figure that cannot be had raises Exception.

#include <cstdint>

// 0..100.
uint32_t memoryLoadPercent();
