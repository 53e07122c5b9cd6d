#include "ProcessorSampler.h"

#include "Exception.h"
#include "PerfDataLayout.h"
#include "SamplerPlatform.h"

#include <climits>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr int32_t kInitialBufferSize = 8192;
constexpr int32_t kBufferGrowth = 4096;
constexpr uint32_t kLegacyValueSize = 4;

// Module state, in the order of the sampler's design.
std::vector<std::byte> SampleBuffer;
int32_t SampleBufferSize = kInitialBufferSize;
int32_t InstanceCount = -1;
std::unique_ptr<int64_t[]> CurrentValues;
std::unique_ptr<int64_t[]> PreviousValues;
int64_t CurrentStamp = 0;
int64_t PreviousStamp = 0;
bool NtFamily = false;
bool LegacyActive = false;
uint32_t LegacyPercent = 0;
platform::DynDataKey LegacyDataKey = 0;
perf::OSVERSIONINFOW VersionInfo{};
// Complete collections since the value arrays were sized, counted up to 2. Until both
// snapshots are filled, PreviousValues holds no defined values, so figures stay 0.0.
int snapshotsFilled = 0;

[[noreturn]] void raiseCutShort() {
    throw Exception("The performance data block is cut short");
}

template <class T> T readAt(std::span<const std::byte> data, uint64_t position) {
    if (position > data.size() || data.size() - position < sizeof(T)) {
        raiseCutShort();
    }
    T value;
    std::memcpy(&value, data.data() + position, sizeof(T));
    return value;
}

// Step 1 of a collection: the query, growing the buffer while the data does not fit.
std::span<const std::byte> queryPerformanceData() {
    if (SampleBuffer.size() < static_cast<size_t>(SampleBufferSize)) {
        // Only before the start-up step or after the shutdown step.
        throw Exception("The processor sampler is not running");
    }
    uint32_t size = static_cast<uint32_t>(SampleBufferSize);
    int32_t answer = platform::QueryPerformanceData("238", SampleBuffer.data(), size);
    while (answer == platform::kErrorMoreData) {
        if (SampleBufferSize > INT32_MAX - kBufferGrowth) {
            throw Exception("The performance data does not fit in the sample buffer");
        }
        SampleBufferSize += kBufferGrowth;
        size = static_cast<uint32_t>(SampleBufferSize);
        SampleBuffer.resize(static_cast<size_t>(SampleBufferSize));
        answer = platform::QueryPerformanceData("238", SampleBuffer.data(), size);
    }
    if (answer != platform::kErrorSuccess) {
        throw Exception("Unable to query the performance data (error " + std::to_string(answer) +
                        ")");
    }
    // Only what the query wrote is data; the rest of the buffer is left over from before.
    const size_t returned = std::min<size_t>(size, static_cast<size_t>(SampleBufferSize));
    return {SampleBuffer.data(), returned};
}

// The instance walk, for each i < InstanceCount: visit(i, value). Every read is checked against
// the data, so a walk that completes once can be repeated without a failure.
template <class Visit>
void walkInstances(std::span<const std::byte> data, uint64_t firstInstance, uint32_t counterOffset,
                   Visit visit) {
    uint64_t instance = firstInstance;
    for (int32_t i = 0; i < InstanceCount; ++i) {
        const auto definition = readAt<perf::PERF_INSTANCE_DEFINITION>(data, instance);
        const uint64_t counterBlock = instance + definition.ByteLength;
        const auto block = readAt<perf::PERF_COUNTER_BLOCK>(data, counterBlock);
        // Always eight bytes: the counter's declared type and size are not consulted.
        visit(i, readAt<int64_t>(data, counterBlock + counterOffset));
        instance = counterBlock + block.ByteLength;
    }
}

void collectPerformanceData() {
    const std::span<const std::byte> data = queryPerformanceData();
    const auto header = readAt<perf::PERF_DATA_BLOCK>(data, 0);

    uint64_t objectPosition = header.HeaderLength;
    perf::PERF_OBJECT_TYPE object{};
    bool objectFound = false;
    for (uint32_t k = 0; k < header.NumObjectTypes; ++k) {
        object = readAt<perf::PERF_OBJECT_TYPE>(data, objectPosition);
        if (object.ObjectNameTitleIndex == perf::kProcessorObjectIndex) {
            objectFound = true;
            break;
        }
        if (object.TotalByteLength == 0) {
            break; // every further object would be this one again
        }
        objectPosition += object.TotalByteLength;
    }
    if (!objectFound) {
        throw Exception("Unable to locate the \"Processor\" performance object");
    }

    if (InstanceCount < 0) {
        // Each instance takes at least a definition and a counter block: a count beyond what
        // the data can hold is a broken block, not a reason to allocate gigabytes.
        constexpr size_t kSmallestInstance =
            sizeof(perf::PERF_INSTANCE_DEFINITION) + sizeof(perf::PERF_COUNTER_BLOCK);
        if (object.NumInstances > 0 &&
            static_cast<size_t>(object.NumInstances) > data.size() / kSmallestInstance) {
            throw Exception(
                "The \"Processor\" performance object lists more instances than its data holds");
        }
        InstanceCount = object.NumInstances;
        if (InstanceCount > 0) {
            CurrentValues = std::make_unique_for_overwrite<int64_t[]>(InstanceCount);
            PreviousValues = std::make_unique_for_overwrite<int64_t[]>(InstanceCount);
        }
        snapshotsFilled = 0;
    }

    uint64_t counterPosition = objectPosition + object.HeaderLength;
    perf::PERF_COUNTER_DEFINITION counter{};
    bool counterFound = false;
    for (uint32_t k = 0; k < object.NumCounters; ++k) {
        counter = readAt<perf::PERF_COUNTER_DEFINITION>(data, counterPosition);
        if (counter.CounterNameTitleIndex == perf::kProcessorTimeCounterIndex) {
            counterFound = true;
            break;
        }
        if (counter.ByteLength == 0) {
            break;
        }
        counterPosition += counter.ByteLength;
    }
    if (!counterFound) {
        throw Exception("Unable to locate the \"% of CPU usage\" performance counter");
    }

    if (InstanceCount > 0 && object.NumInstances < InstanceCount) {
        throw Exception(
            "The \"Processor\" performance object lists fewer instances than it did before");
    }

    // Check the whole walk and the stamp before anything moves, so that a failed collection
    // leaves both snapshots as they were.
    const uint64_t firstInstance = objectPosition + object.DefinitionLength;
    walkInstances(data, firstInstance, counter.CounterOffset, [](int32_t, int64_t) {});
    int64_t stamp = 0;
    if (!platform::SystemTimeToFileTime(header.SystemTime, stamp)) {
        throw Exception("The performance data carries an invalid time stamp");
    }

    walkInstances(data, firstInstance, counter.CounterOffset, [](int32_t i, int64_t value) {
        PreviousValues[i] = CurrentValues[i];
        CurrentValues[i] = value;
    });
    PreviousStamp = CurrentStamp;
    CurrentStamp = stamp;
    if (snapshotsFilled < 2) {
        ++snapshotsFilled;
    }
}

