// SPDX-License-Identifier: MIT
// Counters of the two sources count alike but are not the same counters, so a figure between a
// snapshot of one and a snapshot of the other would mean nothing: the choice holds for the run.

#include "WindowsSamplerPlatform.h"

#include "Exception.h"

#include <numeric>

bool WindowsSamplerPlatform::startSampling(LegacyStatistics *&legacy) {
    m_source = Source::PerformanceData;
    m_sourceText.clear();
    if (!m_performanceData.startSampling(legacy)) {
        return false;
    }
    if (legacy != nullptr) {
        m_sourceText = "Processor load: the statistics keys of the dynamic data.";
        return true;
    }
    // One look at the performance data decides: the snapshot begun here is simply not
    // finished, and the first collection begins its own.
    try {
        m_performanceData.beginSnapshot();
        m_sourceText = "Processor load: the registry's performance data.";
    } catch (const std::exception &error) {
        m_source = Source::KernelIdleTimes;
        m_sourceText = std::string("Processor load: the kernel's idle times of each processor (") +
                       error.what() + ").";
    }
    return true;
}

void WindowsSamplerPlatform::stopSampling() {
    m_performanceData.stopSampling();
    std::vector<int64_t>().swap(m_kernelIdle);
}

int32_t WindowsSamplerPlatform::beginSnapshot() {
    return m_source == Source::PerformanceData ? m_performanceData.beginSnapshot()
                                               : beginKernelSnapshot();
}

void WindowsSamplerPlatform::finishSnapshot(std::span<int64_t> idle, int64_t &stamp) {
    if (m_source == Source::PerformanceData) {
        m_performanceData.finishSnapshot(idle, stamp);
    } else {
        finishKernelSnapshot(idle, stamp);
    }
}

int32_t WindowsSamplerPlatform::beginKernelSnapshot() {
    if (!m_kernel.queryProcessorIdleTimes(m_kernelIdle, m_kernelStamp) || m_kernelIdle.empty()) {
        throw Exception("Unable to read the processors' idle times");
    }
    // The processors, then "_Total".
    return static_cast<int32_t>(m_kernelIdle.size()) + 1;
}

void WindowsSamplerPlatform::finishKernelSnapshot(std::span<int64_t> idle, int64_t &stamp) {
    const size_t processors = m_kernelIdle.size();
    if (idle.size() > processors + 1) {
        throw Exception("The kernel lists fewer processors than it did before");
    }
    for (size_t i = 0; i < idle.size() && i < processors; ++i) {
        idle[i] = m_kernelIdle[i];
    }
    if (idle.size() == processors + 1) {
        // The total is the processors' average, as the performance data's "_Total" is. Each
        // counter stays far below 2^63 / 64 for centuries, so the sum cannot overflow.
        idle[processors] = std::accumulate(m_kernelIdle.begin(), m_kernelIdle.end(), int64_t{0}) /
                           static_cast<int64_t>(processors);
    }
    stamp = m_kernelStamp;
}
