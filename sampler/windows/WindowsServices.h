// SPDX-License-Identifier: MIT
#pragma once

// The first platform's services that its snapshot sources are built on, in the shape of those
// services: status answers rather than exceptions, so that the source alone decides which answer
// is an error. The system's are RegistryServices (Windows only); tests and the fuzz target hand
// the sources scripted ones.

#include "PerfDataLayout.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace win {

constexpr int32_t kErrorSuccess = 0;
constexpr int32_t kErrorFileNotFound = 2;
constexpr int32_t kErrorMoreData = 234;

constexpr uint32_t kVerPlatformWin32Nt = 2;

constexpr uint32_t kKeyAllAccess = 0xF003F;
constexpr uint32_t kKeyRead = 0x20019;

using DynDataKey = uintptr_t;

// What the performance-data source asks: the version query, the registry's performance data,
// the calendar conversion and the legacy family's dynamic-data statistics keys.
class Services {
public:
    // Fills info (whose dwOSVersionInfoSize the caller has set); false when it cannot.
    virtual bool GetVersionExW(perf::OSVERSIONINFOW &info) = 0;

    // The performance data of the object whose title index is valueName ("238"), as a
    // PERF_DATA_BLOCK in data. size is the buffer's size on entry and the number of bytes
    // written on return. Answers kErrorSuccess, kErrorMoreData when the buffer is too small, or
    // another error. May raise Exception when it has a more precise text to give.
    virtual int32_t queryPerformanceData(std::string_view valueName, std::byte *data,
                                         uint32_t &size) = 0;

    // Gives back what the performance-data queries hold open (the counter libraries the system
    // loaded for them); the next query opens them again.
    virtual void closePerformanceData() = 0;

    // False when systemTime is no valid date and time.
    virtual bool SystemTimeToFileTime(const perf::SYSTEMTIME &systemTime, int64_t &fileTime) = 0;

    // Opening answers 0 on success; a value read leaves data as it was when it fails.
    virtual int32_t openDynDataKey(std::string_view subKey, uint32_t access, DynDataKey &key) = 0;
    virtual int32_t queryDynDataValue(DynDataKey key, std::string_view valueName, uint32_t &type,
                                      uint32_t &data, uint32_t &size) = 0;
    virtual void closeDynDataKey(DynDataKey key) = 0;

protected:
    ~Services() = default;
};

// What the Windows platform falls back on where the performance data has no processor object.
class KernelIdleTimes {
public:
    // The kernel's idle time of each processor, in processor order, in 100-ns units, and the
    // time of reading on a clock of the same unit that no change of the wall clock and no
    // suspend moves. False when the kernel does not answer; idle keeps its storage from one call
    // to the next.
    virtual bool queryProcessorIdleTimes(std::vector<int64_t> &idle, int64_t &stamp) = 0;

protected:
    ~KernelIdleTimes() = default;
};

} // namespace win
