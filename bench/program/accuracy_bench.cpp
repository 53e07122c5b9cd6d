// SPDX-License-Identifier: MIT
// How far the program's figures lie from an independent reading of the same kernel counters
// over the same intervals. Every 500 ms it takes a sample as the refresh cycle does
// (CollectProcessorSample, then ProcessorLoadFraction per instance, and memoryLoadPercent) and,
// right after, reads /proc/stat itself: a processor's reference load over the interval is 1 - (idle
// + iowait) / (sum of its first eight fields). The memory figure is held against free's (total -
// available) / total. The scenarios: no load, one processor fully busy, one processor at half load
// (a duty-cycled busy loop, at two rhythms); each load is pinned to its processor.
//
//   accuracy_bench [--seconds S]     (S per scenario, default 15)
//
// Prints, per scenario and instance, the mean and largest absolute difference in percentage
// points, and the same for the memory figure. Beside them, the share of the elapsed interval that
// the fields of /proc/stat account for: the kernel samples busy time at its tick but measures
// idle time exactly, so a load whose rhythm beats with the tick leaves the fields' sum short of
// the interval, and the reference, whose denominator is that sum, short of the load. The program
// divides by the elapsed time instead.
//
// A scenario on a machine that is already saturated (every processor at 100 % before its load
// starts) cannot tell a sampler that works from one that reads 100 % whatever happens: it says
// so and is not measured.

#include "MemoryStatus.h"
#include "ProcStat.h"
#include "ProcessorSampler.h"
#include "WholeFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Times {
    unsigned long long idle = 0; // idle + iowait
    unsigned long long total = 0;
};

struct Stat {
    Times all;                               // the aggregate line: the online processors
    std::vector<std::pair<int, Times>> cpus; // by processor number, as the file lists them
};

Stat readProcStat() {
    std::ifstream file("/proc/stat");
    Stat result;
    std::string line;
    while (std::getline(file, line) && line.rfind("cpu", 0) == 0) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        unsigned long long value[8] = {};
        for (unsigned long long &v : value)
            fields >> v;
        Times times;
        times.idle = value[3] + value[4];
        for (unsigned long long v : value)
            times.total += v;
        if (name == "cpu")
            result.all = times;
        else
            result.cpus.emplace_back(std::atoi(name.c_str() + 3), times);
    }
    return result;
}

const Times *find(const Stat &stat, int processor) {
    for (const auto &[number, times] : stat.cpus)
        if (number == processor)
            return &times;
    return nullptr;
}

// Busy share in percent between two readings; -1 when the interval holds no time.
double busy(const Times &before, const Times &after) {
    const unsigned long long total = after.total - before.total;
    return total ? 100.0 * (1.0 - double(after.idle - before.idle) / double(total)) : -1.0;
}

// The processors the sampler's instances stand for, in instance order: the present list, as the
// Linux platform takes it.
std::vector<int32_t> presentProcessors() {
    std::vector<char> buffer;
    std::vector<int32_t> numbers;
    const WholeFile list =
        readWholeFile("/sys/devices/system/cpu/present", buffer, kWholeFileLimit);
    if (list.status == WholeFileStatus::Ok)
        parseCpuList(list.text, numbers);
    return numbers;
}

// Every processor already at least this busy, with none of our load running: the machine's own
// work saturates it, and agreement at 100 % would say nothing about the sampler.
constexpr double kSaturated = 99.0;

// free's figure: 100 x (total - available) / total.
double freeMemoryLoad() {
    FILE *pipe = ::popen("free -b", "r");
    if (!pipe)
        return -1;
    char line[512];
    double load = -1;
    while (std::fgets(line, sizeof line, pipe)) {
        unsigned long long total, used, free, shared, cache, available;
        if (std::sscanf(line, "Mem: %llu %llu %llu %llu %llu %llu", &total, &used, &free, &shared,
                        &cache, &available) == 6 &&
            total > 0)
            load = 100.0 * double(total - available) / double(total);
    }
    ::pclose(pipe);
    return load;
}

