// SPDX-License-Identifier: MIT
// The sampler's rules, over the block walk and the scripted services.

#include "ProcessorSampler.h"
#include "ErrorOf.h"
#include "FakeServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ostream>
#include <string>

namespace {

using fake::kBaseStamp;
using fake::kSecond;

// The sampler is driven through free functions and keeps its state between calls, so each test has
// to start it and stop it again. Start-up over this source takes no snapshot, which is why a test
// can fill the queues afterwards and count queries from zero.
class ProcessorSamplerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        ProcessorSamplerStartup(fake::performanceData());
    }
    void TearDown() override { ProcessorSamplerShutdown(); }
};

// The counters measure idle time, so a load is 1 minus counter step over stamp step: 5 s to 5.5 s
// over 2 s gives 1 - 0.25 = 0.75, and a step of -1 s gives 1 + 0.5 = 1.5. The last figure pins
// that nothing is limited to 1. These quotients are exact in binary, hence EXPECT_EQ.
TEST_F(ProcessorSamplerTest, LoadIsTheComplementOfTheIdleShareBetweenTwoSnapshots) {
    fake::queueCounters({5 * kSecond, 9 * kSecond, 0}, kBaseStamp);
    // Idle for 1/4, all, none, and the counter going down, over 2 s.
    fake::queueCounters({5 * kSecond + kSecond / 2, 11 * kSecond, -kSecond},
                        kBaseStamp + 2 * kSecond);

    CollectProcessorSample();
    ASSERT_EQ(ProcessorInstanceCount(), 3);
    // One snapshot is no interval yet.
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ProcessorLoadFraction(i), 0.0) << i;
    }

    CollectProcessorSample();
    EXPECT_EQ(ProcessorLoadFraction(0), 0.75);
    EXPECT_EQ(ProcessorLoadFraction(1), 0.0);
    EXPECT_EQ(ProcessorLoadFraction(2), 1.5);

    // Reading again takes no snapshot and gives the same figures.
    const size_t queries = fake::queriedSizes().size();
    EXPECT_EQ(ProcessorInstanceCount(), 3);
    EXPECT_EQ(ProcessorLoadFraction(0), 0.75);
    EXPECT_EQ(fake::queriedSizes().size(), queries);
}

// The first queueLoads call queues two snapshots and the second call one more, so three
// collections use up the queue. Idle steps are whole 100-ns units, which is where the 5e-8
// tolerance comes from.
TEST_F(ProcessorSamplerTest, QueueLoadsGivesTheChosenFigures) {
    const std::vector<double> loads = {0.0, 0.37, 1.0, 0.375, 0.05};
    fake::queueLoads(loads);
    fake::queueLoads({0.5, 0.5, 0.5, 0.5, 0.5});
    CollectProcessorSample();
    CollectProcessorSample();
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(ProcessorLoadFraction(i), loads[i], 5e-8) << i;
    }
    // A load of 0.375 leaves an idle step of exactly 6 250 000 units out of 10 000 000, so no
    // rounding is involved and the figure can be compared exactly.
    EXPECT_EQ(ProcessorLoadFraction(3), 0.375);
    CollectProcessorSample();
    EXPECT_EQ(ProcessorLoadFraction(4), 0.5);
}

// On an unsized sampler the bounds are not known yet, so the read has to collect before it can
// judge the index. The error comes after that collection and does not undo it: the count is then
// answered without a second query.
TEST_F(ProcessorSamplerTest, FirstReadCollectsOnceEvenForAnIndexOutOfBounds) {
    fake::queueLoads({0.2, 0.4});
    EXPECT_EQ(errorOf([] { ProcessorLoadFraction(7); }), "CPU index out of bounds");
    EXPECT_EQ(fake::queriedSizes().size(), 1u);
    EXPECT_EQ(ProcessorInstanceCount(), 2);
    EXPECT_EQ(fake::queriedSizes().size(), 1u);
}

TEST_F(ProcessorSamplerTest, InstanceCountCollectsOnlyBeforeTheFirstSnapshot) {
    fake::queueLoads({0.2, 0.4, 0.6});
    EXPECT_EQ(ProcessorInstanceCount(), 3);
    EXPECT_EQ(ProcessorInstanceCount(), 3);
    EXPECT_EQ(fake::queriedSizes().size(), 1u);
}

