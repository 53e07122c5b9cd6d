// SPDX-License-Identifier: MIT
// The sampler's platform on Windows: the performance data where it describes the processors,
// the kernel's idle times where it does not. The choice is made once, at start-up, and holds for
// the run: counters of the two sources count alike but are not the same counters, so a figure
// between a snapshot of one and a snapshot of the other would mean nothing.

#include "Exception.h"
#include "PerfDataSource.h"
#include "SamplerPlatform.h"
#include "WindowsSampler.h"
#include "WindowsServices.h"

#include <numeric>
#include <string>
#include <vector>

namespace {

enum class Source { PerformanceData, KernelIdleTimes };
Source source = Source::PerformanceData;
std::string sourceText;

// The kernel's last answer, between the two steps of a snapshot.
std::vector<int64_t> kernelIdle;
int64_t kernelStamp = 0;

int32_t beginKernelSnapshot() {
    if (!win::queryProcessorIdleTimes(kernelIdle, kernelStamp) || kernelIdle.empty()) {
        throw Exception("Unable to read the processors' idle times");
    }
    // The processors, then "_Total".
    return static_cast<int32_t>(kernelIdle.size()) + 1;
}

void finishKernelSnapshot(std::span<int64_t> idle, int64_t &stamp) {
    const size_t processors = kernelIdle.size();
    if (idle.size() > processors + 1) {
        throw Exception("The kernel lists fewer processors than it did before");
    }
    for (size_t i = 0; i < idle.size() && i < processors; ++i) {
        idle[i] = kernelIdle[i];
    }
    if (idle.size() == processors + 1) {
        // The total is the processors' average, as the performance data's "_Total" is. Each
        // counter stays far below 2^63 / 64 for centuries, so the sum cannot overflow.
        idle[processors] = std::accumulate(kernelIdle.begin(), kernelIdle.end(), int64_t{0}) /
                           static_cast<int64_t>(processors);
    }
    stamp = kernelStamp;
}

} // namespace

namespace platform {

bool startSampling(bool &ntFamily) {
    source = Source::PerformanceData;
    sourceText.clear();
    if (!perfdata::startSampling(ntFamily)) {
        return false;
    }
    if (!ntFamily) {
        sourceText = "Processor load: the statistics keys of the dynamic data.";
        return true;
    }
    // One look at the performance data decides: the snapshot begun here is simply not
    // finished, and the first collection begins its own.
    try {
        perfdata::beginSnapshot();
        sourceText = "Processor load: the registry's performance data.";
    } catch (const std::exception &error) {
        source = Source::KernelIdleTimes;
        sourceText = std::string("Processor load: the kernel's idle times of each processor (") +
                     error.what() + ").";
    }
    return true;
}

void stopSampling() {
    perfdata::stopSampling();
    std::vector<int64_t>().swap(kernelIdle);
}

int32_t beginSnapshot() {
    return source == Source::PerformanceData ? perfdata::beginSnapshot() : beginKernelSnapshot();
}

void finishSnapshot(std::span<int64_t> idle, int64_t &stamp) {
    if (source == Source::PerformanceData) {
        perfdata::finishSnapshot(idle, stamp);
    } else {
        finishKernelSnapshot(idle, stamp);
    }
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

std::string snapshotSource() {
    return sourceText;
}

} // namespace platform
