// SPDX-License-Identifier: MIT
// The sampler's platform on Linux: snapshots straight from /proc/stat, the present-processor
// list and the monotonic clock. The platform family is NT, so the sampler runs in
// performance-data mode; there is no legacy usage figure.

#include "LinuxSamplerPlatform.h"

#include "Exception.h"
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

struct LinuxPlatform {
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

} // namespace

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

bool startSampling(bool &ntFamily) {
    LinuxPlatform &self = linuxPlatform();
    self.counters = IdleCounters(sysconf(_SC_CLK_TCK));
    ntFamily = true;
    return true;
}

void stopSampling() {}

int32_t beginSnapshot() {
    LinuxPlatform &self = linuxPlatform();
    if (self.counters.processorCount() == 0) {
        // Read until the first snapshot fixes the set; a list that cannot be read leaves it to
        // what /proc/stat shows.
        const std::string presentPath = self.cpuDirectory + "/present";
        const WholeFile list = readWholeFile(presentPath.c_str(), self.buffer, kWholeFileLimit);
        std::vector<int32_t> present;
        if (list.status == WholeFileStatus::Ok) {
            parseCpuList(list.text, present);
        }
        self.counters.setPresent(present);
    }
    return static_cast<int32_t>(self.counters.read(self.procStat.readOrRaise(self.buffer)));
}

void finishSnapshot(std::span<int64_t> idle, int64_t &stamp) {
    LinuxPlatform &self = linuxPlatform();
    // The monotonic clock never steps and stands still through a suspend, as the kernel's idle
    // counters do: a wall-clock step or a resume is no load.
    stamp = self.clock(CLOCK_MONOTONIC) / 100;
    self.counters.advance(stamp, idle);
}

// The legacy family's statistics keys do not exist here.
void startLegacyMonitoring(uint32_t &) {
    throw Exception("Unable to start performance monitoring");
}

void readLegacyPercent(uint32_t &) {}

void stopLegacyMonitoring(uint32_t &) {}

} // namespace platform
