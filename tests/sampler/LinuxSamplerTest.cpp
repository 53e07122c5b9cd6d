// SPDX-License-Identifier: MIT
// The Linux platform: /proc/stat captures of real machines, through the parser, the idle
// counters and the sampler's rules.

#include "ErrorOf.h"
#include "Exception.h"
#include "LinuxSamplerPlatform.h"
#include "ProcStat.h"
#include "ProcessorSampler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kData = KVELTA_TEST_DATA_DIR;

std::string fixture(const std::string &name) {
    std::ifstream file(kData + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Milliseconds on every clock the test does not step on its own.
int64_t gNow = 1709800000000;
int64_t testClock(clockid_t) {
    return gNow * 1000000;
}

class LinuxSamplerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::resetLinuxPlatform();
        platform::setClockReader(testClock);
        platform::setCpuDirectory(kData + "/no-such-folder");
        gNow = 1709800000000;
        ProcessorSamplerStartup();
    }
    void TearDown() override {
        ProcessorSamplerShutdown();
        platform::resetLinuxPlatform();
    }

    // Collects the capture name, taken a second after the one before.
    static void collect(const std::string &name) {
        platform::setProcStatPath(kData + "/" + name);
        gNow += 1000;
        CollectProcessorSample();
    }

    static std::vector<double> loads() {
        std::vector<double> result;
        for (int32_t i = 0; i < ProcessorInstanceCount(); ++i) {
            result.push_back(ProcessorLoadFraction(i));
        }
        return result;
    }

    // "_Total" is the average in whole 100-ns units: within 1e-7 of the exact figure.
    static void expectLoads(const std::vector<double> &expected) {
        const std::vector<double> actual = loads();
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(actual[i], expected[i], 1e-7) << "instance " << i;
        }
    }
};

TEST_F(LinuxSamplerTest, ThisMachine) {
    collect("procstat_thismachine_1");
    EXPECT_EQ(ProcessorInstanceCount(), 3);
    expectLoads({0.0, 0.0, 0.0});
    collect("procstat_thismachine_2");
    // cpu0 idled 97 ticks of 100, cpu1 91 plus 4 in iowait; "_Total" is their average.
    expectLoads({0.03, 0.05, 0.04});
}

TEST_F(LinuxSamplerTest, OfflineProcessorsReadAsIdle) {
    // cpu3 and cpu7 go offline after the first capture; cpu3 is back for the third.
    collect("procstat_offline_1");
    ASSERT_EQ(ProcessorInstanceCount(), 9);
    collect("procstat_offline_2");
    expectLoads({0.04, 0.30, 0.02, 0.0, 1.0, 0.0, 0.55, 0.0, 0.23875});
    EXPECT_EQ(ProcessorLoadFraction(3), 0.0);
    EXPECT_EQ(ProcessorLoadFraction(7), 0.0);
    collect("procstat_offline_3");
    EXPECT_EQ(ProcessorLoadFraction(3), 0.0); // back online: its time away counts as idle
    EXPECT_NEAR(ProcessorLoadFraction(0), 0.06, 1e-9);
    collect("procstat_offline_4");
    // Measured from the kernel's figures again: 40 idle ticks.
    EXPECT_NEAR(ProcessorLoadFraction(3), 0.60, 1e-9);
    EXPECT_EQ(ProcessorLoadFraction(7), 0.0);
}

TEST_F(LinuxSamplerTest, InstanceSetComesFromTheFirstSnapshotAndThePresentList) {
    // cpu7 is offline in the first capture: only the present list tells that it exists.
    collect("procstat_offline_2");
    EXPECT_EQ(ProcessorInstanceCount(), 8); // cpu0..cpu6 and "_Total"
    collect("procstat_offline_1");          // cpu7 back: beyond the fixed set, passed over
    EXPECT_EQ(ProcessorInstanceCount(), 8);
    EXPECT_NEAR(ProcessorLoadFraction(4), 1.0, 1e-9);

    ProcessorSamplerShutdown();
    platform::resetLinuxPlatform();
    platform::setClockReader(testClock);
    platform::setCpuDirectory(kData + "/procstat_sys_8");
    ProcessorSamplerStartup();
    collect("procstat_offline_2");
    EXPECT_EQ(ProcessorInstanceCount(), 9);
}

