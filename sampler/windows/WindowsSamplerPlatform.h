// SPDX-License-Identifier: MIT
#pragma once

// The sampler's platform on Windows: the performance data where it describes the processors,
// the kernel's idle times where it does not, over the services it is given (the system's, or a
// test's scripted ones). The choice is made once, at start-up, and holds for the run.

#include "PerfDataSource.h"
#include "SamplerPlatform.h"
#include "WindowsServices.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class WindowsSamplerPlatform final : public SamplerPlatform {
public:
    WindowsSamplerPlatform(win::Services &services, win::KernelIdleTimes &kernel)
        : m_performanceData(services), m_kernel(kernel) {}

    bool startSampling(LegacyStatistics *&legacy) override;
    void stopSampling() override;
    int32_t beginSnapshot() override;
    void finishSnapshot(std::span<int64_t> idle, int64_t &stamp) override;

    // Which data the snapshots come from, for the log: one sentence, in English like the
    // sampler's other texts; decided by the start-up step, and empty before it.
    const std::string &snapshotSource() const { return m_sourceText; }

private:
    enum class Source { PerformanceData, KernelIdleTimes };

    int32_t beginKernelSnapshot();
    void finishKernelSnapshot(std::span<int64_t> idle, int64_t &stamp);

    PerfDataSource m_performanceData;
    win::KernelIdleTimes &m_kernel;
    Source m_source = Source::PerformanceData;
    std::string m_sourceText;
    // The kernel's last answer, between the two steps of a snapshot.
    std::vector<int64_t> m_kernelIdle;
    int64_t m_kernelStamp = 0;
};
