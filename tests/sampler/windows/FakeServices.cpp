// SPDX-License-Identifier: MIT
#include "FakeServices.h"

#include "FileTime.h"
#include "PerfDataLayout.h"
#include "WindowsServices.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <set>

namespace {

// Stands in for the Windows calls that supply performance data, version information, legacy
// registry readings and kernel idle times. Tests queue answers through the functions in namespace
// fake, and the FakeServices methods take them from one shared FakeState. Each queue gives up its
// front entry per successful query and, once empty, repeats the last answer. Performance snapshots
// are turned into binary blocks by buildBlock at the time of the query. The state lasts for the
// whole process, so a test has to call reset() to start clean.
constexpr int32_t kErrorNotReady = 21;

struct FakeState {
    uint32_t platformId = win::kVerPlatformWin32Nt;
    bool versionFails = false;
    std::deque<fake::Snapshot> snapshots;
    // Answers queries once the queue is empty.
    std::optional<fake::Snapshot> lastAnswered;
    // The base for queueLoads. It stays set after the snapshot has been taken from the queue, so
    // loads can be queued and queried in turn.
    std::optional<fake::Snapshot> lastQueued;
    // Counted down only by queries that would otherwise succeed; a call refused for its buffer
    // size leaves it alone.
    int failingQueries = 0;
    int32_t failingError = 0;
    // The buffer size offered by each performance query, refused ones included, in call order.
    std::vector<uint32_t> queriedSizes;

    std::deque<uint32_t> legacyReadings;
    uint32_t lastLegacyReading = 0;
    std::set<std::string> failingKeys;
    std::map<win::DynDataKey, std::string> openKeys;
    // Starts at 1 and only goes up until a reset, so 0 is not handed out and a closed key does not
    // become valid again.
    win::DynDataKey nextKey = 1;
    std::vector<std::string> legacyLog;

    std::deque<std::pair<std::vector<int64_t>, int64_t>> kernelTimes;
    std::optional<std::pair<std::vector<int64_t>, int64_t>> lastKernelTimes;
};

FakeState &state() {
    static FakeState instance;
    return instance;
}

// Holds no data of its own: the methods work on state(), so reset() takes effect without replacing
// the object that callers refer to.
class FakeServices final : public win::Services, public win::KernelIdleTimes {
public:
    bool GetVersionExW(perf::OSVERSIONINFOW &info) override;
    int32_t queryPerformanceData(std::string_view valueName, std::byte *data,
                                 uint32_t &size) override;
    void closePerformanceData() override {}
    bool SystemTimeToFileTime(const perf::SYSTEMTIME &systemTime, int64_t &fileTime) override {
        return fileTimeFromSystemTime(systemTime, fileTime);
    }
    int32_t openDynDataKey(std::string_view subKey, uint32_t access, win::DynDataKey &key) override;
    int32_t queryDynDataValue(win::DynDataKey key, std::string_view valueName, uint32_t &type,
                              uint32_t &data, uint32_t &size) override;
    void closeDynDataKey(win::DynDataKey key) override;
    bool queryProcessorIdleTimes(std::vector<int64_t> &idle, int64_t &stamp) override;
};

FakeServices &fakeServices() {
    static FakeServices instance;
    return instance;
}

// Writes a value at a byte position, growing the block with zero bytes if needed and never
// shrinking it. That lets buildBlock leave a gap for a header and fill it in later. The copy is
// bytewise, so the position need not be aligned, but T must be trivially copyable.
template <class T> void put(std::vector<std::byte> &block, size_t position, const T &value) {
    if (block.size() < position + sizeof(T)) {
        block.resize(position + sizeof(T));
    }
    std::memcpy(block.data() + position, &value, sizeof(T));
}

} // namespace