// The instance set is the processors that exist: the kernel's present list, not the slots a
// machine declares possible. One that exists but is offline reads as idle, and "_Total"
// averages all that exist.
struct ExistingCase {
    const char *name;
    const char *cpuDirectory;
    const char *firstCapture;
    const char *secondCapture;
    std::vector<double> loads; // the processors', then "_Total"
};

// Cases print as their names in test listings and failures.
void PrintTo(const ExistingCase &c, std::ostream *out) {
    *out << c.name;
}

const ExistingCase kExisting[] = {
    // A two-processor guest that declares 128 possible slots.
    {"GuestWith128PossibleSlots",
     "procstat_sys_guest",
     "procstat_thismachine_1",
     "procstat_thismachine_2",
     {0.03, 0.05, 0.04}},
    {"EightPresentThreeAndFiveOffline",
     "procstat_sys_8",
     "procstat_offline35_1",
     "procstat_offline35_2",
     {0.04, 0.30, 0.02, 0.0, 1.0, 0.0, 0.55, 0.5, 2.41 / 8}},
    // cpu3 does not exist, cpu5 exists but is offline.
    {"PresentListWithAGap",
     "procstat_sys_holes",
     "procstat_offline35_1",
     "procstat_offline35_2",
     {0.04, 0.30, 0.02, 1.0, 0.0, 0.55, 0.5, 2.41 / 7}},
    // No /sys: the processors the first capture lists, up to the highest number.
    {"NoPresentList",
     "no-such-folder",
     "procstat_offline35_1",
     "procstat_offline35_2",
     {0.04, 0.30, 0.02, 0.0, 1.0, 0.0, 0.55, 0.5, 2.41 / 8}},
};

class ExistingProcessorsTest : public LinuxSamplerTest,
                               public ::testing::WithParamInterface<ExistingCase> {};

TEST_P(ExistingProcessorsTest, AreTheInstanceSet) {
    const ExistingCase &c = GetParam();
    ProcessorSamplerShutdown();
    platform::setCpuDirectory(kData + "/" + c.cpuDirectory);
    ProcessorSamplerStartup();
    collect(c.firstCapture);
    EXPECT_EQ(ProcessorInstanceCount(), static_cast<int32_t>(c.loads.size()));
    collect(c.secondCapture);
    expectLoads(c.loads);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExistingProcessorsTest, ::testing::ValuesIn(kExisting),
                         [](const auto &info) { return std::string(info.param.name); });

// The time base is the monotonic clock: a step of the wall clock (NTP, the user) or a resume
// from suspend (the boot-time clock runs on through it) between two snapshots of an idle
// machine is no load.
struct ClockStepCase {
    const char *name;
    int64_t wallStepSeconds;
    int64_t bootStepSeconds;
};

// Cases print as their names in test listings and failures.
void PrintTo(const ClockStepCase &c, std::ostream *out) {
    *out << c.name;
}

const ClockStepCase kClockSteps[] = {
    {"WallClockForward60s", 60, 0},
    {"WallClockBack60s", -60, 0},
    {"ResumeAfter60sSuspended", 60, 60},
};

int64_t gWallStep = 0; // seconds the wall clock stands off the others
int64_t gBootStep = 0;
int64_t steppedClock(clockid_t clock) {
    const int64_t step = clock == CLOCK_REALTIME   ? gWallStep
                         : clock == CLOCK_BOOTTIME ? gBootStep
                                                   : 0;
    return (gNow + step * 1000) * 1000000;
}

class ClockStepTest : public LinuxSamplerTest,
                      public ::testing::WithParamInterface<ClockStepCase> {};

