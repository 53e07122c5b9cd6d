// SPDX-License-Identifier: MIT
// The sampler's platform on Linux: snapshots straight from /proc/stat, the present-processor
// list and the monotonic clock. The platform family is NT, so the sampler runs in
// performance-data mode.

#include "LinuxSamplerPlatform.h"

#include "KeptFile.h"
#include "ProcStat.h"
#include "SamplerPlatform.h"
#include "WholeFile.h"

#include <ctime>
#include <memory>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

int64_t systemClock(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

class LinuxPlatform final : public SamplerPlatform {
public:
    bool startSampling(LegacyStatistics *&legacy) override;
    void stopSampling() override {}
    int32_t beginSnapshot() override;
    void finishSnapshot(std::span<int64_t> idle, int64_t &stamp) override;

    KeptFile procStat{"/proc/stat"};
    std::string cpuDirectory = "/sys/devices/system/cpu";
    int64_t (*clock)(clockid_t) = systemClock;
    std::vector<char> buffer;
    IdleCounters counters{sysconf(_SC_CLK_TCK)};
};

LinuxPlatform &linuxPlatform() {
    static auto instance = std::make_unique<LinuxPlatform>();
    return *instance;
}

// Linux is of the family with performance data: there is no legacy usage figure.
bool LinuxPlatform::startSampling(LegacyStatistics *&legacy) {
    counters = IdleCounters(sysconf(_SC_CLK_TCK));
    legacy = nullptr;
    return true;
}

int32_t LinuxPlatform::beginSnapshot() {
    if (counters.processorCount() == 0) {
        // Read until the first snapshot fixes the set; a list that cannot be read leaves it to
        // what /proc/stat shows.
        const std::string presentPath = cpuDirectory + "/present";
        const WholeFile list = readWholeFile(presentPath.c_str(), buffer, kWholeFileLimit);
        std::vector<int32_t> present;
        if (list.status == WholeFileStatus::Ok) {
            parseCpuList(list.text, present);
        }
        counters.setPresent(present);
    }
    return static_cast<int32_t>(counters.read(procStat.readOrRaise(buffer)));
}

void LinuxPlatform::finishSnapshot(std::span<int64_t> idle, int64_t &stamp) {
    // The monotonic clock never steps and stands still through a suspend, as the kernel's idle
    // counters do: a wall-clock step or a resume is no load.
    stamp = clock(CLOCK_MONOTONIC) / 100;
    counters.advance(stamp, idle);
}

} // namespace

SamplerPlatform &systemSamplerPlatform() {
    return linuxPlatform();
}

namespace platform {

void setProcStatPath(std::string path) {
    linuxPlatform().procStat.setPath(std::move(path));
}

void setCpuDirectory(std::string path) {
    linuxPlatform().cpuDirectory = std::move(path);
}

void setClockReader(int64_t (*nanoseconds)(clockid_t)) {
    linuxPlatform().clock = nanoseconds;
}

void resetLinuxPlatform() {
    linuxPlatform() = LinuxPlatform();
}

} // namespace platform
