// SPDX-License-Identifier: MIT
#pragma once

// Processor load per processor instance (on Linux each processor that exists, then "_Total"),
// from the last two snapshots of the system's idle counters. A module of free operations over
// module-level state, used from one thread at a time. Every error is an Exception with an English
// text.
//
// Calling order: ProcessorSamplerStartup once before anything else; then per period
// CollectProcessorSample, ProcessorInstanceCount, ProcessorLoadFraction for each index wanted;
// ProcessorSamplerShutdown once at the end. Until two snapshots exist every figure is 0.0.
//
// Shutdown followed by Startup gives a module in its start state again (nothing of the earlier
// run survives, in the module or in its snapshot source), which is how tests begin each case
// afresh.

#include <cstdint>

class SamplerPlatform;

// The start-up step over the snapshot source given, which serves until the next start-up and
// must live as long: resets the module, has the source allocate its snapshot buffer and picks
// the mode from the platform family. Raises "Cannot get the Windows version" when the source
// cannot tell the family.
void ProcessorSamplerStartup(SamplerPlatform &platform);

// The program's start-up step: the same over the system's own source (library sampler).
void ProcessorSamplerStartup();

// The shutdown step: ReleaseProcessorSampling, then the snapshot buffer is freed.
void ProcessorSamplerShutdown();

// Takes one snapshot.
void CollectProcessorSample();

// Number of instances of the processor object (legacy mode: 1). Collects first when no
// snapshot has been taken yet.
int32_t ProcessorInstanceCount();

// Load of instance index between the last two snapshots: 1.0 is busy for the whole interval.
// Not limited to 0..1. Raises "CPU index out of bounds" for an index outside the instances.
double ProcessorLoadFraction(int32_t index);

// Stops the legacy platform's monitoring when it was started; raises nothing.
void ReleaseProcessorSampling();
