// SPDX-License-Identifier: MIT
// The services under the performance-data source, from the system itself: the version query,
// the registry's performance data and dynamic-data keys, the calendar conversion, and the
// kernel's idle times of each processor; and the system's sampler platform over them.

#include "RegistryServices.h"

#include "WindowsSampler.h"
#include "WindowsSamplerPlatform.h"

#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <string>

namespace {

// Widens byte by byte with no code page conversion, so a byte outside ASCII would become the wrong
// character. The copy also supplies the terminating null that a string_view need not have and the
// registry calls require.
std::wstring wide(std::string_view text) {
    // Value and key names here are ASCII.
    return std::wstring(text.begin(), text.end());
}

// SystemProcessorPerformanceInformation (8): one record per processor of the caller's processor
// group, as the kernel fills it. Declared here because the headers name only some fields.
struct ProcessorTimes {
    LARGE_INTEGER IdleTime;
    LARGE_INTEGER KernelTime;
    LARGE_INTEGER UserTime;
    LARGE_INTEGER DpcTime;
    LARGE_INTEGER InterruptTime;
    ULONG InterruptCount;
};
// Five 8-byte times and a 4-byte count make 44 bytes, padded to 48 by the 8-byte alignment. The
// kernel's byte count is divided by this size, so a different layout would misplace every record
// after the first.
static_assert(sizeof(ProcessorTimes) == 48);
constexpr SYSTEM_INFORMATION_CLASS kProcessorPerformanceInformation =
    static_cast<SYSTEM_INFORMATION_CLASS>(8);
// A processor group holds at most 64 processors.
constexpr ULONG kMaxProcessors = 64;

} // namespace

namespace win {

bool RegistryServices::GetVersionExW(perf::OSVERSIONINFOW &info) {
    OSVERSIONINFOW system{};
    // The system checks this size to learn which structure it is to fill, so the caller's value is
    // passed on unchanged.
    system.dwOSVersionInfoSize = info.dwOSVersionInfoSize;
    if (!::GetVersionExW(&system)) {
        return false;
    }
    info.dwMajorVersion = system.dwMajorVersion;
    info.dwMinorVersion = system.dwMinorVersion;
    info.dwBuildNumber = system.dwBuildNumber;
    info.dwPlatformId = system.dwPlatformId;
    std::memcpy(info.szCSDVersion, system.szCSDVersion, sizeof(info.szCSDVersion));
    return true;
}

int32_t RegistryServices::queryPerformanceData(std::string_view valueName, std::byte *data,
                                               uint32_t &size) {
    DWORD bytes = size;
    const LSTATUS answer = RegQueryValueExW(HKEY_PERFORMANCE_DATA, wide(valueName).c_str(), nullptr,
                                            nullptr, reinterpret_cast<BYTE *>(data), &bytes);
    // Stored on failure too. With ERROR_MORE_DATA the registry leaves this count undefined for
    // performance data, so a caller cannot take it as the size needed.
    size = bytes;
    return answer;
}

void RegistryServices::closePerformanceData() {
    RegCloseKey(HKEY_PERFORMANCE_DATA);
}

bool RegistryServices::SystemTimeToFileTime(const perf::SYSTEMTIME &systemTime, int64_t &fileTime) {
    static_assert(sizeof(::SYSTEMTIME) == sizeof(perf::SYSTEMTIME));
    ::SYSTEMTIME system;
    std::memcpy(&system, &systemTime, sizeof system);
    FILETIME result;
    if (!::SystemTimeToFileTime(&system, &result)) {
        return false;
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    fileTime = static_cast<int64_t>((uint64_t(result.dwHighDateTime) << 32) | result.dwLowDateTime);
    return true;
}

int32_t RegistryServices::openDynDataKey(std::string_view subKey, uint32_t access,
                                         DynDataKey &key) {
    HKEY opened = nullptr;
    const LSTATUS answer = RegOpenKeyExW(HKEY_DYN_DATA, wide(subKey).c_str(), 0, access, &opened);
    if (answer == ERROR_SUCCESS) {
        key = reinterpret_cast<DynDataKey>(opened);
    }
    return answer;
}

int32_t RegistryServices::queryDynDataValue(DynDataKey key, std::string_view valueName,
                                            uint32_t &type, uint32_t &data, uint32_t &size) {
    DWORD valueType = 0;
    DWORD bytes = size;
    // Starts from the caller's data, so a value shorter than four bytes replaces only the bytes it
    // has. The size passed in must not exceed four, the room there is here.
    DWORD value = data;
    const LSTATUS answer =
        RegQueryValueExW(reinterpret_cast<HKEY>(key), wide(valueName).c_str(), nullptr, &valueType,
                         reinterpret_cast<BYTE *>(&value), &bytes);
    // The answers go through locals so that a failed read, ERROR_MORE_DATA included, leaves all
    // three outputs as they were.
    if (answer == ERROR_SUCCESS) {
        type = valueType;
        data = value;
        size = bytes;
    }
    return answer;
}

void RegistryServices::closeDynDataKey(DynDataKey key) {
    // Zero stands for no open key, so closing one that was never opened does nothing.
    if (key != 0) {
        RegCloseKey(reinterpret_cast<HKEY>(key));
    }
}

bool RegistryServices::queryProcessorIdleTimes(std::vector<int64_t> &idle, int64_t &stamp) {
    ProcessorTimes times[kMaxProcessors];
    ULONG returned = 0;
    if (!NT_SUCCESS(NtQuerySystemInformation(kProcessorPerformanceInformation, times, sizeof times,
                                             &returned))) {
        return false;
    }
    ULONGLONG now = 0;
    // Read right after the counters, so that stamp and idle times describe nearly the same moment.
    // A failure here leaves idle untouched.
    if (!QueryUnbiasedInterruptTime(&now)) {
        return false;
    }
    // The kernel reports the bytes it filled: 384 bytes are 8 processors.
    const size_t count = returned / sizeof(ProcessorTimes);
    idle.resize(count);
    for (size_t i = 0; i < count; ++i) {
        idle[i] = times[i].IdleTime.QuadPart;
    }
    stamp = static_cast<int64_t>(now);
    return true;
}

} // namespace win

namespace {

WindowsSamplerPlatform &systemPlatform() {
    // Declared before the platform, which keeps references to it: statics are destroyed in reverse
    // order, so the services outlive their user. They are passed twice because one object
    // implements both interfaces.
    static win::RegistryServices services;
    static WindowsSamplerPlatform platform(services, services);
    return platform;
}

} // namespace

SamplerPlatform &systemSamplerPlatform() {
    return systemPlatform();
}

namespace platform {

std::string snapshotSource() {
    // Asks the same instance the sampler runs on, as the sentence is set by that instance's
    // startSampling.
    return systemPlatform().snapshotSource();
}

} // namespace platform
