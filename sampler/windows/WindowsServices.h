// SPDX-License-Identifier: MIT
#pragma once

// The first platform's services that its performance-data source is built on, in the shape of
// those services: status answers rather than exceptions, so that the source alone decides which
// answer is an error. Here they are supplied by whoever links the source (the tests' scripted
// platform, the fuzz target's); on the first platform they are the registry's.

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

// Fills info (whose dwOSVersionInfoSize the caller has set); false when it cannot.
bool GetVersionExW(perf::OSVERSIONINFOW &info);

// The performance data of the object whose title index is valueName ("238"), as a
// PERF_DATA_BLOCK in data. size is the buffer's size on entry and the number of bytes written on
// return. Answers kErrorSuccess, kErrorMoreData when the buffer is too small, or another error.
// May raise Exception when it has a more precise text to give.
int32_t queryPerformanceData(std::string_view valueName, std::byte *data, uint32_t &size);

// Gives back what the performance-data queries hold open (the counter libraries the system
// loaded for them); the next query opens them again.
void closePerformanceData();

// The kernel's idle time of each processor, in processor order, in 100-ns units, and the time of
// reading on a clock of the same unit that no change of the wall clock and no suspend moves.
// False when the kernel does not answer; idle keeps its storage from one call to the next.
bool queryProcessorIdleTimes(std::vector<int64_t> &idle, int64_t &stamp);

// False when systemTime is no valid date and time.
bool SystemTimeToFileTime(const perf::SYSTEMTIME &systemTime, int64_t &fileTime);

// The dynamic-data statistics keys of the legacy platform family. Opening answers 0 on success;
// a value read leaves data as it was when it fails.
using DynDataKey = uintptr_t;
int32_t openDynDataKey(std::string_view subKey, uint32_t access, DynDataKey &key);
int32_t queryDynDataValue(DynDataKey key, std::string_view valueName, uint32_t &type,
                          uint32_t &data, uint32_t &size);
void closeDynDataKey(DynDataKey key);

} // namespace win
