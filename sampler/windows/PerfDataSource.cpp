// SPDX-License-Identifier: MIT
// The first platform's snapshot source: the registry's performance data of the processor object
// (title index 238), walked by the lengths and offsets stored in the block for counter 6, whose
// raw value grows in 100-ns units while its instance is idle; the block's SystemTime is the
// stamp. The legacy family's usage figure comes from the dynamic-data statistics keys.

#include "PerfDataSource.h"

#include "Exception.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr int32_t kInitialBufferSize = 8192;
constexpr int32_t kBufferGrowth = 4096;
constexpr uint32_t kLegacyValueSize = 4;

[[noreturn]] void raiseCutShort() {
    throw Exception("The performance data block is cut short");
}

} // namespace

template <class T> T PerfDataSource::readAt(uint64_t position) const {
    if (position > m_data.size() || m_data.size() - position < sizeof(T)) {
        raiseCutShort();
    }
    T value;
    std::memcpy(&value, m_data.data() + position, sizeof(T));
    return value;
}

// The query, growing the buffer while the data does not fit. The buffer keeps its grown size,
// so a collection in steady state queries once and allocates nothing.
std::span<const std::byte> PerfDataSource::queryGrowingBuffer() {
    uint32_t size = static_cast<uint32_t>(SampleBufferSize);
    int32_t answer = m_services.queryPerformanceData("238", SampleBuffer.data(), size);
    while (answer == win::kErrorMoreData) {
        if (SampleBufferSize > INT32_MAX - kBufferGrowth) {
            throw Exception("The performance data does not fit in the sample buffer");
        }
        SampleBufferSize += kBufferGrowth;
        size = static_cast<uint32_t>(SampleBufferSize);
        SampleBuffer.resize(static_cast<size_t>(SampleBufferSize));
        answer = m_services.queryPerformanceData("238", SampleBuffer.data(), size);
    }
    if (answer != win::kErrorSuccess) {
        throw Exception("Unable to query the performance data (error " + std::to_string(answer) +
                        ")");
    }
    // Only what the query wrote is data; the rest of the buffer is left over from before.
    const size_t returned = std::min<size_t>(size, static_cast<size_t>(SampleBufferSize));
    return {SampleBuffer.data(), returned};
}

void PerfDataSource::readLegacyValue(win::DynDataKey key, uint32_t &percent) {
    uint32_t type = 0;
    uint32_t size = kLegacyValueSize;
    // The answer and the reported type are not examined: a failed read keeps the last figure.
    m_services.queryDynDataValue(key, "KERNEL\\CPUUsage", type, percent, size);
}

bool PerfDataSource::startSampling(LegacyStatistics *&legacy) {
    SampleBufferSize = kInitialBufferSize;
    SampleBuffer.assign(static_cast<size_t>(kInitialBufferSize), std::byte{0});
    m_data = {};
    LegacyDataKey = 0;

    VersionInfo = {};
    VersionInfo.dwOSVersionInfoSize = sizeof(VersionInfo);
    if (!m_services.GetVersionExW(VersionInfo)) {
        return false;
    }
    legacy = VersionInfo.dwPlatformId == win::kVerPlatformWin32Nt ? nullptr : this;
    return true;
}

void PerfDataSource::stopSampling() {
    m_data = {};
    m_services.closePerformanceData();
    std::vector<std::byte>().swap(SampleBuffer);
}

int32_t PerfDataSource::beginSnapshot() {
    m_data = {};
    const std::span<const std::byte> block = queryGrowingBuffer();
    m_data = block;
    const auto header = readAt<perf::PERF_DATA_BLOCK>(0);

    m_objectPosition = header.HeaderLength;
    for (uint32_t k = 0; k < header.NumObjectTypes; ++k) {
        m_object = readAt<perf::PERF_OBJECT_TYPE>(m_objectPosition);
        if (m_object.ObjectNameTitleIndex == perf::kProcessorObjectIndex) {
            // Each instance takes at least a definition and a counter block: a count beyond
            // what the data can hold is a broken block, not a reason to allocate gigabytes.
            constexpr size_t kSmallestInstance =
                sizeof(perf::PERF_INSTANCE_DEFINITION) + sizeof(perf::PERF_COUNTER_BLOCK);
            if (m_object.NumInstances > 0 &&
                static_cast<size_t>(m_object.NumInstances) > m_data.size() / kSmallestInstance) {
                throw Exception("The \"Processor\" performance object lists more instances than "
                                "its data holds");
            }
            return m_object.NumInstances;
        }
        if (m_object.TotalByteLength == 0) {
            break; // every further object would be this one again
        }
        m_objectPosition += m_object.TotalByteLength;
    }
    throw Exception("Unable to locate the \"Processor\" performance object");
}

void PerfDataSource::finishSnapshot(std::span<int64_t> idle, int64_t &stamp) {
    uint64_t counterPosition = m_objectPosition + m_object.HeaderLength;
    perf::PERF_COUNTER_DEFINITION counter{};
    bool counterFound = false;
    for (uint32_t k = 0; k < m_object.NumCounters; ++k) {
        counter = readAt<perf::PERF_COUNTER_DEFINITION>(counterPosition);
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
    if (!idle.empty() &&
        (m_object.NumInstances < 0 || idle.size() > static_cast<size_t>(m_object.NumInstances))) {
        throw Exception(
            "The \"Processor\" performance object lists fewer instances than it did before");
    }

    // Exactly the instances the sampler fixed, whatever this block lists; every read is checked
    // against the data returned.
    uint64_t instance = m_objectPosition + m_object.DefinitionLength;
    for (int64_t &value : idle) {
        const auto definition = readAt<perf::PERF_INSTANCE_DEFINITION>(instance);
        const uint64_t counterBlock = instance + definition.ByteLength;
        const auto block = readAt<perf::PERF_COUNTER_BLOCK>(counterBlock);
        // Always eight bytes: the counter's declared type and size are not consulted.
        value = readAt<int64_t>(counterBlock + counter.CounterOffset);
        instance = counterBlock + block.ByteLength;
    }

    const auto header = readAt<perf::PERF_DATA_BLOCK>(0);
    if (!m_services.SystemTimeToFileTime(header.SystemTime, stamp)) {
        throw Exception("The performance data carries an invalid time stamp");
    }
    m_data = {};
}

void PerfDataSource::startMonitoring(uint32_t &percent) {
    win::DynDataKey startKey = 0;
    if (m_services.openDynDataKey("PerfStats\\StartStat", win::kKeyAllAccess, startKey) != 0) {
        throw Exception("Unable to start performance monitoring");
    }
    readLegacyValue(startKey, percent);
    m_services.closeDynDataKey(startKey);
    if (m_services.openDynDataKey("PerfStats\\StatData", win::kKeyRead, LegacyDataKey) != 0) {
        throw Exception("Unable to read performance data");
    }
}

void PerfDataSource::readPercent(uint32_t &percent) {
    readLegacyValue(LegacyDataKey, percent);
}

void PerfDataSource::stopMonitoring(uint32_t &percent) {
    m_services.closeDynDataKey(LegacyDataKey);
    win::DynDataKey stopKey = 0;
    if (m_services.openDynDataKey("PerfStats\\StopStat", win::kKeyAllAccess, stopKey) != 0) {
        return;
    }
    readLegacyValue(stopKey, percent);
    m_services.closeDynDataKey(stopKey);
}