namespace fake {

win::Services &services() {
    return fakeServices();
}

// The same object as services(), seen through its other interface.
win::KernelIdleTimes &kernel() {
    return fakeServices();
}

// Created on first use and kept for the whole process; reset() clears the fake's state but does
// not replace this source.
PerfDataSource &performanceData() {
    static PerfDataSource source(fakeServices());
    return source;
}

// Lays out the header, an unrelated object, the object under test with its instances, then the
// padding. Total lengths are known only at the end, so the object and the header are written after
// what follows them.
std::vector<std::byte> buildBlock(const Snapshot &snapshot) {
    std::vector<std::byte> block;
    perf::PERF_DATA_BLOCK header{};
    std::memcpy(header.Signature, u"PERF", sizeof(header.Signature));
    header.LittleEndian = 1;
    header.Version = 1;
    header.HeaderLength = sizeof(header);
    header.NumObjectTypes = 2;
    header.SystemTime = systemTimeFromFileTime(snapshot.stamp);
    // Gives 31 February, which is not a date, for testing a system time that cannot be converted.
    if (snapshot.invalidTime) {
        header.SystemTime.wMonth = 2;
        header.SystemTime.wDay = 31;
    }
    size_t position = sizeof(header);

    // The unrelated object: one counter, no instances, its counter block right after.
    const size_t decoy = position;
    perf::PERF_OBJECT_TYPE other{};
    other.HeaderLength = sizeof(other);
    other.DefinitionLength = sizeof(other) + sizeof(perf::PERF_COUNTER_DEFINITION);
    other.TotalByteLength = other.DefinitionLength + 16;
    other.ObjectNameTitleIndex = 2; // "System"
    other.NumCounters = 1;
    other.NumInstances = -1;
    put(block, decoy, other);
    perf::PERF_COUNTER_DEFINITION otherCounter{};
    otherCounter.ByteLength = sizeof(otherCounter);
    // The same counter index as the one wanted, but in the wrong object: a reader that skips the
    // object check ends up with -777.
    otherCounter.CounterNameTitleIndex = perf::kProcessorTimeCounterIndex;
    otherCounter.CounterSize = 8;
    otherCounter.CounterOffset = 8;
    put(block, decoy + sizeof(other), otherCounter);
    // Sixteen bytes: the block's length field and its padding fill the first 8, and the value sits
    // at offset 8.
    put(block, decoy + other.DefinitionLength, perf::PERF_COUNTER_BLOCK{16});
    put(block, decoy + other.DefinitionLength + 8, int64_t{-777});
    position += other.TotalByteLength;

    const size_t objectPosition = position;
    perf::PERF_OBJECT_TYPE object{};
    object.HeaderLength = sizeof(object);
    object.DefinitionLength = sizeof(object) + 3 * sizeof(perf::PERF_COUNTER_DEFINITION);
    object.ObjectNameTitleIndex = snapshot.hasProcessorObject ? perf::kProcessorObjectIndex : 230;
    object.NumCounters = 3;
    // A snapshot may claim a count that differs from the instances really written, to test how a
    // reader copes with that.
    object.NumInstances =
        snapshot.numInstances.value_or(static_cast<int32_t>(snapshot.counters.size()));
    // Counter values sit at offsets 8, 16 and 24 of each counter block; counter 6 is at 16.
    const uint32_t titles[3] = {142, snapshot.hasCounter ? perf::kProcessorTimeCounterIndex : 144,
                                144};
    for (uint32_t k = 0; k < 3; ++k) {
        perf::PERF_COUNTER_DEFINITION counter{};
        counter.ByteLength = sizeof(counter);
        counter.CounterNameTitleIndex = titles[k];
        counter.CounterSize = 8;
        counter.CounterOffset = 8 + 8 * k;
        put(block, objectPosition + sizeof(object) + k * sizeof(counter), counter);
    }
    position = objectPosition + object.DefinitionLength;

    for (size_t i = 0; i < snapshot.counters.size(); ++i) {
        const std::u16string name = std::u16string(i % 3 + 1, u'x') + u'\0';
        // Rounded up to a multiple of 8 to keep the counter block aligned. Names take 4, 6 or 8
        // bytes with their terminator, and all round to 8, so NameLength varies while ByteLength
        // does not.
        const uint32_t nameBytes = static_cast<uint32_t>(name.size() * 2 + 7) / 8 * 8;
        perf::PERF_INSTANCE_DEFINITION instance{};
        instance.ByteLength = sizeof(instance) + nameBytes;
        instance.UniqueID = perf::kNoUniqueId;
        instance.NameOffset = sizeof(instance);
        instance.NameLength = static_cast<uint32_t>(name.size() * 2);
        put(block, position, instance);
        // The put above made room for the definition only; this adds the name's bytes, with any
        // padding set to zero.
        block.resize(position + instance.ByteLength);
        std::memcpy(block.data() + position + sizeof(instance), name.data(), name.size() * 2);
        position += instance.ByteLength;

        put(block, position, perf::PERF_COUNTER_BLOCK{32});
        // The values on both sides of the real counter are negative markers, so reading at a wrong
        // offset shows up in the result.
        put(block, position + 8, int64_t{-1});
        put(block, position + 16, snapshot.counters[i]);
        put(block, position + 24, int64_t{-2});
        position += 32;
    }
    object.TotalByteLength = static_cast<uint32_t>(position - objectPosition);
    put(block, objectPosition, object);

    // The padding is counted in the header's total length but belongs to no object.
    block.resize(position + snapshot.padding);
    header.TotalByteLength = static_cast<uint32_t>(block.size());
    put(block, 0, header);
    return block;
}

void reset() {
    // Assigned in place, so references from queriedSizes() and legacyLog() stay valid and then
    // show empty lists.
    state() = FakeState();
}

void queueSnapshot(Snapshot snapshot) {
    // The copy has to be taken before the snapshot is moved into the queue.
    state().lastQueued = snapshot;
    state().snapshots.push_back(std::move(snapshot));
}

void queueCounters(std::vector<int64_t> counters, int64_t stamp) {
    Snapshot snapshot;
    snapshot.counters = std::move(counters);
    snapshot.stamp = stamp;
    queueSnapshot(std::move(snapshot));
}

// Queues a snapshot one kSecond after the last queued one, in which each processor has the given
// load. The counters hold idle time, so a load of 0.25 adds 0.75 of kSecond to its counter.
void queueLoads(const std::vector<double> &fractions) {
    // A load needs two snapshots to show. The first call, or one with another number of
    // processors, therefore queues a starting snapshot too, and time begins again at kBaseStamp.
    if (!state().lastQueued || state().lastQueued->counters.size() != fractions.size()) {
        // Counters well away from 0, as a machine that has run for a while has them.
        queueCounters(std::vector<int64_t>(fractions.size(), 1000 * kSecond), kBaseStamp);
    }
    Snapshot next;
    next.counters = state().lastQueued->counters;
    next.stamp = state().lastQueued->stamp + kSecond;
    for (size_t i = 0; i < fractions.size(); ++i) {
        next.counters[i] += std::llround((1.0 - fractions[i]) * static_cast<double>(kSecond));
    }
    queueSnapshot(std::move(next));
}

void failQueries(int count, int32_t error) {
    state().failingQueries = count;
    state().failingError = error;
}

void setPlatformId(uint32_t platformId) {
    state().platformId = platformId;
}

void setVersionQueryFails(bool fails) {
    state().versionFails = fails;
}

void queueLegacyReading(uint32_t percent) {
    state().legacyReadings.push_back(percent);
}

// The name must equal the one passed to openDynDataKey exactly. Failed opens are still logged.
void failLegacyKey(const std::string &subKey) {
    state().failingKeys.insert(subKey);
}

const std::vector<uint32_t> &queriedSizes() {
    return state().queriedSizes;
}

const std::vector<std::string> &legacyLog() {
    return state().legacyLog;
}

void queueKernelIdleTimes(std::vector<int64_t> idle, int64_t stamp) {
    state().kernelTimes.emplace_back(std::move(idle), stamp);
}

// Counts keys opened and not yet closed, so a test can tell whether its caller closed them all.
int openLegacyKeys() {
    return static_cast<int>(state().openKeys.size());
}

} // namespace fake

