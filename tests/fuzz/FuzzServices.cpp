// SPDX-License-Identifier: MIT
#include "FuzzServices.h"

#include "Exception.h"
#include "FileTime.h"
#include "WindowsServices.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>

namespace {

// Stands in for the Windows calls behind the sampler, with answers drawn from one fuzz input, and
// aborts the process when a call breaks the expected contract. Each run starts with begin, which
// replaces the shared State. The sampler's calls then reach FuzzServices through the source from
// performanceData and consume the input in call order. A block too large for the caller's buffer
// stays in State between queries, and so does the set of open keys, which openKeys counts.
constexpr int32_t kErrorNotReady = 21;
constexpr uint32_t kMoreDataLimit = 256 * 1024;
constexpr uint32_t kRegDword = 4;

struct State {
    FuzzInput *input = nullptr;
    uint32_t platformId = win::kVerPlatformWin32Nt;
    bool versionFails = false;
    // A block that did not fit, offered again by the next query.
    std::span<const uint8_t> pending;
    bool pendingLiedSize = false;
    std::set<win::DynDataKey> openKeys;
    // Numbering starts at 1, so a key left at zero is not in openKeys and counts as not open.
    win::DynDataKey nextKey = 1;
};

State &state() {
    static State instance;
    return instance;
}

[[noreturn]] void breach(const char *what) {
    std::fprintf(stderr, "fuzz platform: the sampler broke its contract: %s\n", what);
    std::abort();
}

class FuzzServices final : public win::Services {
public:
    bool GetVersionExW(perf::OSVERSIONINFOW &info) override;
    int32_t queryPerformanceData(std::string_view valueName, std::byte *data,
                                 uint32_t &size) override;
    // A block still pending survives the close and is offered to the next query.
    void closePerformanceData() override {}
    bool SystemTimeToFileTime(const perf::SYSTEMTIME &systemTime, int64_t &fileTime) override {
        return fileTimeFromSystemTime(systemTime, fileTime);
    }
    int32_t openDynDataKey(std::string_view subKey, uint32_t access, win::DynDataKey &key) override;
    int32_t queryDynDataValue(win::DynDataKey key, std::string_view valueName, uint32_t &type,
                              uint32_t &data, uint32_t &size) override;
    void closeDynDataKey(win::DynDataKey key) override;
};

int32_t answerBlock(std::byte *data, uint32_t &size) {
    State &self = state();
    const auto length = static_cast<uint32_t>(self.pending.size());
    // A 5000-byte block against 4096 bytes of room sets size to 5000 and stays pending. A repeat
    // with 5000 bytes of room gets that same block, with no new answer drawn from the input.
    if (length > size) {
        size = length;
        return win::kErrorMoreData;
    }
    // A sampler that offers more room than it has is caught by ASan right here.
    if (length > 0) {
        std::memcpy(data, self.pending.data(), length);
    }
    // A lied size is any 32-bit number, taken from the input after the block's own bytes, and may
    // be far from the length copied.
    size = self.pendingLiedSize ? self.input->u32() : length;
    self.pending = {};
    return win::kErrorSuccess;
}

} // namespace

namespace fuzzplatform {

void begin(FuzzInput &input, uint32_t platformId, bool versionFails) {
    // Drops the previous run's pending block and open keys, so runs do not affect each other. Only
    // a pointer to the input is kept, so the input must outlive the queries.
    state() = State();
    state().input = &input;
    state().platformId = platformId;
    state().versionFails = versionFails;
}

int openKeys() {
    return static_cast<int>(state().openKeys.size());
}

// One source serves every run, and begin does not reset whatever it holds itself.
PerfDataSource &performanceData() {
    static FuzzServices services;
    static PerfDataSource source(services);
    return source;
}

} // namespace fuzzplatform

namespace {

bool FuzzServices::GetVersionExW(perf::OSVERSIONINFOW &info) {
    if (info.dwOSVersionInfoSize != sizeof(perf::OSVERSIONINFOW)) {
        breach("the version record's size is not set");
    }
    if (state().versionFails) {
        return false;
    }
    info.dwPlatformId = state().platformId;
    return true;
}

int32_t FuzzServices::queryPerformanceData(std::string_view valueName, std::byte *data,
                                           uint32_t &size) {
    State &self = state();
    if (valueName != "238") {
        breach("a performance-data query for another object");
    }
    if (!self.pending.empty()) {
        return answerBlock(data, size);
    }
    FuzzInput &input = *self.input;
    if (input.empty()) {
        return kErrorNotReady;
    }
    const uint8_t kind = input.byte();
    switch (kind % 4) {
    case fuzzplatform::kAnswerBlock:
        self.pending = input.bytes(input.u16());
        self.pendingLiedSize = (kind & fuzzplatform::kAnswerLiedSize) != 0;
        return answerBlock(data, size);
    case fuzzplatform::kAnswerMoreData:
        // Size is left unchanged here, so the caller must choose its own larger buffer. From
        // 262144 bytes on the answer turns to not ready, which ends a loop that keeps growing.
        return size < kMoreDataLimit ? win::kErrorMoreData : kErrorNotReady;
    case fuzzplatform::kAnswerCode: {
        // Any code from 0 to 255, so 0 can report success with nothing written to data and a size
        // of up to 65535.
        const int32_t answer = input.byte();
        size = input.u16();
        return answer;
    }
    default:
        throw Exception("The performance data source cannot be read");
    }
}

int32_t FuzzServices::openDynDataKey(std::string_view subKey, uint32_t access,
                                     win::DynDataKey &key) {
    const bool known = (subKey == "PerfStats\\StartStat" && access == win::kKeyAllAccess) ||
                       (subKey == "PerfStats\\StatData" && access == win::kKeyRead) ||
                       (subKey == "PerfStats\\StopStat" && access == win::kKeyAllAccess);
    if (!known) {
        breach("a legacy key opened by another name or access");
    }
    // A nonzero byte is the error code and leaves key unset. Exhausted input reads as 0, so the
    // open then succeeds.
    const uint8_t answer = state().input->byte();
    if (answer != 0) {
        return answer;
    }
    key = state().nextKey++;
    state().openKeys.insert(key);
    return 0;
}

int32_t FuzzServices::queryDynDataValue(win::DynDataKey key, std::string_view valueName,
                                        uint32_t &type, uint32_t &data, uint32_t &size) {
    if (state().openKeys.count(key) == 0) {
        breach("a value read from a legacy key that is not open");
    }
    if (valueName != "KERNEL\\CPUUsage" || size != 4) {
        breach("a legacy value read by another name or size");
    }
    FuzzInput &input = *state().input;
    // An odd byte fails the read. Exhausted input gives 0, which succeeds with a value of 0.
    if (input.byte() % 2 != 0) {
        return kErrorNotReady;
    }
    type = kRegDword;
    data = input.u32();
    return 0;
}

void FuzzServices::closeDynDataKey(win::DynDataKey key) {
    // Erasing reports 0 for a second close of the same key as well as for one never opened.
    if (state().openKeys.erase(key) == 0) {
        breach("a legacy key closed that is not open");
    }
}

} // namespace