TEST_P(ClockStepTest, IsNoLoad) {
    gWallStep = 0;
    gBootStep = 0;
    platform::setClockReader(steppedClock);
    platform::setCpuDirectory(kData + "/procstat_sys_guest");
    collect("procstat_thismachine_1");
    gWallStep = GetParam().wallStepSeconds;
    gBootStep = GetParam().bootStepSeconds;
    collect("procstat_idle_2"); // the same a second on, every processor idle all through it
    expectLoads({0.0, 0.0, 0.0});
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockStepTest, ::testing::ValuesIn(kClockSteps),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LinuxSamplerTest, MoreThanAHundredProcessors) {
    collect("procstat_192cpu_1"); // a block larger than the sampler's first buffer
    ASSERT_EQ(ProcessorInstanceCount(), 193);
    collect("procstat_192cpu_2");
    EXPECT_NEAR(ProcessorLoadFraction(0), 1.0, 1e-9);
    EXPECT_NEAR(ProcessorLoadFraction(100), 0.2, 1e-9);
    EXPECT_NEAR(ProcessorLoadFraction(191), 0.03, 1e-9);
    // iowait fell by 5 while idle rose by 85.
    EXPECT_NEAR(ProcessorLoadFraction(150), 0.2, 1e-9);
    // iowait fell by 10 while idle rose by 3: the counter holds instead of running backwards.
    EXPECT_EQ(ProcessorLoadFraction(17), 1.0);

    double sum = 0;
    for (int32_t i = 0; i < 192; ++i) {
        sum += ProcessorLoadFraction(i);
    }
    EXPECT_NEAR(ProcessorLoadFraction(192), sum / 192, 1e-6);
}

TEST_F(LinuxSamplerTest, ClockSetBackMovesNoCounter) {
    collect("procstat_offline_1");
    collect("procstat_offline_2");
    gNow -= 5000;
    collect("procstat_offline_3");
    // 4 s back: counters that grew give figures above 1, the offline cpu7's stood still.
    EXPECT_NEAR(ProcessorLoadFraction(0), 1.0 + 0.94 / 4, 1e-9);
    EXPECT_EQ(ProcessorLoadFraction(7), 1.0);
}

TEST_F(LinuxSamplerTest, ACounterAtTheTopOfItsRangeStopsThere) {
    // Garbage idle figures near the top of the range, then cpu0 offline: its counter would
    // pass the top as it idles on. It stops there, so no figure leaves 0..1.
    const std::string path = ::testing::TempDir() + "procstat_top_of_range";
    const char *const snapshots[] = {
        "cpu0 0 0 0 92233720368547 0\ncpu1 1 1 1 1 1\n",
        "cpu1 1 1 1 2 1\n",
        "cpu0 0 0 0 5 0\ncpu1 1 1 1 3 1\n",
        "cpu0 0 0 0 10 0\ncpu1 1 1 1 4 1\n",
    };
    platform::setProcStatPath(path);
    for (const char *text : snapshots) {
        std::ofstream(path) << text;
        gNow += 1000;
        CollectProcessorSample();
        for (const double load : loads()) {
            EXPECT_GE(load, 0.0) << text;
            EXPECT_LE(load, 1.0) << text;
        }
    }
}

TEST_F(LinuxSamplerTest, UnreadableOrBrokenProcStatRaisesAndLosesNothing) {
    collect("procstat_thismachine_1");
    collect("procstat_thismachine_2");
    EXPECT_EQ(errorOf([] { collect("no-such-file"); }),
              "Unable to read " + kData + "/no-such-file: No such file or directory");
    EXPECT_THROW(collect("meminfo_thismachine"), Exception); // no processor line
    expectLoads({0.03, 0.05, 0.04});
}

TEST(ProcStatParserTest, ReadsIdleAndIowaitByProcessorNumber) {
    std::vector<ProcStatCpu> cpus;
    parseProcStat(fixture("procstat_offline_2"), cpus);
    ASSERT_EQ(cpus.size(), 6u);
    EXPECT_EQ(cpus[3].number, 4);
    EXPECT_EQ(cpus[3].idle, 29105679u);
    EXPECT_EQ(cpus[3].iowait, 685976u);

    // Kernels before 2.5.41 have no iowait field.
    parseProcStat("cpu  10 0 5 100\ncpu0 10 0 5 100\n", cpus);
    ASSERT_EQ(cpus.size(), 1u);
    EXPECT_EQ(cpus[0].iowait, 0u);
}

