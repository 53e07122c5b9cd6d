// The sampler's platform on Linux: the performance-data query composes its block from
// /proc/stat, the platform family is NT (so the sampler runs in performance-data mode), and
// there are no legacy statistics keys.

#include "LinuxSamplerPlatform.h"

#include "FileTime.h"
#include "ProcFile.h"
#include "ProcStat.h"
#include "SamplerPlatform.h"

#include <charconv>
#include <ctime>
#include <memory>
#include <span>
#include <sys/utsname.h>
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
    std::string procStatPath = "/proc/stat";
    std::string cpuDirectory = "/sys/devices/system/cpu";
    int64_t (*clock)(clockid_t) = systemClock;
    std::vector<char> buffer;
    ProcStatBlockComposer composer{sysconf(_SC_CLK_TCK)};
};

LinuxPlatform &linuxPlatform() {
    static auto instance = std::make_unique<LinuxPlatform>();
    return *instance;
}

} // namespace

namespace platform {

void setProcStatPath(std::string path) {
    linuxPlatform().procStatPath = std::move(path);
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

bool GetVersionExW(perf::OSVERSIONINFOW &info) {
    if (info.dwOSVersionInfoSize != sizeof(perf::OSVERSIONINFOW)) {
        return false;
    }
    utsname names{};
    if (uname(&names) != 0) {
        return false;
    }
    // The kernel release ("6.1.0-18-amd64") stands for the version numbers.
    std::string_view release(names.release);
    uint32_t *const parts[] = {&info.dwMajorVersion, &info.dwMinorVersion, &info.dwBuildNumber};
    for (uint32_t *part : parts) {
        *part = 0;
        const auto [end, error] =
            std::from_chars(release.data(), release.data() + release.size(), *part);
        release.remove_prefix(static_cast<size_t>(end - release.data()));
        if (error != std::errc() || release.empty() || release.front() != '.') {
            break;
        }
        release.remove_prefix(1);
    }
    info.dwPlatformId = kVerPlatformWin32Nt;
    info.szCSDVersion[0] = u'\0';
    return true;
}

int32_t QueryPerformanceData(std::string_view valueName, std::byte *data, uint32_t &size) {
    if (valueName != "238") {
        return kErrorFileNotFound;
    }
    LinuxPlatform &self = linuxPlatform();
    const std::string presentPath = self.cpuDirectory + "/present";
    if (!self.composer.sized() && access(presentPath.c_str(), R_OK) == 0) {
        const auto count =
            processorCountFromCpuList(readWholeFile(presentPath.c_str(), self.buffer));
        self.composer.setPresentProcessors(count.value_or(0));
    }
    const std::string_view text = readWholeFile(self.procStatPath.c_str(), self.buffer);
    // The monotonic clock never steps and stands still through a suspend, as the kernel's idle
    // counters do: a wall-clock step or a resume is no load.
    const int64_t milliseconds = self.clock(CLOCK_MONOTONIC) / 1000000;
    const uint32_t needed = self.composer.compose(text, milliseconds, std::span(data, size));
    const bool fits = needed <= size;
    size = needed;
    return fits ? kErrorSuccess : kErrorMoreData;
}

bool SystemTimeToFileTime(const perf::SYSTEMTIME &systemTime, int64_t &fileTime) {
    return fileTimeFromSystemTime(systemTime, fileTime);
}

int32_t OpenDynDataKey(std::string_view, uint32_t, DynDataKey &) {
    return kErrorFileNotFound;
}

int32_t QueryDynDataValue(DynDataKey, std::string_view, uint32_t &, uint32_t &, uint32_t &) {
    return kErrorFileNotFound;
}

void CloseDynDataKey(DynDataKey) {}

} // namespace platform
