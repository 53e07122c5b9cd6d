// SPDX-License-Identifier: MIT
#pragma once

// The performance-data block in its published layout, written from the documented field lists.
// Every structure is read from and written to a byte buffer with memcpy: the block is a byte
// stream whose positions come from lengths and offsets stored in it, so nothing here is ever
// accessed in place.

#include <cstddef>
#include <cstdint>

namespace perf {

// Calendar time, UTC; wDayOfWeek is carried but never consulted.
struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// The version record of the version query; the sampler uses only dwPlatformId.
struct OSVERSIONINFOW {
    uint32_t dwOSVersionInfoSize;
    uint32_t dwMajorVersion;
    uint32_t dwMinorVersion;
    uint32_t dwBuildNumber;
    uint32_t dwPlatformId;
    char16_t szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOW) == 276);

struct PERF_DATA_BLOCK {
    char16_t Signature[4]; // "PERF"
    uint32_t LittleEndian;
    uint32_t Version;
    uint32_t Revision;
    uint32_t TotalByteLength;
    uint32_t HeaderLength; // offset of the first PERF_OBJECT_TYPE
    uint32_t NumObjectTypes;
    int32_t DefaultObject;
    SYSTEMTIME SystemTime;
    // The 64-bit fields sit on 8-byte boundaries in the published layout; spelled out so that
    // a target whose ABI aligns int64_t to 4 bytes lays the block out the same way.
    uint32_t Padding;
    int64_t PerfTime;
    int64_t PerfFreq;
    int64_t PerfTime100nSec;
    uint32_t SystemNameLength;
    uint32_t SystemNameOffset;
};

struct PERF_OBJECT_TYPE {
    uint32_t TotalByteLength;  // offset of the next object
    uint32_t DefinitionLength; // offset of the first instance definition
    uint32_t HeaderLength;     // offset of the first counter definition
    uint32_t ObjectNameTitleIndex;
    uint32_t ObjectNameTitle;
    uint32_t ObjectHelpTitleIndex;
    uint32_t ObjectHelpTitle;
    uint32_t DetailLevel;
    uint32_t NumCounters;
    int32_t DefaultCounter;
    int32_t NumInstances;
    uint32_t CodePage;
    int64_t PerfTime;
    int64_t PerfFreq;
};

struct PERF_COUNTER_DEFINITION {
    uint32_t ByteLength; // offset of the next counter definition
    uint32_t CounterNameTitleIndex;
    uint32_t CounterNameTitle;
    uint32_t CounterHelpTitleIndex;
    uint32_t CounterHelpTitle;
    int32_t DefaultScale;
    uint32_t DetailLevel;
    uint32_t CounterType;
    uint32_t CounterSize;
    uint32_t CounterOffset; // offset of the value inside each instance's counter block
};

struct PERF_INSTANCE_DEFINITION {
    uint32_t ByteLength; // offset of the instance's counter block
    uint32_t ParentObjectTitleIndex;
    uint32_t ParentObjectInstance;
    int32_t UniqueID;
    uint32_t NameOffset; // UTF-16 name, from the start of this structure
    uint32_t NameLength; // in bytes, terminating NUL included
};

struct PERF_COUNTER_BLOCK {
    uint32_t ByteLength; // offset of the next instance definition
};

static_assert(sizeof(PERF_DATA_BLOCK) == 88 && offsetof(PERF_DATA_BLOCK, SystemTime) == 36 &&
              offsetof(PERF_DATA_BLOCK, PerfTime) == 56);
static_assert(sizeof(PERF_OBJECT_TYPE) == 64 && offsetof(PERF_OBJECT_TYPE, NumInstances) == 40);
static_assert(sizeof(PERF_COUNTER_DEFINITION) == 40);
static_assert(sizeof(PERF_INSTANCE_DEFINITION) == 24);
static_assert(sizeof(PERF_COUNTER_BLOCK) == 4);

// Title indices of the processor object and of its "% Processor Time" counter, whose raw value
// grows in 100-ns units while the instance is idle.
constexpr uint32_t kProcessorObjectIndex = 238;
constexpr uint32_t kProcessorTimeCounterIndex = 6;
constexpr int32_t kNoUniqueId = -1;
constexpr uint32_t kDetailNovice = 100;

// FILETIME of 1970-01-01 00:00:00 UTC: 100-ns intervals since 1601-01-01.
constexpr int64_t kUnixEpochFileTime = 116444736000000000;

} // namespace perf