TEST(ProcStatParserTest, RejectsBrokenText) {
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"", "Unable to parse /proc/stat: there is no processor line"},
        {"cpu  1 2 3 4 5\nintr 0\n", "Unable to parse /proc/stat: there is no processor line"},
        {"cpu0 1 2 3\n", "Unable to parse /proc/stat: too few fields in \"cpu0 1 2 3\""},
        {"cpu0 1 2 x 4 5\n", "Unable to parse /proc/stat: bad number in \"cpu0 1 2 x 4 5\""},
        {"cpu0 1 2 3 -4 5\n", "Unable to parse /proc/stat: bad number in \"cpu0 1 2 3 -4 5\""},
        {"cpu0 1 2 3 99999999999999999999 5\n",
         "Unable to parse /proc/stat: bad number in \"cpu0 1 2 3 99999999999999999999 5\""},
        {"cpu0 1 2 3 4\ncpu1 1 2 3 4\ncpu0 1 2 3 4\n",
         "Unable to parse /proc/stat: processor 0 is listed twice"},
        {"cpu70000 1 2 3 4\n",
         "Unable to parse /proc/stat: bad processor number in \"cpu70000 1 2 3 4\""},
        {"cpu1a 1 2 3 4\n",
         "Unable to parse /proc/stat: bad processor number in \"cpu1a 1 2 3 4\""},
    };
    std::vector<ProcStatCpu> cpus;
    for (const auto &c : cases) {
        EXPECT_EQ(errorOf([&] { parseProcStat(c.text, cpus); }), c.message) << c.text;
    }
}

TEST(ProcStatParserTest, CpuList) {
    std::vector<int32_t> numbers;
    EXPECT_TRUE(parseCpuList("0-3\n", numbers));
    EXPECT_EQ(numbers, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(parseCpuList("0\n", numbers));
    EXPECT_EQ(numbers, (std::vector<int32_t>{0}));
    EXPECT_TRUE(parseCpuList("0-1,4,6-7\n", numbers));
    EXPECT_EQ(numbers, (std::vector<int32_t>{0, 1, 4, 6, 7}));
    for (const char *bad : {"", "\n", "x", "3-1", "0-", "0,,2", "0-70000", "4,2", "0-3,2-5"}) {
        EXPECT_FALSE(parseCpuList(bad, numbers)) << bad;
        EXPECT_TRUE(numbers.empty()) << bad;
    }
}

TEST(IdleCountersTest, ARejectedTextChangesNothing) {
    IdleCounters counters(100);
    EXPECT_EQ(counters.read("cpu0 0 0 0 100 5\ncpu1 0 0 0 200 0\n"), 3u);
    std::vector<int64_t> idle(3);
    counters.advance(1000, idle);
    // idle + iowait in 100-ns units, then their average.
    EXPECT_EQ(idle, (std::vector<int64_t>{10500000, 20000000, 15250000}));

    for (const char *bad : {"cpu0 0 0 0 18446744073709551615 1\ncpu1 0 0 0 1 0\n",
                            "cpu0 0 0 0 99999999999999999 0\ncpu1 0 0 0 1 0\n",
                            // The whole seconds fit, the ticks left over carry it past the top.
                            "cpu0 0 0 0 92233720368549 0\ncpu1 0 0 0 1 0\n"}) {
        EXPECT_THROW(counters.read(bad), Exception) << bad;
    }
    // The next good text carries on from the last good one.
    EXPECT_EQ(counters.read("cpu0 0 0 0 101 5\ncpu1 0 0 0 250 0\n"), 3u);
    counters.advance(1000 + 10000000, idle);
    EXPECT_EQ(idle, (std::vector<int64_t>{10600000, 25000000, 17800000}));
}

} // namespace
