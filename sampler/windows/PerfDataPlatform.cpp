// SPDX-License-Identifier: MIT
// The performance data as the one snapshot source, with nothing to fall back on: what the block
// walk's tests and fuzz target run over scripted services.

#include "PerfDataSource.h"
#include "SamplerPlatform.h"

namespace platform {

bool startSampling(bool &ntFamily) {
    return perfdata::startSampling(ntFamily);
}

void stopSampling() {
    perfdata::stopSampling();
}

int32_t beginSnapshot() {
    return perfdata::beginSnapshot();
}

void finishSnapshot(std::span<int64_t> idle, int64_t &stamp) {
    perfdata::finishSnapshot(idle, stamp);
}

void startLegacyMonitoring(uint32_t &percent) {
    perfdata::startLegacyMonitoring(percent);
}

void readLegacyPercent(uint32_t &percent) {
    perfdata::readLegacyPercent(percent);
}

void stopLegacyMonitoring(uint32_t &percent) {
    perfdata::stopLegacyMonitoring(percent);
}

} // namespace platform