void pin(int processor) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

double now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A child process that keeps `processor` busy for `duty` of every `period` seconds, until it
// is killed.
pid_t startLoad(int processor, double duty, double period) {
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    pin(processor);
    const double kPeriod = period;
    volatile unsigned long spin = 0;
    for (double periodStart = now();; periodStart += kPeriod) {
        while (now() - periodStart < duty * kPeriod)
            spin = spin + 1;
        if (duty < 1.0) {
            const double rest = periodStart + kPeriod - now();
            if (rest > 0) {
                const timespec pause{0, long(rest * 1e9)};
                ::nanosleep(&pause, nullptr);
            }
        }
    }
}

struct Difference {
    double sum = 0;
    double largest = 0;
    int count = 0;
    void add(double pp) {
        sum += std::fabs(pp);
        largest = std::max(largest, std::fabs(pp));
        ++count;
    }
    double mean() const { return count ? sum / count : 0; }
};

void sleepUntil(timespec &next, long stepNs) {
    next.tv_nsec += stepNs;
    while (next.tv_nsec >= 1'000'000'000) {
        next.tv_nsec -= 1'000'000'000;
        next.tv_sec += 1;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
}

// The time a process has run, in seconds, as the scheduler counts it (exactly, not by ticks).
double runTime(pid_t process) {
    std::ifstream file("/proc/" + std::to_string(process) + "/schedstat");
    unsigned long long ns = 0;
    file >> ns;
    return double(ns) * 1e-9;
}

struct Scenario {
    const char *name;
    int processor;
    double duty;
    double period; // seconds
};

enum class Outcome { Measured, TooBusy, Failed };

Outcome runScenario(const Scenario &scenario, int seconds, const std::vector<int32_t> &numbers) {
    const char *name = scenario.name;
    const int instances = ProcessorInstanceCount();
    if (instances < 1 || size_t(instances) != numbers.size() + 1) {
        std::fprintf(stderr,
                     "accuracy_bench: %d instances, but %zu present processors and \"_Total\"\n",
                     instances, numbers.size());
        return Outcome::Failed;
    }

    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    // The machine's own load first, for one second, before ours starts.
    {
        const Stat quietBefore = readProcStat();
        sleepUntil(next, 1'000'000'000);
        const Stat quietAfter = readProcStat();
        double leastBusy = -1.0;
        for (const auto &[number, after] : quietAfter.cpus) {
            const Times *before = find(quietBefore, number);
            const double share = before ? busy(*before, after) : -1.0;
            if (share >= 0 && (leastBusy < 0 || share < leastBusy))
                leastBusy = share;
        }
        if (leastBusy >= kSaturated) {
            std::printf("accuracy %-10s not measured: the machine is too busy to measure, every "
                        "processor was at %.0f %% or more before the load started (least busy: "
                        "%.1f %%)\n",
                        name, kSaturated, leastBusy);
            std::fflush(stdout);
            return Outcome::TooBusy;
        }
    }

    const pid_t load =
        scenario.duty > 0 ? startLoad(scenario.processor, scenario.duty, scenario.period) : -1;
    std::vector<Difference> processor(static_cast<size_t>(instances));
    std::vector<double> programSum(processor.size(), 0.0);
    std::vector<double> referenceSum(processor.size(), 0.0);
    // The share of the wall-clock interval that the fields of /proc/stat account for: the
    // reference's denominator is their sum, the program's the wall clock.
    std::vector<double> coverageSum(processor.size(), 0.0);
    const double tick = 1.0 / double(::sysconf(_SC_CLK_TCK));
    Difference memory;

    // One interval to let the load settle, one baseline, then the measured intervals.
    sleepUntil(next, 1'000'000'000);
    CollectProcessorSample();
    Stat before = readProcStat();
    double beforeTime = now();
    const double loadStart = load > 0 ? runTime(load) : 0.0;
    const double measureStart = beforeTime;
    double loadShare = 0;
    const int intervals = seconds * 2;
    const size_t total = numbers.size();
    for (int k = 0; k < intervals; ++k) {
        sleepUntil(next, 500'000'000);
        CollectProcessorSample();
        const Stat after = readProcStat();
        const double afterTime = now();
        const uint32_t programMemory = memoryLoadPercent();
        const double referenceMemory = freeMemoryLoad();
        for (size_t i = 0; i <= total; ++i) {
            // A processor offline over the interval has no line to hold its figure against.
            // "_Total" averages every present processor, an offline one as idle, where the
            // aggregate line averages the online ones.
            const Times *b = i < total ? find(before, numbers[i]) : &before.all;
            const Times *a = i < total ? find(after, numbers[i]) : &after.all;
            if (!a || !b)
                continue;
            double reference = std::max(busy(*b, *a), 0.0);
            double shares = 1.0;
            if (i == total) {
                shares = double(after.cpus.size());
                reference *= shares / double(total);
            }
            const double program = 100.0 * ProcessorLoadFraction(int(i));
            processor[i].add(program - reference);
            coverageSum[i] +=
                double(a->total - b->total) * tick / shares / (afterTime - beforeTime);
            programSum[i] += program;
            referenceSum[i] += reference;
        }
        memory.add(double(programMemory) - referenceMemory);
        before = after;
        beforeTime = afterTime;
    }
    if (load > 0) {
        loadShare = 100.0 * (runTime(load) - loadStart) / (beforeTime - measureStart);
        ::kill(load, SIGKILL);
        ::waitpid(load, nullptr, 0);
    }
    for (size_t i = 0; i < processor.size(); ++i) {
        const std::string instance =
            i < total ? "cpu" + std::to_string(numbers[i]) : std::string("_Total");
        const Difference &d = processor[i];
        const double count = std::max(d.count, 1);
        std::printf("accuracy %-10s %-7s program %6.1f %%  reference %6.1f %%  "
                    "mean |diff| %5.2f pp  max %5.2f pp  fields/wall %.3f  (%d intervals)\n",
                    name, instance.c_str(), programSum[i] / count, referenceSum[i] / count,
                    d.mean(), d.largest, coverageSum[i] / count, d.count);
    }
    std::printf("accuracy %-10s %-7s mean |diff| %5.2f pp  max %5.2f pp  against free\n", name,
                "memory", memory.mean(), memory.largest);
    if (load > 0)
        std::printf(
            "accuracy %-10s load on cpu%d: duty %.0f %% of a %.1f ms period, ran %.1f %% of "
            "the wall clock (schedstat)\n",
            name, scenario.processor, scenario.duty * 100, scenario.period * 1000, loadShare);
    std::fflush(stdout);
    return Outcome::Measured;
}

} // namespace

int main(int argc, char **argv) {
    int seconds = 15;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: accuracy_bench [--seconds S]\n");
            return 2;
        }
    }
    ProcessorSamplerStartup();
    const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
    const int last = int(std::max(processors - 1, 0L));
    // Half load twice: a 10 ms rhythm beats with a 250 Hz or 100 Hz tick, which the kernel's
    // busy fields then sample unevenly; a 9.7 ms one drifts across the tick and samples fairly.
    const Scenario scenarios[] = {{"idle", 0, 0.0, 0.0},
                                  {"one-busy", last, 1.0, 0.010},
                                  {"half-10ms", 0, 0.5, 0.010},
                                  {"half-9.7ms", 0, 0.5, 0.0097}};
    std::vector<int32_t> numbers = presentProcessors();
    if (numbers.empty()) {
        // No /sys: the sampler numbers its instances from 0.
        for (int32_t n = 0; n + 1 < ProcessorInstanceCount(); ++n)
            numbers.push_back(n);
    }
    bool ok = true;
    for (const Scenario &scenario : scenarios)
        ok = runScenario(scenario, seconds, numbers) != Outcome::Failed && ok;
    ProcessorSamplerShutdown();
    return ok ? 0 : 1;
}