TEST_F(ProcessorSamplerTest, IndexBounds) {
    fake::queueLoads({0.1, 0.2, 0.3, 0.4, 0.5});
    CollectProcessorSample();
    CollectProcessorSample();
    // Covers the nearest index outside on each side and both ends of the type, where a check done
    // with arithmetic on the index could overflow.
    for (const int32_t index : {-1, 5, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(errorOf([=] { ProcessorLoadFraction(index); }), "CPU index out of bounds")
            << index;
    }
    EXPECT_NEAR(ProcessorLoadFraction(4), 0.5, 5e-8);
}

// A query that does not fit is repeated with 4096 bytes more: 8192, 12288 and 16384 are too small
// for this block, and 20480 holds it. Both snapshots are queued before the first collection; the
// queue holds copies, so changing big in between is harmless.
TEST_F(ProcessorSamplerTest, BufferGrowsBy4096UntilTheDataFitsAndKeepsItsSize) {
    fake::Snapshot big;
    big.counters = {1, 2};
    big.padding = 19600; // a block of a little over 20 000 bytes
    fake::queueSnapshot(big);
    big.padding = 0; // a small block afterwards: the buffer does not shrink
    big.stamp += kSecond;
    fake::queueSnapshot(big);

    CollectProcessorSample();
    EXPECT_EQ(fake::queriedSizes(), (std::vector<uint32_t>{8192, 12288, 16384, 20480}));
    CollectProcessorSample();
    EXPECT_EQ(fake::queriedSizes().back(), 20480u);
    // Four queries for the growing round and a single one for the second collection, which offers
    // the size reached before.
    EXPECT_EQ(fake::queriedSizes().size(), 5u);
}

// The third stamp is 9999 units later, one short of a millisecond, so both blocks carry the same
// time and the interval is zero. The counters do differ, so the zeros come from the rule for an
// empty interval, which also avoids dividing by zero.
TEST_F(ProcessorSamplerTest, EqualStampsGiveZero) {
    fake::queueCounters({0, 0}, kBaseStamp);
    fake::queueCounters({kSecond, 0}, kBaseStamp + 2 * kSecond);
    // Within the same millisecond: the block carries the same SystemTime.
    fake::queueCounters({kSecond + 5, 77}, kBaseStamp + 2 * kSecond + 9999);
    CollectProcessorSample();
    CollectProcessorSample();
    // Makes sure there is a figure other than zero to lose before the collection with the equal
    // stamp.
    ASSERT_EQ(ProcessorLoadFraction(1), 1.0);
    CollectProcessorSample();
    EXPECT_EQ(ProcessorLoadFraction(0), 0.0);
    EXPECT_EQ(ProcessorLoadFraction(1), 0.0);
}

// The idle step is +0.5 s and the time step -1 s, so the load is 1 - (0.5 / -1) = 1.5. The sign of
// the interval is neither corrected nor treated as an error.
TEST_F(ProcessorSamplerTest, NegativeTimeStepPassesThroughUnlimited) {
    fake::queueCounters({0}, kBaseStamp);
    // Clock set back 1 s while the counter grew by half a second.
    fake::queueCounters({kSecond / 2}, kBaseStamp - kSecond);
    CollectProcessorSample();
    CollectProcessorSample();
    EXPECT_EQ(ProcessorLoadFraction(0), 1.5);
}

// The instance count comes from the processor object, so without that object there is nothing to
// size from. The bad block has two instances and the next one three, which shows that the count is
// taken from the good block.
TEST_F(ProcessorSamplerTest, MissingObjectLeavesTheSamplerUnsized) {
    fake::Snapshot noObject;
    noObject.counters = {1, 2};
    noObject.hasProcessorObject = false;
    fake::queueSnapshot(noObject);
    fake::queueLoads({0.25, 0.5, 0.75});

    EXPECT_EQ(errorOf([] { ProcessorInstanceCount(); }),
              "Unable to locate the \"Processor\" performance object");
    // Still unsized: the next read collects again and sizes from that block.
    EXPECT_EQ(ProcessorInstanceCount(), 3);
    EXPECT_EQ(fake::queriedSizes().size(), 2u);
}

// The instance count is taken from the object before the counter is looked up, so it stays fixed
// at 3 although the same call raises. No snapshot was stored, so a load reads 0.0 without
// collecting.
TEST_F(ProcessorSamplerTest, MissingCounterFixesTheCountButNeverMovesTheSnapshots) {
    fake::Snapshot noCounter;
    noCounter.counters = {10, 20, 30};
    noCounter.hasCounter = false;
    fake::queueSnapshot(noCounter);

    EXPECT_EQ(errorOf([] { ProcessorInstanceCount(); }),
              "Unable to locate the \"% of CPU usage\" performance counter");
    EXPECT_EQ(ProcessorInstanceCount(), 3); // fixed, no new collection
    EXPECT_EQ(fake::queriedSizes().size(), 1u);
    EXPECT_EQ(ProcessorLoadFraction(2), 0.0);
    // The queue is empty by now, so the fake answers the same block again and an explicit
    // collection meets the same error.
    EXPECT_EQ(errorOf([] { CollectProcessorSample(); }),
              "Unable to locate the \"% of CPU usage\" performance counter");
}

// A count of zero is a valid size, not a sign of an unsized sampler. The two queries are the first
// count and the explicit collection; the later reads add none, and the block with two instances
// does not enlarge the count.
TEST_F(ProcessorSamplerTest, ZeroInstancesIsFinal) {
    fake::queueCounters({}, kBaseStamp);
    fake::queueLoads({0.5, 0.5});
    EXPECT_EQ(ProcessorInstanceCount(), 0);
    CollectProcessorSample(); // a block with instances changes nothing now
    EXPECT_EQ(ProcessorInstanceCount(), 0);
    EXPECT_EQ(errorOf([] { ProcessorLoadFraction(0); }), "CPU index out of bounds");
    EXPECT_EQ(fake::queriedSizes().size(), 2u);
}

// A negative count is handed to the caller as it is but leaves the sampler unsized, so four reads
// make four queries, the fake repeating its last block. Index -1 is refused as well, although it
// is greater than the count of -3.
TEST_F(ProcessorSamplerTest, NegativeInstanceCountCollectsAgainOnEveryRead) {
    fake::Snapshot negative;
    negative.numInstances = -3;
    fake::queueSnapshot(negative);

    EXPECT_EQ(ProcessorInstanceCount(), -3);
    EXPECT_EQ(ProcessorInstanceCount(), -3);
    EXPECT_EQ(errorOf([] { ProcessorLoadFraction(0); }), "CPU index out of bounds");
    EXPECT_EQ(errorOf([] { ProcessorLoadFraction(-1); }), "CPU index out of bounds");
    EXPECT_EQ(fake::queriedSizes().size(), 4u);
}

// The first block moves the stamps but has no counters to store. If the baseline, with counters at
// 1000 s, were measured against empty values one second earlier, the load would be 1 - 1000 =
// -999; the expected 0.0 shows that two real snapshots are needed after sizing.
TEST_F(ProcessorSamplerTest, SizingAfterANegativeCountStartsFromTwoFreshSnapshots) {
    fake::Snapshot negative;
    negative.numInstances = -1;
    negative.stamp = kBaseStamp - kSecond;
    fake::queueSnapshot(negative);
    fake::queueLoads({0.3, 0.6});
    CollectProcessorSample(); // stamps move, no values
    CollectProcessorSample(); // sized now: only the newest snapshot exists
    EXPECT_EQ(ProcessorLoadFraction(0), 0.0);
    EXPECT_EQ(ProcessorLoadFraction(1), 0.0);
    CollectProcessorSample();
    EXPECT_NEAR(ProcessorLoadFraction(1), 0.6, 5e-8);
}

// Every failed collection raises its text and leaves both snapshots as they were: the figures
// stay, and the next good snapshot is measured against the last good one.
struct FailureCase {
    // Becomes the last part of the generated test's name, so it has to be unique in the table and
    // made of letters and digits only.
    const char *name;
    // Builds the block when the test runs. A plain function pointer is enough because the lambdas
    // in the table capture nothing.
    fake::Snapshot (*make)();
    int32_t queryError; // 0: the query answers
    const char *message;
};

// Cases print as their names in test listings and failures.
void PrintTo(const FailureCase &c, std::ostream *out) {
    *out << c.name;
}

// Three instances, to match the three loads the test collects first; with another number each case
// would fail on the count instead of on its own fault. The test replaces the stamp and the counter
// values.
fake::Snapshot good() {
    fake::Snapshot s;
    s.counters = {0, 0, 0};
    return s;
}

const FailureCase kFailures[] = {
    {"QueryFails", good, 5, "Unable to query the performance data (error 5)"},
    {"CutShortInTheHeader",
     [] {
         auto s = good();
         s.returnedBytes = 40;
         return s;
     },
     0, "The performance data block is cut short"},
    {"CutShortInTheLastInstance",
     [] {
         auto s = good();
         // Has to fall inside the last instance of the block that buildBlock makes for three
         // instances, so a change to that layout needs a new number here.
         s.returnedBytes = 574;
         return s;
     },
     0, "The performance data block is cut short"},
    {"FewerInstances",
     [] {
         auto s = good();
         s.counters = {0, 0};
         return s;
     },
     0, "The \"Processor\" performance object lists fewer instances than it did before"},
    {"MoreInstancesListedThanPresent",
     [] {
         auto s = good();
         s.counters = {0, 0};
         // The stated count agrees with the size already fixed, so the check for fewer instances
         // passes and the walk runs out of data when it looks for the third one.
         s.numInstances = 3;
         return s;
     },
     0, "The performance data block is cut short"},
    {"ObjectMissing",
     [] {
         auto s = good();
         s.hasProcessorObject = false;
         return s;
     },
     0, "Unable to locate the \"Processor\" performance object"},
    {"CounterMissing",
     [] {
         auto s = good();
         s.hasCounter = false;
         return s;
     },
     0, "Unable to locate the \"% of CPU usage\" performance counter"},
    {"InvalidTime",
     [] {
         auto s = good();
         s.invalidTime = true;
         return s;
     },
     0, "The performance data carries an invalid time stamp"},
};

// Inherits the start and stop of the ordinary fixture and adds the failure case as its parameter.
class FailedCollectionTest : public ProcessorSamplerTest,
                             public ::testing::WithParamInterface<FailureCase> {};

// Two good snapshots give known figures, then the failing one is collected, then a further good
// one shows which snapshot the sampler still measures from.
TEST_P(FailedCollectionTest, LeavesTheSnapshotsAsTheyWere) {
    const FailureCase &c = GetParam();
    fake::queueLoads({0.25, 0.5, 0.75});
    CollectProcessorSample();
    CollectProcessorSample();

    fake::Snapshot bad = c.make();
    bad.stamp = kBaseStamp + 5 * kSecond;
    // Keeps the number of instances, which some cases depend on, and sets values far from the good
    // counters, so that a partly stored block would show in the figures.
    bad.counters.assign(bad.counters.size(), 123456789);
    fake::queueSnapshot(bad);
    if (c.queryError != 0) {
        fake::failQueries(1, c.queryError);
    }
    EXPECT_EQ(errorOf([] { CollectProcessorSample(); }), c.message);
    // A bad block is repeated by the fake and must fail the same way twice. An injected query
    // error is used up after one query, so a second collection there would read the queued block
    // and succeed.
    if (c.queryError == 0) {
        EXPECT_EQ(errorOf([] { CollectProcessorSample(); }), c.message) << "the bad block again";
    }
    EXPECT_EQ(ProcessorInstanceCount(), 3);
    EXPECT_NEAR(ProcessorLoadFraction(0), 0.25, 5e-8);
    EXPECT_NEAR(ProcessorLoadFraction(2), 0.75, 5e-8);

    // Against the last good snapshot (4 s before): idle for 2 s, 4 s and not at all.
    fake::reset(); // drops what is still queued; the sampler's state stays
    // Continues by hand from the last good counters: 1000 s plus the idle part of one second, 3/4,
    // 1/2 and 1/4. After the reset queueLoads would begin again at the baseline. The new stamp
    // equals that of the failed block, so had that block been kept, the interval would be zero and
    // the loads would read 0.0.
    const int64_t base = 1000 * kSecond;
    fake::queueCounters({base + kSecond * 3 / 4 + 2 * kSecond, base + kSecond / 2 + 4 * kSecond,
                         base + kSecond / 4},
                        kBaseStamp + 5 * kSecond);
    CollectProcessorSample();
    EXPECT_EQ(ProcessorLoadFraction(0), 0.5);
    EXPECT_EQ(ProcessorLoadFraction(1), 0.0);
    EXPECT_EQ(ProcessorLoadFraction(2), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedCollectionTest, ::testing::ValuesIn(kFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// The count is compared with the size of the data before it is used, so no storage is asked for
// two billion instances. The sampler stays unsized and takes its count of 1 from the next block.
TEST_F(ProcessorSamplerTest, ABlockListingAbsurdlyManyInstancesIsRefusedBeforeSizing) {
    fake::Snapshot absurd;
    absurd.counters = {1};
    absurd.numInstances = INT32_MAX;
    fake::queueSnapshot(absurd);
    fake::queueLoads({0.5});
    EXPECT_EQ(errorOf([] { CollectProcessorSample(); }),
              "The \"Processor\" performance object lists more instances than its data holds");
    EXPECT_EQ(ProcessorInstanceCount(), 1);
}

// Shutdown does not touch the fake's queues, so the snapshots queued at the top still serve the
// sampler after it is started again.
TEST_F(ProcessorSamplerTest, CollectingAfterShutdownRaisesInsteadOfWritingNowhere) {
    fake::queueLoads({0.5});
    ProcessorSamplerShutdown();
    EXPECT_EQ(errorOf([] { CollectProcessorSample(); }), "The processor sampler is not running");
    ProcessorSamplerStartup(fake::performanceData());
    EXPECT_EQ(ProcessorInstanceCount(), 1);
}

// Uses no fixture, because the version query has to be made to fail between the reset and the
// start-up.
TEST(ProcessorSamplerStartupTest, FailedVersionQueryRaises) {
    fake::reset();
    fake::setVersionQueryFails(true);
    EXPECT_EQ(errorOf([] { ProcessorSamplerStartup(fake::performanceData()); }),
              "Cannot get the Windows version");
    // With the family unknown there is no figure to ask for, of either family.
    EXPECT_EQ(errorOf([] { CollectProcessorSample(); }), "The processor sampler is not running");
    EXPECT_EQ(errorOf([] { ProcessorLoadFraction(0); }), "The processor sampler is not running");
    // An unknown family must not be taken for the legacy one, which would have opened a statistics
    // key on the read above.
    EXPECT_TRUE(fake::legacyLog().empty());
    ProcessorSamplerShutdown();
}

// The instance count is fixed within a run, so going from two instances to three proves that the
// restart dropped the old size along with the old snapshots.
TEST(ProcessorSamplerStartupTest, RestartForgetsTheEarlierRun) {
    fake::reset();
    ProcessorSamplerStartup(fake::performanceData());
    fake::queueLoads({0.5, 0.5});
    CollectProcessorSample();
    CollectProcessorSample();
    ProcessorSamplerShutdown();

    fake::reset();
    ProcessorSamplerStartup(fake::performanceData());
    fake::queueLoads({0.1, 0.2, 0.3});
    EXPECT_EQ(ProcessorInstanceCount(), 3);
    EXPECT_EQ(ProcessorLoadFraction(2), 0.0); // one snapshot only, nothing from before counts
    ProcessorSamplerShutdown();
}

class LegacySamplerTest : public ::testing::Test {
protected:
    // The order matters: reset puts the platform back to the NT family, and the family is asked
    // for at start-up, so the id has to be set between the two.
    void SetUp() override {
        fake::reset();
        fake::setPlatformId(1);
        ProcessorSamplerStartup(fake::performanceData());
    }
    void TearDown() override {
        ProcessorSamplerShutdown();
        // Checked after the stop, so each legacy test also proves that the keys it opened were
        // closed, including those of a failed start.
        EXPECT_EQ(fake::openLegacyKeys(), 0);
    }
};

// The legacy count is known without any data, so the index is checked before the monitoring
// starts. On the NT family a first read collects before it checks.
TEST_F(LegacySamplerTest, CountIsOneAndIndexOneRaisesWithoutStarting) {
    EXPECT_EQ(ProcessorInstanceCount(), 1);
    EXPECT_EQ(errorOf([] { ProcessorLoadFraction(1); }), "CPU index out of bounds");
    EXPECT_EQ(errorOf([] { ProcessorLoadFraction(-1); }), "CPU index out of bounds");
    EXPECT_TRUE(fake::legacyLog().empty());
    EXPECT_TRUE(fake::queriedSizes().empty());
}

// Follows the key operations through a whole run. The value read from the start key, 5, is thrown
// away and the first figure comes from the data key. That key stays open, so a later collection
// adds one read to the log, the sixth entry.
TEST_F(LegacySamplerTest, FirstReadStartsTheMonitoringAndReadsOnce) {
    fake::queueLegacyReading(5); // the start key's answer
    fake::queueLegacyReading(37);
    fake::queueLegacyReading(80);
    EXPECT_EQ(ProcessorLoadFraction(0), 0.37);
    EXPECT_EQ(ProcessorLoadFraction(0), 0.37);
    EXPECT_EQ(fake::legacyLog(),
              (std::vector<std::string>{"open PerfStats\\StartStat", "read PerfStats\\StartStat",
                                        "close PerfStats\\StartStat", "open PerfStats\\StatData",
                                        "read PerfStats\\StatData"}));
    CollectProcessorSample();
    EXPECT_EQ(ProcessorLoadFraction(0), 0.8);
    EXPECT_EQ(fake::legacyLog().size(), 6u);

    ProcessorSamplerShutdown();
    // The data key is closed before the stop key is opened, and the stop key is read like the
    // start key, since reading it is what acts.
    EXPECT_EQ(std::vector<std::string>(fake::legacyLog().begin() + 6, fake::legacyLog().end()),
              (std::vector<std::string>{"close PerfStats\\StatData", "open PerfStats\\StopStat",
                                        "read PerfStats\\StopStat", "close PerfStats\\StopStat"}));
    ProcessorSamplerShutdown(); // a second stop does nothing
    EXPECT_EQ(fake::legacyLog().size(), 10u);
}

TEST_F(LegacySamplerTest, ReadingsAreUnsignedPercentages) {
    // Starting reads one value from the start key, so it has to be done before the queue is
    // filled; otherwise the first reading of the loop would be lost to it.
    CollectProcessorSample(); // started
    // 250 gives 2.5, so there is no upper limit, and 4294967295 gives 42949672.95, where a signed
    // reading would give -0.01.
    for (const uint32_t reading : {0u, 100u, 250u, 4294967295u}) {
        fake::queueLegacyReading(reading);
        CollectProcessorSample();
        EXPECT_EQ(ProcessorLoadFraction(0), reading / 100.0) << reading;
    }
}

// A failed start is not remembered as done: the read after it tries again and raises the same
// text.
TEST_F(LegacySamplerTest, StartKeyThatCannotBeOpenedRaises) {
    fake::failLegacyKey("PerfStats\\StartStat");
    EXPECT_EQ(errorOf([] { CollectProcessorSample(); }), "Unable to start performance monitoring");
    EXPECT_EQ(errorOf([] { ProcessorLoadFraction(0); }), "Unable to start performance monitoring");
}

// The start key works here and only the data key fails, which still counts as not started. Each
// collection therefore goes through the start key again, and shutdown leaves the stop key alone.
TEST_F(LegacySamplerTest, DataKeyThatCannotBeOpenedRaisesAndTheNextCollectionStartsAgain) {
    fake::failLegacyKey("PerfStats\\StatData");
    EXPECT_EQ(errorOf([] { CollectProcessorSample(); }), "Unable to read performance data");
    EXPECT_EQ(errorOf([] { CollectProcessorSample(); }), "Unable to read performance data");
    EXPECT_EQ(
        std::count(fake::legacyLog().begin(), fake::legacyLog().end(), "open PerfStats\\StartStat"),
        2);
    ProcessorSamplerShutdown(); // never started: nothing to stop
    EXPECT_EQ(
        std::count(fake::legacyLog().begin(), fake::legacyLog().end(), "open PerfStats\\StopStat"),
        0);
}

// Shutdown raises nothing when the stop key is refused. The failed open is the last log entry, so
// no read or close is tried on a key that was not opened.
TEST_F(LegacySamplerTest, StopKeyThatCannotBeOpenedIsPassedOver) {
    fake::failLegacyKey("PerfStats\\StopStat");
    CollectProcessorSample();
    ProcessorSamplerShutdown();
    EXPECT_EQ(fake::legacyLog().back(), "open PerfStats\\StopStat");
}

} // namespace
