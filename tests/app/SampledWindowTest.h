// SPDX-License-Identifier: MIT
#pragma once

#include "WindowTestBase.h"

#include "FakeSamplerPlatform.h"
#include "ProcessorSampler.h"

// A window over the scripted sampler, which starts afresh for each test.
class SampledWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        fake::reset();
        ProcessorSamplerStartup();
    }
    void TearDown() override {
        WindowTest::TearDown();
        ProcessorSamplerShutdown();
    }
};
