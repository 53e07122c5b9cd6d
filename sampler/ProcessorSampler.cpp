// SPDX-License-Identifier: MIT
#include "ProcessorSampler.h"

#include "Exception.h"
#include "LoadFraction.h"
#include "SamplerPlatform.h"

#include <memory>
#include <span>
#include <utility>

namespace {

// Module state, in the order of the sampler's design.
int32_t InstanceCount = -1;
std::unique_ptr<int64_t[]> CurrentValues;
std::unique_ptr<int64_t[]> PreviousValues;
int64_t CurrentStamp = 0;
int64_t PreviousStamp = 0;
bool NtFamily = false;
bool LegacyActive = false;
uint32_t LegacyPercent = 0;

// The source the start-up step was given, and the legacy family's figure where it has one.
SamplerPlatform *platform = nullptr;
LegacyStatistics *legacy = nullptr;

// The snapshot being taken goes here, so that one that fails half-way leaves both of the
// others as they were; a complete one takes the current array's place.
std::unique_ptr<int64_t[]> incomingValues;
// Complete collections since the value arrays were sized, counted up to 2. Until both
// snapshots are filled, PreviousValues holds no defined values, so figures stay 0.0.
int snapshotsFilled = 0;
// Between the start-up and the shutdown step.
bool running = false;

void collectPerformanceData() {
    if (!running) {
        throw Exception("The processor sampler is not running");
    }
    const int32_t listed = platform->beginSnapshot();
    // The count is fixed by the first snapshot that lists 0 or more instances, even when that
    // snapshot then fails to complete.
    if (InstanceCount < 0) {
        InstanceCount = listed;
        if (InstanceCount > 0) {
            CurrentValues = std::make_unique_for_overwrite<int64_t[]>(InstanceCount);
            PreviousValues = std::make_unique_for_overwrite<int64_t[]>(InstanceCount);
            incomingValues = std::make_unique_for_overwrite<int64_t[]>(InstanceCount);
        }
        snapshotsFilled = 0;
    }
    const size_t count = InstanceCount > 0 ? static_cast<size_t>(InstanceCount) : 0;
    int64_t stamp = 0;
    platform->finishSnapshot(std::span(incomingValues.get(), count), stamp);

    std::swap(PreviousValues, CurrentValues);
    std::swap(CurrentValues, incomingValues);
    PreviousStamp = CurrentStamp;
    CurrentStamp = stamp;
    if (snapshotsFilled < 2) {
        ++snapshotsFilled;
    }
}

void collectLegacy() {
    // Also after a start-up that could not tell the family: there is no legacy figure to ask.
    if (!running) {
        throw Exception("The processor sampler is not running");
    }
    if (!LegacyActive) {
        legacy->startMonitoring(LegacyPercent);
        LegacyActive = true;
    }
    legacy->readPercent(LegacyPercent);
}

} // namespace

void ProcessorSamplerStartup(SamplerPlatform &source) {
    // Everything back to its start value, so that a shutdown and a new start-up leave nothing of
    // the earlier run behind.
    InstanceCount = -1;
    CurrentValues.reset();
    PreviousValues.reset();
    incomingValues.reset();
    CurrentStamp = 0;
    PreviousStamp = 0;
    snapshotsFilled = 0;
    LegacyActive = false;
    LegacyPercent = 0;
    NtFamily = false;
    legacy = nullptr;
    platform = &source;
    running = false;

    LegacyStatistics *family = nullptr;
    if (!platform->startSampling(family)) {
        throw Exception("Cannot get the Windows version");
    }
    legacy = family;
    NtFamily = legacy == nullptr;
    running = true;
}

void ProcessorSamplerShutdown() {
    ReleaseProcessorSampling();
    if (platform != nullptr) {
        platform->stopSampling();
    }
    running = false;
}

void CollectProcessorSample() {
    if (NtFamily) {
        collectPerformanceData();
    } else {
        collectLegacy();
    }
}

int32_t ProcessorInstanceCount() {
    if (!NtFamily) {
        return 1;
    }
    if (InstanceCount < 0) {
        CollectProcessorSample();
    }
    return InstanceCount;
}

double ProcessorLoadFraction(int32_t index) {
    if (!NtFamily) {
        if (index != 0) {
            throw Exception("CPU index out of bounds");
        }
        if (!LegacyActive) {
            CollectProcessorSample();
        }
        return LegacyPercent / 100.0;
    }

    if (InstanceCount < 0) {
        CollectProcessorSample();
    }
    if (index < 0 || index >= InstanceCount) {
        throw Exception("CPU index out of bounds");
    }
    if (snapshotsFilled < 2) {
        return 0.0;
    }
    return loadFraction(PreviousValues[index], CurrentValues[index], PreviousStamp, CurrentStamp);
}

void ReleaseProcessorSampling() {
    if (NtFamily || !LegacyActive) {
        return;
    }
    LegacyActive = false;
    legacy->stopMonitoring(LegacyPercent);
}
