// SPDX-License-Identifier: MIT
// The sampler's Windows sources against the system itself, run under Wine: what the kernel
// reports of each processor's idle time, and the memory load, compared with what the Linux side
// of Wine shows in /proc (Wine's Z: drive). Wine's performance data has no processor object, so
// the sampler runs on the kernel's idle times here.

#include "ErrorOf.h"
#include "MemoryStatus.h"
#include "ProcessorSampler.h"
#include "RegistryServices.h"
#include "WindowsSampler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ProcLine {
    int64_t idle = 0;
    int64_t iowait = 0;
};

// The per-processor lines of /proc/stat, in processor order.
std::vector<ProcLine> procStat() {
    std::ifstream file("Z:\\proc\\stat");
    std::vector<ProcLine> processors;
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] == ' ')
            continue;
        std::istringstream fields(line);
        std::string name;
        int64_t user, nice, system;
        ProcLine values;
        fields >> name >> user >> nice >> system >> values.idle >> values.iowait;
        processors.push_back(values);
    }
    return processors;
}

// /proc/stat counts in clock ticks of 1/100 s on every Linux that Debian builds.
constexpr int64_t kTick = 100000;

TEST(SystemSampler, TheKernelsIdleTimesAreThoseOfProcStat) {
    const std::vector<ProcLine> before = procStat();
    std::vector<int64_t> idle;
    int64_t stamp = 0;
    ASSERT_TRUE(win::RegistryServices().queryProcessorIdleTimes(idle, stamp));
    const std::vector<ProcLine> after = procStat();

    ASSERT_FALSE(before.empty());
    ASSERT_EQ(idle.size(), before.size()) << "one figure per processor";
    for (size_t i = 0; i < idle.size(); ++i) {
        // Read between the two looks at /proc/stat: idle time alone, or with the time spent
        // waiting for the disk, which Linux also counts as idle.
        EXPECT_GE(idle[i], before[i].idle * kTick) << "processor " << i;
        EXPECT_LE(idle[i], (after[i].idle + after[i].iowait) * kTick) << "processor " << i;
    }
    EXPECT_GT(stamp, 0);
}

TEST(SystemSampler, WithoutAProcessorObjectTheSamplerRunsOnTheKernelsIdleTimes) {
    ProcessorSamplerStartup();
    EXPECT_NE(platform::snapshotSource().find("the kernel's idle times of each processor"),
              std::string::npos)
        << platform::snapshotSource();

    const size_t processors = procStat().size();
    CollectProcessorSample();
    ASSERT_EQ(ProcessorInstanceCount(), int32_t(processors + 1)) << "the processors, then _Total";
    // A second of our own work between the two snapshots: /proc/stat counts in ticks of 10 ms,
    // so a shorter interval would read coarse figures.
    win::RegistryServices kernel;
    std::vector<int64_t> idle;
    int64_t first = 0, now = 0;
    ASSERT_TRUE(kernel.queryProcessorIdleTimes(idle, first));
    volatile uint64_t spin = 0;
    do {
        for (int i = 0; i < 1000000; ++i)
            spin = spin + uint64_t(i);
        ASSERT_TRUE(kernel.queryProcessorIdleTimes(idle, now));
    } while (now - first < 10000000);
    CollectProcessorSample();

    double sum = 0;
    for (int32_t i = 0; i < int32_t(processors); ++i) {
        const double load = ProcessorLoadFraction(i);
        // Within two ticks of the interval either way.
        EXPECT_GE(load, -0.03) << i;
        EXPECT_LE(load, 1.03) << i;
        sum += load;
    }
    // "_Total" is the processors' average.
    EXPECT_NEAR(ProcessorLoadFraction(int32_t(processors)), sum / double(processors), 1e-6);
    EXPECT_EQ(errorOf([&] { ProcessorLoadFraction(int32_t(processors) + 1); }),
              "CPU index out of bounds");
    ProcessorSamplerShutdown();
}

TEST(SystemSampler, TheMemoryLoadIsThatOfProcMeminfo) {
    auto fromMeminfo = [] {
        std::ifstream file("Z:\\proc\\meminfo");
        std::string name;
        int64_t value = 0, total = 0, available = 0;
        std::string unit;
        while (file >> name >> value) {
            if (name == "MemTotal:")
                total = value;
            else if (name == "MemAvailable:")
                available = value;
            std::getline(file, unit);
        }
        return total > 0 ? int(100 * (total - available) / total) : -1;
    };
    const int before = fromMeminfo();
    const int load = int(memoryLoadPercent());
    const int after = fromMeminfo();
    ASSERT_GE(before, 0);
    // Memory moves while the three are read, and the figures round apiece.
    EXPECT_GE(load, std::min(before, after) - 2);
    EXPECT_LE(load, std::max(before, after) + 2);
}

} // namespace
