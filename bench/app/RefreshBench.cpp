// SPDX-License-Identifier: MIT
// One run of the refresh cycle (Timer1Timer) as the program runs it, over the real sampler with
// the port on a pseudo-terminal, against its floor in the same run: reading /proc/stat and
// /proc/meminfo and writing the same bytes, in the same writes, to a pseudo-terminal set up like
// the port's, and nothing else. Prints the ratio of the two at the end.
//
// The time is the process's CPU time. A write to a pseudo-terminal returns as soon as the kernel
// has the bytes, so no time on a line is in either figure. The reading side is drained outside
// the timing every few dozen runs, long before the kernel's queue could fill and hold a write.
//
//   build-bench/bench/app/refresh_bench --benchmark_repetitions=5

#include "BCPort.h"
#include "KeptFile.h"
#include "Main.h"
#include "ProcessorSampler.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Runs between two drains: a run writes some fifteen bytes, the queue holds kilobytes.
constexpr long kDrainEvery = 64;

struct Pty {
    int master = -1;
    int slave = -1;
    std::string slavePath;

    bool open() {
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return false;
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        slavePath = name;
        return true;
    }
    std::string drain() const {
        std::string got;
        char buffer[4096];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            got.append(buffer, size_t(n));
        return got;
    }
};

Pty portPty;  // the window's port opens the slave by its path
Pty floorPty; // the floor writes to its slave directly
TForm1 *form = nullptr;
std::vector<std::string> runWrites; // one run's port writes, in order

// The write system calls this thread has made so far, as the kernel counts them.
long writeCalls() {
    std::ifstream io("/proc/thread-self/io");
    for (std::string key; io >> key;) {
        long value = 0;
        io >> value;
        if (key == "syscw:")
            return value;
    }
    return -1;
}

void drainNow(benchmark::State &state, long run, const Pty &pty) {
    if (run % kDrainEvery == 0) {
        state.PauseTiming();
        pty.drain();
        state.ResumeTiming();
    }
}

void BM_RefreshCycle(benchmark::State &state) {
    long runs = 0;
    for (auto _ : state) {
        form->Timer1Timer(nullptr);
        drainNow(state, ++runs, portPty);
    }
    portPty.drain();
    state.counters["port_writes"] = double(runWrites.size());
}
BENCHMARK(BM_RefreshCycle)->MeasureProcessCPUTime();

void BM_RefreshFloor(benchmark::State &state) {
    // The files are kept open and read from the start, as the program keeps them.
    KeptFile statFile("/proc/stat");
    KeptFile meminfoFile("/proc/meminfo");
    std::vector<char> stat;
    std::vector<char> meminfo;
    long runs = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(statFile.readOrRaise(stat).size());
        benchmark::DoNotOptimize(meminfoFile.readOrRaise(meminfo).size());
        for (const std::string &write : runWrites)
            benchmark::DoNotOptimize(::write(floorPty.slave, write.data(), write.size()));
        drainNow(state, ++runs, floorPty);
    }
    floorPty.drain();
    state.counters["port_writes"] = double(runWrites.size());
}
BENCHMARK(BM_RefreshFloor)->MeasureProcessCPUTime();

// Keeps the CPU and real time of each benchmark (the median when there are repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only for a terminal: scripts read this output.
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    std::map<std::string, std::pair<double, double>> times;
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const std::string name = run.run_name.function_name;
            const bool median = run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration ? times.count(name) == 0 : median)
                times[name] = {run.GetAdjustedCPUTime(), run.GetAdjustedRealTime()};
        }
    }
};

// The window over a settings file that names the pseudo-terminal and puts a processor value on
// line 3, its timer held so that only the benchmark runs the cycle.
bool setUp(const QTemporaryDir &dir) {
    if (!dir.isValid() || !portPty.open() || !floorPty.open()) {
        std::fprintf(stderr, "refresh_bench: no temporary directory or pseudo-terminal\n");
        return false;
    }
    ::close(portPty.slave);
    portPty.slave = -1;
    SetSettingsDirectoryForTests(dir.path());
    std::ofstream(dir.filePath(QStringLiteral("save.ini")).toStdString())
        << "[settings]\nport=" << portPty.slavePath << "\nshowmem=1\n";

    form = new TForm1;
    Form1 = form;
    form->Timer1->stop();
    if (!form->BComPort1->Connected()) {
        std::fprintf(stderr, "refresh_bench: the port %s did not open\n",
                     portPty.slavePath.c_str());
        return false;
    }
    // The floor's terminal gets the line state the port gave its own.
    termios tio{};
    ::tcgetattr(portPty.master, &tio);
    ::tcsetattr(floorPty.slave, TCSANOW, &tio);

    // Both snapshots filled, then one run's traffic as the floor's writes: the bytes the run
    // sent, in as many writes as the program made (one; the floor splits nothing finer).
    form->Timer1Timer(nullptr);
    form->Timer1Timer(nullptr);
    portPty.drain();
    const long before = writeCalls();
    form->Timer1Timer(nullptr);
    const long writes = writeCalls() - before;
    const std::string bytes = portPty.drain();
    if (!bytes.empty())
        runWrites = {bytes};
    std::printf("one run sends \"%s\" in %ld writes\n", bytes.c_str(), writes);
    return !runWrites.empty();
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ProcessorSamplerStartup();
    int code = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        QTemporaryDir dir;
        if (setUp(dir)) {
            RatioReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            auto &times = reporter.times;
            if (times.count("BM_RefreshCycle") != 0 && times.count("BM_RefreshFloor") != 0) {
                const auto work = times["BM_RefreshCycle"];
                const auto floor = times["BM_RefreshFloor"];
                std::printf("BM_RefreshCycle / BM_RefreshFloor: CPU %.2f, real %.2f\n",
                            work.first / floor.first, work.second / floor.second);
            }
        } else {
            code = 1;
        }
        delete form;
        Form1 = nullptr;
        SetSettingsDirectoryForTests(QString());
    }
    ProcessorSamplerShutdown();
    benchmark::Shutdown();
    return code;
}
