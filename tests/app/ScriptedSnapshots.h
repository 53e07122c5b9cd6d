// SPDX-License-Identifier: MIT
#pragma once

// A snapshot source at the sampler's interface for the window's tests, so that the loads the
// window shows are chosen by the test. Each snapshot is the next one the test queued: an idle
// counter per instance and a stamp, in 100-ns units. A test starts the sampler over it:
//     ScriptedSnapshots snapshots;
//     ProcessorSamplerStartup(snapshots);
//     snapshots.queueLoads({0.0, 0.37, 0.5}); // a baseline, then a snapshot giving these loads
//     CollectProcessorSample();              // baseline
//     CollectProcessorSample();              // ProcessorLoadFraction(1) is now 0.37
// and ends with ProcessorSamplerShutdown() while the source still lives.

#include "SamplerPlatform.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

class ScriptedSnapshots final : public SamplerPlatform {
public:
    // One second in the stamps' unit.
    static constexpr int64_t kSecond = 10000000;
    // The stamp of a baseline snapshot: a machine that has run for a while.
    static constexpr int64_t kBaseStamp = 86400 * kSecond;

    void queueCounters(std::vector<int64_t> counters, int64_t stamp);
    // Queues the snapshot one second after the last one queued whose counters give each
    // instance the load fractions[i] over that second. When nothing was queued yet, or the last
    // snapshot has another number of instances, a baseline snapshot (counters at 1000 s, stamp
    // kBaseStamp) is queued first. The figure is 1 - round((1 - f) * 10^7) / 10^7: exactly f for
    // fractions such as 0.5 or 0.375, and for f a whole percent p / 100 it rounds to p when
    // multiplied by 100.
    void queueLoads(const std::vector<double> &fractions);
    // The next count snapshots raise an Exception with text instead.
    void failSnapshots(int count, std::string text);

    // When the queue is empty a snapshot repeats the last one (equal stamps, so every figure is
    // 0.0); before any, it raises "No snapshot is queued".
    bool startSampling(LegacyStatistics *&legacy) override;
    void stopSampling() override {}
    int32_t beginSnapshot() override;
    void finishSnapshot(std::span<int64_t> idle, int64_t &stamp) override;

private:
    struct Snapshot {
        std::vector<int64_t> counters;
        int64_t stamp = 0;
    };

    std::deque<Snapshot> m_queued;
    std::optional<Snapshot> m_lastQueued;
    std::optional<Snapshot> m_current;
    int m_failures = 0;
    std::string m_failureText;
};
