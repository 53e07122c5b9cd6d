// SPDX-License-Identifier: MIT
// One steady-state CollectProcessorSample against its floor, reading /proc/stat into a buffer
// and nothing else, in the same run. Allocations are counted by replacing the global operator
// new; the steady state must make none. Prints the ratio of the two at the end.
//
//   build-sampler/bench/sampler/sampler_bench --benchmark_repetitions=5

#include "AllocationCounter.h"
#include "LinuxSamplerPlatform.h"
#include "ProcessorSampler.h"
#include "WholeFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

void reportAllocations(benchmark::State &state, long before) {
    state.counters["allocs_per_iter"] = benchmark::Counter(
        static_cast<double>(allocationCount() - before) / static_cast<double>(state.iterations()));
}

void BM_ReadProcStatFloor(benchmark::State &state) {
    std::vector<char> buffer;
    benchmark::DoNotOptimize(readWholeFileOrRaise("/proc/stat", buffer));
    const long before = allocationCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(readWholeFileOrRaise("/proc/stat", buffer).size());
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_ReadProcStatFloor);

void BM_CollectProcessorSample(benchmark::State &state) {
    platform::resetLinuxPlatform();
    ProcessorSamplerStartup();
    for (int i = 0; i < 3; ++i) { // sized, both snapshots filled, buffer at its size
        CollectProcessorSample();
    }
    const long before = allocationCount();
    for (auto _ : state) {
        CollectProcessorSample();
    }
    reportAllocations(state, before);
    benchmark::DoNotOptimize(ProcessorLoadFraction(0));
    ProcessorSamplerShutdown();
}
BENCHMARK(BM_CollectProcessorSample);

// A 192-processor capture from the page cache: the composer's share where reading is cheap.
const std::string kLargeCapture = std::string(KVELTA_TEST_DATA_DIR) + "/procstat_192cpu_1";

void BM_ReadLargeCaptureFloor(benchmark::State &state) {
    std::vector<char> buffer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(readWholeFileOrRaise(kLargeCapture.c_str(), buffer).size());
    }
}
BENCHMARK(BM_ReadLargeCaptureFloor);

void BM_CollectLargeCapture(benchmark::State &state) {
    platform::resetLinuxPlatform();
    platform::setProcStatPath(kLargeCapture);
    ProcessorSamplerStartup();
    for (int i = 0; i < 3; ++i) {
        CollectProcessorSample();
    }
    const long before = allocationCount();
    for (auto _ : state) {
        CollectProcessorSample();
    }
    reportAllocations(state, before);
    ProcessorSamplerShutdown();
    platform::resetLinuxPlatform();
}
BENCHMARK(BM_CollectLargeCapture);

// Keeps the real time of each run (the median when there are repetitions) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const std::string name = run.run_name.function_name;
            const bool median = run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration ? times.count(name) == 0 : median) {
                times[name] = run.GetAdjustedRealTime();
            }
        }
    }
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char *work, const char *floor) {
        if (reporter.times.count(work) != 0 && reporter.times.count(floor) != 0) {
            std::printf("%s / %s = %.2f\n", work, floor,
                        reporter.times[work] / reporter.times[floor]);
        }
    };
    ratio("BM_CollectProcessorSample", "BM_ReadProcStatFloor");
    ratio("BM_CollectLargeCapture", "BM_ReadLargeCaptureFloor");
    benchmark::Shutdown();
    return 0;
}
