// SPDX-License-Identifier: MIT
#pragma once

// What the processor sampler asks of the operating system: one implementation per platform
// folder, chosen by the build (sampler/linux/ for the program, sampler/windows/ for the first
// platform's performance data); tests link a scripted source in place of the system's.
//
// A snapshot is the processor instances in a stable order (on Linux the processors by number,
// then "_Total"), a cumulative counter per instance that grows, in 100-ns units, while the
// instance is not busy, and one time stamp in the same unit. It is taken in two steps, so that
// the sampler can fix its instance count from the first snapshot before it knows whether that
// snapshot completes. A source raises Exception, with a text that says what went wrong, when a
// step cannot be done.

#include <cstdint>
#include <span>

namespace platform {

// The start-up step's part: gets the source ready for a fresh run (nothing of an earlier run
// counts) and tells the platform family: true for a family with performance data, false for
// the legacy family with one usage figure. False when the family cannot be told.
bool startSampling(bool &ntFamily);

// The shutdown step's part: frees what the source holds.
void stopSampling();

// Takes the data of one snapshot and answers the number of instances it lists. Nothing that the
// sampler reads changes before finishSnapshot.
int32_t beginSnapshot();

// Completes the snapshot begun: the counters of the first idle.size() instances, in instance
// order, and the time stamp. idle.size() is never more than beginSnapshot answered, except
// when a source lists fewer instances than it did before, which raises.
void finishSnapshot(std::span<int64_t> idle, int64_t &stamp);

// The legacy family's usage figure in percent. Starting the monitoring reads a first figure;
// stopping it reads a last one and raises nothing.
void startLegacyMonitoring(uint32_t &percent);
void readLegacyPercent(uint32_t &percent);
void stopLegacyMonitoring(uint32_t &percent);

} // namespace platform
