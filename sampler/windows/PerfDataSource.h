// SPDX-License-Identifier: MIT
#pragma once

// The performance-data source: the registry's data of the processor object, walked for its
// idle counter, and the legacy family's statistics keys. Each operation does what the snapshot
// interface's operation of the same name does (SamplerPlatform.h); the platform that the build
// picks hands them on, alone (PerfDataPlatform.cpp) or with the kernel's idle times to fall back
// on (WindowsSamplerPlatform.cpp).

#include <cstdint>
#include <span>

namespace perfdata {

bool startSampling(bool &ntFamily);
void stopSampling();
int32_t beginSnapshot();
void finishSnapshot(std::span<int64_t> idle, int64_t &stamp);
void startLegacyMonitoring(uint32_t &percent);
void readLegacyPercent(uint32_t &percent);
void stopLegacyMonitoring(uint32_t &percent);

} // namespace perfdata