void readLegacyPercent(platform::DynDataKey key) {
    uint32_t type = 0;
    uint32_t size = kLegacyValueSize;
    // The answer and the reported type are not examined: a failed read keeps the last figure.
    platform::QueryDynDataValue(key, "KERNEL\\CPUUsage", type, LegacyPercent, size);
}

void collectLegacy() {
    if (!LegacyActive) {
        platform::DynDataKey startKey = 0;
        if (platform::OpenDynDataKey("PerfStats\\StartStat", platform::kKeyAllAccess, startKey) !=
            0) {
            throw Exception("Unable to start performance monitoring");
        }
        readLegacyPercent(startKey);
        platform::CloseDynDataKey(startKey);
        if (platform::OpenDynDataKey("PerfStats\\StatData", platform::kKeyRead, LegacyDataKey) !=
            0) {
            throw Exception("Unable to read performance data");
        }
        LegacyActive = true;
    }
    readLegacyPercent(LegacyDataKey);
}

} // namespace

void ProcessorSamplerStartup() {
    // Everything back to its start value, so that a shutdown and a new start-up leave nothing of
    // the earlier run behind.
    InstanceCount = -1;
    CurrentValues.reset();
    PreviousValues.reset();
    CurrentStamp = 0;
    PreviousStamp = 0;
    snapshotsFilled = 0;
    LegacyActive = false;
    LegacyPercent = 0;
    LegacyDataKey = 0;

    SampleBufferSize = kInitialBufferSize;
    SampleBuffer.assign(static_cast<size_t>(kInitialBufferSize), std::byte{0});

    VersionInfo = {};
    VersionInfo.dwOSVersionInfoSize = sizeof(VersionInfo);
    if (!platform::GetVersionExW(VersionInfo)) {
        throw Exception("Cannot get the Windows version");
    }
    NtFamily = VersionInfo.dwPlatformId == platform::kVerPlatformWin32Nt;
}

void ProcessorSamplerShutdown() {
    ReleaseProcessorSampling();
    std::vector<std::byte>().swap(SampleBuffer);
}

void CollectProcessorSample() {
    if (NtFamily) {
        collectPerformanceData();
    } else {
        collectLegacy();
    }
}

int32_t ProcessorInstanceCount() {
    if (!NtFamily) {
        return 1;
    }
    if (InstanceCount < 0) {
        CollectProcessorSample();
    }
    return InstanceCount;
}

double ProcessorLoadFraction(int32_t index) {
    if (!NtFamily) {
        if (index != 0) {
            throw Exception("CPU index out of bounds");
        }
        if (!LegacyActive) {
            CollectProcessorSample();
        }
        return LegacyPercent / 100.0;
    }

    if (InstanceCount < 0) {
        CollectProcessorSample();
    }
    if (index < 0 || index >= InstanceCount) {
        throw Exception("CPU index out of bounds");
    }
    if (CurrentStamp == PreviousStamp || snapshotsFilled < 2) {
        return 0.0;
    }
    // 64-bit differences that wrap rather than overflow, whatever the counters hold.
    const auto idle = static_cast<int64_t>(static_cast<uint64_t>(CurrentValues[index]) -
                                           static_cast<uint64_t>(PreviousValues[index]));
    const auto interval = static_cast<int64_t>(static_cast<uint64_t>(CurrentStamp) -
                                               static_cast<uint64_t>(PreviousStamp));
    // The counter grows while the instance is idle: idle / interval is the share without load.
    return 1.0 - static_cast<double>(idle) / static_cast<double>(interval);
}

void ReleaseProcessorSampling() {
    if (NtFamily || !LegacyActive) {
        return;
    }
    LegacyActive = false;
    platform::CloseDynDataKey(LegacyDataKey);
    platform::DynDataKey stopKey = 0;
    if (platform::OpenDynDataKey("PerfStats\\StopStat", platform::kKeyAllAccess, stopKey) != 0) {
        return;
    }
    readLegacyPercent(stopKey);
    platform::CloseDynDataKey(stopKey);
}
