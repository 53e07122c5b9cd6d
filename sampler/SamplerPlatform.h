// SPDX-License-Identifier: MIT
#pragma once

// What the processor sampler asks of the operating system. The start-up step is handed the
// source it runs over: the program's is the system's own (systemSamplerPlatform, from the
// platform folder the build picks: sampler/linux/ or sampler/windows/); a test or a benchmark
// hands it a source of its own.
//
// A snapshot is the processor instances in a stable order (on Linux the processors by number,
// then "_Total"), a cumulative counter per instance that grows, in 100-ns units, while the
// instance is not busy, and one time stamp in the same unit. It is taken in two steps, so that
// the sampler can fix its instance count from the first snapshot before it knows whether that
// snapshot completes. A source raises Exception, with a text that says what went wrong, when a
// step cannot be done.

#include <cstdint>
#include <span>

// The legacy platform family's one usage figure in percent, for a system of that family.
// Starting the monitoring reads a first figure; stopping it reads a last one and raises nothing.
class LegacyStatistics {
public:
    virtual void startMonitoring(uint32_t &percent) = 0;
    virtual void readPercent(uint32_t &percent) = 0;
    virtual void stopMonitoring(uint32_t &percent) = 0;

protected:
    ~LegacyStatistics() = default;
};

class SamplerPlatform {
public:
    // The start-up step's part: gets the source ready for a fresh run (nothing of an earlier
    // run counts) and tells the platform family: legacy is the family's usage figure when the
    // system is of the legacy family, nullptr for a family with performance data. False when
    // the family cannot be told.
    virtual bool startSampling(LegacyStatistics *&legacy) = 0;

    // The shutdown step's part: frees what the source holds.
    virtual void stopSampling() = 0;

    // Takes the data of one snapshot and answers the number of instances it lists. Nothing
    // that the sampler reads changes before finishSnapshot.
    virtual int32_t beginSnapshot() = 0;

    // Completes the snapshot begun: the counters of the first idle.size() instances, in
    // instance order, and the time stamp. idle.size() is never more than beginSnapshot
    // answered, except when a source lists fewer instances than it did before, which raises.
    virtual void finishSnapshot(std::span<int64_t> idle, int64_t &stamp) = 0;

protected:
    ~SamplerPlatform() = default;
};

// The system's own source, of the platform the build picks; it lives as long as the process.
SamplerPlatform &systemSamplerPlatform();
