// SPDX-License-Identifier: MIT
#pragma once

// Scripted stand-ins for the first platform's services, under its snapshot sources in the tests
// of the sampler's rules and of the block walk. Each performance-data query answers with the
// next queued snapshot, built into a valid block in the published layout; failures are injected
// per snapshot or per query. Everything it is asked is logged for the test to check.
//
// A test begins with:
//     fake::reset();                                  // NT family, empty queues and logs
//     ProcessorSamplerStartup(fake::performanceData());
// and ends with ProcessorSamplerShutdown(). Shutdown then startup leaves the sampler in its
// start state again.
//
// Figures need two snapshots; the quickest way to chosen loads is
//     fake::queueLoads({0.0, 0.37, 0.5});   // a baseline snapshot, then one giving these loads
//     CollectProcessorSample();              // baseline
//     CollectProcessorSample();              // ProcessorLoadFraction(1) is now 0.37
// and every later queueLoads call queues one more snapshot that follows the last one.

#include "PerfDataSource.h"
#include "WindowsServices.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fake {

// The services, answering from the queues below.
win::Services &services();
win::KernelIdleTimes &kernel();
// The block walk over services(), alone: what the sampler's rules are tested over.
PerfDataSource &performanceData();

// One second in the stamps' unit (100-ns intervals).
constexpr int64_t kSecond = 10000000;
// The stamp of a baseline snapshot: 2024-03-01 12:00:00 UTC as a FILETIME.
constexpr int64_t kBaseStamp = 133537680000000000;

struct Snapshot {
    // The raw counter of each instance, in instance order; NumInstances is their number.
    std::vector<int64_t> counters;
    // FILETIME of the block's SystemTime; the block carries whole milliseconds, so the stamp
    // the sampler sees is this one rounded down to a multiple of 10 000.
    int64_t stamp = kBaseStamp;

    // Shape of the block, for the failure cases.
    bool hasProcessorObject = true;      // false: the object carries title index 230 instead of 238
    bool hasCounter = true;              // false: no definition with title index 6
    std::optional<int32_t> numInstances; // a count other than counters.size()
    uint32_t padding = 0;                // extra bytes at the end, to outgrow the buffer
    std::optional<uint32_t> returnedBytes; // answer with fewer bytes than the block holds
    bool invalidTime = false;              // a SystemTime of 31 February
};

// The block a query answers for the snapshot. It is shaped unlike the Linux one, so that the
// sampler's walk is shown to follow the lengths and offsets stored in it: an unrelated object
// comes first, the processor object has three counters with counter 6 in the middle, and
// instance lengths vary.
std::vector<std::byte> buildBlock(const Snapshot &snapshot);

// Back to the start: NT family, version query succeeds, no snapshots, no failures, empty logs.
void reset();

void queueSnapshot(Snapshot snapshot);
// counters at stamp, an ordinary block.
void queueCounters(std::vector<int64_t> counters, int64_t stamp);
// Queues the snapshot one second after the last one queued whose counters give each instance
// the load fractions[i] over that second. When nothing was queued yet, or the last snapshot has
// another number of instances, a baseline snapshot (counters at 1000 s, stamp kBaseStamp) is
// queued first. The figure is 1 - round((1 - f) * 10^7) / 10^7: f within 5e-8, exactly f for
// fractions such as 0.5 or 0.375, and for f a whole percent p / 100 it rounds to p when
// multiplied by 100. For other intervals or exact counters use queueCounters.
void queueLoads(const std::vector<double> &fractions);

// The next count queries answer error instead of data (after any ERROR_MORE_DATA rounds).
void failQueries(int count, int32_t error);

// When the queue is empty the query answers the last snapshot again (equal stamps, so every
// figure is 0.0); before any snapshot it answers 21 (device not ready).

void setPlatformId(uint32_t platformId); // 2 = NT family (the default), 1 = legacy
void setVersionQueryFails(bool fails);

// Legacy statistics keys. Every value read takes the next queued reading; the last one repeats
// when the queue is empty (0 before any).
void queueLegacyReading(uint32_t percent);
// Opening this sub-key ("PerfStats\StartStat", "PerfStats\StatData", "PerfStats\StopStat")
// fails with error 2.
void failLegacyKey(const std::string &subKey);

// The kernel's idle times of each processor: every query takes the next queued answer, and the
// last one repeats when the queue is empty; before any, the kernel does not answer.
void queueKernelIdleTimes(std::vector<int64_t> idle, int64_t stamp);

// The size offered to each performance-data query, in order.
const std::vector<uint32_t> &queriedSizes();
// One entry per legacy operation: "open PerfStats\StartStat", "read PerfStats\StartStat",
// "close PerfStats\StartStat", ... (failed opens too).
const std::vector<std::string> &legacyLog();
// Legacy keys opened and not yet closed.
int openLegacyKeys();

} // namespace fake
