// SPDX-License-Identifier: MIT
// The program's start-up step, over the source of the platform the build picks.

#include "ProcessorSampler.h"
#include "SamplerPlatform.h"

void ProcessorSamplerStartup() {
    ProcessorSamplerStartup(systemSamplerPlatform());
}