namespace {

bool FakeServices::GetVersionExW(perf::OSVERSIONINFOW &info) {
    // As with the real call, the caller must fill in the structure's size beforehand.
    if (state().versionFails || info.dwOSVersionInfoSize != sizeof(info)) {
        return false;
    }
    info.dwMajorVersion = 5;
    info.dwPlatformId = state().platformId;
    return true;
}

int32_t FakeServices::queryPerformanceData(std::string_view valueName, std::byte *data,
                                           uint32_t &size) {
    FakeState &s = state();
    s.queriedSizes.push_back(size);
    if (valueName != "238") {
        return win::kErrorFileNotFound;
    }
    const fake::Snapshot *snapshot = !s.snapshots.empty() ? &s.snapshots.front()
                                     : s.lastAnswered     ? &*s.lastAnswered
                                                          : nullptr;
    if (snapshot == nullptr) {
        return kErrorNotReady;
    }
    const std::vector<std::byte> block = fake::buildBlock(*snapshot);
    // Refused before anything is used up, so the caller can retry with a larger buffer and get the
    // same snapshot. The size is left as it was, giving no hint of what is needed.
    if (block.size() > size) {
        return win::kErrorMoreData;
    }
    // Also leaves the snapshot queued: after failQueries(2, error), the third query with enough
    // room gets it.
    if (s.failingQueries > 0) {
        --s.failingQueries;
        return s.failingError;
    }
    std::memcpy(data, block.data(), block.size());
    // returnedBytes can only lower the reported size, which makes the answer look cut short
    // although the whole block was copied.
    size = std::min(static_cast<uint32_t>(block.size()),
                    snapshot->returnedBytes.value_or(static_cast<uint32_t>(block.size())));
    // Must come before pop_front, which destroys the snapshot the pointer refers to.
    s.lastAnswered = *snapshot;
    if (!s.snapshots.empty()) {
        s.snapshots.pop_front();
    }
    return win::kErrorSuccess;
}

bool FakeServices::queryProcessorIdleTimes(std::vector<int64_t> &idle, int64_t &stamp) {
    FakeState &s = state();
    if (!s.kernelTimes.empty()) {
        s.lastKernelTimes = s.kernelTimes.front();
        s.kernelTimes.pop_front();
    }
    // Nothing has ever been queued, so the call fails and leaves both outputs untouched.
    if (!s.lastKernelTimes) {
        return false;
    }
    idle = s.lastKernelTimes->first;
    stamp = s.lastKernelTimes->second;
    return true;
}

int32_t FakeServices::openDynDataKey(std::string_view subKey, uint32_t, win::DynDataKey &key) {
    FakeState &s = state();
    s.legacyLog.push_back("open " + std::string(subKey));
    if (s.failingKeys.count(std::string(subKey)) != 0) {
        return win::kErrorFileNotFound;
    }
    key = s.nextKey++;
    s.openKeys[key] = std::string(subKey);
    return win::kErrorSuccess;
}

int32_t FakeServices::queryDynDataValue(win::DynDataKey key, std::string_view, uint32_t &type,
                                        uint32_t &data, uint32_t &size) {
    FakeState &s = state();
    const auto open = s.openKeys.find(key);
    s.legacyLog.push_back("read " + (open != s.openKeys.end() ? open->second : "?"));
    // A closed or unknown key, or room for fewer than four bytes, fails without using up a queued
    // reading.
    if (open == s.openKeys.end() || size < 4) {
        return 6; // invalid handle
    }
    if (!s.legacyReadings.empty()) {
        s.lastLegacyReading = s.legacyReadings.front();
        s.legacyReadings.pop_front();
    }
    data = s.lastLegacyReading;
    type = 3; // binary
    size = 4;
    return win::kErrorSuccess;
}

void FakeServices::closeDynDataKey(win::DynDataKey key) {
    FakeState &s = state();
    const auto open = s.openKeys.find(key);
    // The name is logged before the erase below makes the iterator invalid. Closing an unknown key
    // logs "?" and changes nothing else.
    s.legacyLog.push_back("close " + (open != s.openKeys.end() ? open->second : "?"));
    if (open != s.openKeys.end()) {
        s.openKeys.erase(open);
    }
}

} // namespace
