// SPDX-License-Identifier: MIT
#pragma once

// The performance-data source: the registry's data of the processor object, walked for its
// idle counter, and the legacy family's statistics keys, over the services it is given. Alone it
// is what the block walk's tests and fuzz target run over; the Windows platform runs it with the
// kernel's idle times to fall back on (WindowsSamplerPlatform.h).

#include "PerfDataLayout.h"
#include "SamplerPlatform.h"
#include "WindowsServices.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class PerfDataSource final : public SamplerPlatform, private LegacyStatistics {
public:
    explicit PerfDataSource(win::Services &services) : m_services(services) {}

    bool startSampling(LegacyStatistics *&legacy) override;
    void stopSampling() override;
    int32_t beginSnapshot() override;
    void finishSnapshot(std::span<int64_t> idle, int64_t &stamp) override;

private:
    void startMonitoring(uint32_t &percent) override;
    void readPercent(uint32_t &percent) override;
    void stopMonitoring(uint32_t &percent) override;

    std::span<const std::byte> queryGrowingBuffer();
    template <class T> T readAt(uint64_t position) const;
    void readLegacyValue(win::DynDataKey key, uint32_t &percent);

    win::Services &m_services;

    // The sampler's own state of the source, by the names of its design.
    std::vector<std::byte> SampleBuffer;
    int32_t SampleBufferSize = 0;
    perf::OSVERSIONINFOW VersionInfo{};
    win::DynDataKey LegacyDataKey = 0;

    // The block of the snapshot begun, and its processor object; meaningful only until the
    // snapshot is finished.
    std::span<const std::byte> m_data;
    uint64_t m_objectPosition = 0;
    perf::PERF_OBJECT_TYPE m_object{};
};
