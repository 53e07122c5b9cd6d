#pragma once

// What the processor sampler asks of the operating system. One implementation per platform
// folder is chosen by the build (sampler/linux/ for the program); tests link a fake in its place.
// The operations keep the shape of the services the sampler was designed around: status answers
// rather than exceptions, so that the sampler alone decides which answer is an error. A platform
// may still raise Exception from QueryPerformanceData when it has a more precise text to give
// (a file that cannot be read, say); the sampler lets it pass with its state untouched.

#include "PerfDataLayout.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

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
int32_t QueryPerformanceData(std::string_view valueName, std::byte *data, uint32_t &size);

// False when systemTime is no valid date and time.
bool SystemTimeToFileTime(const perf::SYSTEMTIME &systemTime, int64_t &fileTime);

// The dynamic-data statistics keys of the legacy platform family. Opening answers 0 on success;
// a value read leaves data as it was when it fails.
using DynDataKey = uintptr_t;
int32_t OpenDynDataKey(std::string_view subKey, uint32_t access, DynDataKey &key);
int32_t QueryDynDataValue(DynDataKey key, std::string_view valueName, uint32_t &type,
                          uint32_t &data, uint32_t &size);
void CloseDynDataKey(DynDataKey key);

} // namespace platform
