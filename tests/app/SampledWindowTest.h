// SPDX-License-Identifier: MIT
#pragma once

#include "WindowTestBase.h"

#include "ProcessorSampler.h"
#include "ScriptedSnapshots.h"

// A window over scripted snapshots, the sampler started afresh for each test.
class SampledWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ProcessorSamplerStartup(m_snapshots);
    }
    void TearDown() override {
        WindowTest::TearDown();
        ProcessorSamplerShutdown();
    }

    ScriptedSnapshots m_snapshots;
};
