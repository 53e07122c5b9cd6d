// SPDX-License-Identifier: MIT
// The Windows platform's choice of source, over scripted services: the performance data where it
// describes the processors, the kernel's idle times where it does not, decided at start-up.

#include "ErrorOf.h"
#include "FakeServices.h"
#include "ProcessorSampler.h"
#include "WindowsSamplerPlatform.h"

#include <gtest/gtest.h>

namespace {

using fake::kBaseStamp;
using fake::kSecond;

class FallbackTest : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    void TearDown() override { ProcessorSamplerShutdown(); }
    void start() { ProcessorSamplerStartup(m_platform); }

    static fake::Snapshot withoutProcessorObject() {
        fake::Snapshot snapshot;
        snapshot.counters = {0, 0};
        snapshot.hasProcessorObject = false;
        return snapshot;
    }

    WindowsSamplerPlatform m_platform{fake::services(), fake::kernel()};
};

TEST_F(FallbackTest, PerformanceDataWithAProcessorObjectIsTheSource) {
    // The start-up step's look at the data answers the first snapshot queued.
    fake::queueLoads({0.0, 0.0});
    fake::queueLoads({0.25, 0.5});
    // The kernel would say otherwise: it is not asked.
    fake::queueKernelIdleTimes({0, 0, 0}, 0);
    fake::queueKernelIdleTimes({kSecond, kSecond, kSecond}, kSecond);
    start();
    EXPECT_EQ(m_platform.snapshotSource(), "Processor load: the registry's performance data.");

    CollectProcessorSample();
    CollectProcessorSample();
    ASSERT_EQ(ProcessorInstanceCount(), 2);
    EXPECT_DOUBLE_EQ(ProcessorLoadFraction(0), 0.25);
    EXPECT_DOUBLE_EQ(ProcessorLoadFraction(1), 0.5);
}

TEST_F(FallbackTest, WithoutAProcessorObjectTheKernelsIdleTimesGiveProcessorsThenTheirAverage) {
    fake::queueSnapshot(withoutProcessorObject());
    // Three processors over one second: idle a quarter, all of it, none of it.
    fake::queueKernelIdleTimes({10 * kSecond, 20 * kSecond, 30 * kSecond}, 100 * kSecond);
    fake::queueKernelIdleTimes({10 * kSecond + kSecond / 4, 21 * kSecond, 30 * kSecond},
                               101 * kSecond);
    start();
    EXPECT_EQ(m_platform.snapshotSource(),
              "Processor load: the kernel's idle times of each processor (Unable to locate the "
              "\"Processor\" performance object).");

    CollectProcessorSample();
    ASSERT_EQ(ProcessorInstanceCount(), 4);
    CollectProcessorSample();
    EXPECT_DOUBLE_EQ(ProcessorLoadFraction(0), 0.75);
    EXPECT_DOUBLE_EQ(ProcessorLoadFraction(1), 0.0);
    EXPECT_DOUBLE_EQ(ProcessorLoadFraction(2), 1.0);
    // "_Total" last: idle (1/4 + 1 + 0) / 3 of the second.
    EXPECT_NEAR(ProcessorLoadFraction(3), 1.0 - 1.25 / 3, 1e-7);
    EXPECT_EQ(errorOf([] { ProcessorLoadFraction(4); }), "CPU index out of bounds");
}

TEST_F(FallbackTest, AQueryThatFailsAtStartUpAlsoLeavesItToTheKernel) {
    fake::queueCounters({0, 0}, kBaseStamp);
    fake::failQueries(1, 1010); // the counter library answers nothing useful
    fake::queueKernelIdleTimes({kSecond}, kSecond);
    start();
    EXPECT_NE(m_platform.snapshotSource().find("kernel's idle times"), std::string::npos);
    EXPECT_EQ(ProcessorInstanceCount(), 2);
}

TEST_F(FallbackTest, TheChoiceHoldsForTheRun) {
    // Performance data at start-up; its processor object vanishing later is an error of that
    // source, not a switch to counters of another meaning.
    fake::queueCounters({0, 0}, kBaseStamp);
    fake::queueCounters({0, 0}, kBaseStamp);
    fake::queueSnapshot(withoutProcessorObject());
    fake::queueKernelIdleTimes({0, 0}, 0);
    start();
    CollectProcessorSample();
    EXPECT_EQ(errorOf([] { CollectProcessorSample(); }),
              "Unable to locate the \"Processor\" performance object");
}

TEST_F(FallbackTest, AKernelThatDoesNotAnswerFailsTheCollection) {
    fake::queueSnapshot(withoutProcessorObject());
    start();
    EXPECT_EQ(errorOf([] { CollectProcessorSample(); }),
              "Unable to read the processors' idle times");
    // Nothing was sized by it: the next call collects again.
    fake::queueKernelIdleTimes({0, 0}, 0);
    EXPECT_EQ(ProcessorInstanceCount(), 3);
}

} // namespace
