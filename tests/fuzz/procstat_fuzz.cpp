// The /proc/stat parser, the present-CPU list and the block composer against any text. The
// input is up to four parts split at NUL bytes: the /proc/stat text of a first snapshot, that of
// a second one (the first again when missing), a present-CPU list, and the clock ticks per
// second (100 when missing, kept to 1..10^6 as USER_HZ is).
//
// Besides memory and undefined-behaviour faults, a finding is any broken promise of ProcStat.h:
// a parse whose processors are out of range or repeated, a composer that writes into a buffer
// too small for the block or changes state without writing, a block that cannot be walked by
// its own lengths, a processor counter that decreases, or a "_Total" outside its instances.

#include "Exception.h"
#include "FileTime.h"
#include "PerfDataLayout.h"
#include "ProcStat.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int64_t kFirstMilliseconds = 1700000000000; // 2023-11-14
constexpr long kMaxTicksPerSecond = 1000000;

[[noreturn]] void finding(const char *what) {
    std::fprintf(stderr, "procstat finding: %s\n", what);
    std::abort();
}

template <class T> T readAt(std::span<const std::byte> block, uint64_t position) {
    if (position > block.size() || block.size() - position < sizeof(T)) {
        finding("a composed block cannot be walked by its own lengths");
    }
    T value;
    std::memcpy(&value, block.data() + position, sizeof(T));
    return value;
}

struct Walked {
    int64_t stamp = 0;
    std::vector<int64_t> counters; // the processors', then "_Total"
};

// Walks a composed block by the lengths and offsets stored in it, as any reader of the published
// layout would, checking what the composer promises about its shape.
Walked walk(std::span<const std::byte> block, int32_t processors) {
    Walked result;
    const auto header = readAt<perf::PERF_DATA_BLOCK>(block, 0);
    if (header.TotalByteLength != block.size() || header.NumObjectTypes != 1) {
        finding("the block header does not describe the block");
    }
    if (!fileTimeFromSystemTime(header.SystemTime, result.stamp)) {
        finding("the block carries an invalid SystemTime");
    }
    const uint64_t object = header.HeaderLength;
    const auto type = readAt<perf::PERF_OBJECT_TYPE>(block, object);
    if (type.ObjectNameTitleIndex != perf::kProcessorObjectIndex ||
        type.NumInstances != processors + 1 || type.NumCounters != 1) {
        finding("the processor object does not list one instance per processor and _Total");
    }
    const auto counter = readAt<perf::PERF_COUNTER_DEFINITION>(block, object + type.HeaderLength);
    if (counter.CounterNameTitleIndex != perf::kProcessorTimeCounterIndex) {
        finding("the processor object's counter is not the processor time");
    }
    uint64_t instance = object + type.DefinitionLength;
    for (int32_t i = 0; i < type.NumInstances; ++i) {
        const auto definition = readAt<perf::PERF_INSTANCE_DEFINITION>(block, instance);
        if (i == processors) {
            char16_t name[7] = {};
            if (definition.NameLength != sizeof(name)) {
                finding("the last instance is not named _Total");
            }
            for (size_t k = 0; k < 7; ++k) {
                name[k] = readAt<char16_t>(block, instance + definition.NameOffset + 2 * k);
            }
            if (std::u16string_view(name, 7) != std::u16string_view(u"_Total", 7)) {
                finding("the last instance is not named _Total");
            }
        }
        const uint64_t counterBlock = instance + definition.ByteLength;
        const auto values = readAt<perf::PERF_COUNTER_BLOCK>(block, counterBlock);
        result.counters.push_back(readAt<int64_t>(block, counterBlock + counter.CounterOffset));
        instance = counterBlock + values.ByteLength;
    }
    return result;
}

std::vector<std::string_view> splitAtNul(std::string_view text, size_t parts) {
    std::vector<std::string_view> result;
    while (result.size() + 1 < parts) {
        const size_t nul = text.find('\0');
        if (nul == std::string_view::npos) {
            break;
        }
        result.push_back(text.substr(0, nul));
        text.remove_prefix(nul + 1);
    }
    result.push_back(text);
    return result;
}

void checkParse(std::string_view text) {
    std::vector<ProcStatCpu> cpus;
    try {
        parseProcStat(text, cpus);
    } catch (const Exception &) {
        return;
    }
    if (cpus.empty()) {
        finding("a parse without processors succeeded");
    }
    std::vector<int32_t> numbers;
    for (const ProcStatCpu &cpu : cpus) {
        if (cpu.number < 0 || cpu.number >= kMaxProcessors) {
            finding("a processor number out of range");
        }
        numbers.push_back(cpu.number);
    }
    std::sort(numbers.begin(), numbers.end());
    if (std::adjacent_find(numbers.begin(), numbers.end()) != numbers.end()) {
        finding("a processor listed twice");
    }
}

// Composes text at unixMilliseconds, first into a buffer one byte too small (which must stay
// untouched and leave the composer as it was), then into one that fits.
std::optional<Walked> compose(ProcStatBlockComposer &composer, std::string_view text,
                              int64_t unixMilliseconds) {
    const bool wasSized = composer.sized();
    const int32_t processorsBefore = composer.processorCount();
    uint32_t size = 0;
    try {
        size = composer.compose(text, unixMilliseconds, {});
    } catch (const Exception &) {
        return std::nullopt;
    }
    if (composer.sized() != wasSized || composer.processorCount() != processorsBefore) {
        finding("a compose into a buffer too small changed the composer");
    }
    if (size > 1) {
        std::vector<std::byte> small(size - 1);
        if (composer.compose(text, unixMilliseconds, small) != size) {
            finding("the block size changed between two composes of the same text");
        }
    }
    std::vector<std::byte> block(size);
    if (composer.compose(text, unixMilliseconds, block) != size || !composer.sized()) {
        finding("a compose into a buffer that fits did not compose");
    }
    if (wasSized && composer.processorCount() != processorsBefore) {
        finding("the instance set changed after the first snapshot");
    }
    if (size != ProcStatBlockComposer::blockSize(composer.processorCount())) {
        finding("the block size is not blockSize of its processors");
    }
    Walked walked = walk(block, composer.processorCount());
    if (walked.stamp != fileTimeFromUnixMilliseconds(unixMilliseconds)) {
        finding("the block's SystemTime is not the time it was composed at");
    }
    const std::span<const int64_t> processors(walked.counters.data(), walked.counters.size() - 1);
    if (!processors.empty()) {
        const auto [low, high] = std::minmax_element(processors.begin(), processors.end());
        if (walked.counters.back() < *low || walked.counters.back() > *high) {
            finding("_Total lies outside its instances");
        }
    }
    return walked;
}

void checkNeverDecreasing(const std::optional<Walked> &before, const std::optional<Walked> &after) {
    if (!before || !after) {
        return;
    }
    if (before->counters.size() != after->counters.size()) {
        finding("the number of instances changed");
    }
    for (size_t i = 0; i < before->counters.size(); ++i) {
        if (after->counters[i] < before->counters[i]) {
            finding("a counter decreased");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::vector<std::string_view> parts = splitAtNul(input, 4);
    const std::string_view first = parts[0];
    const std::string_view second = parts.size() > 1 ? parts[1] : first;

    checkParse(first);

    std::optional<int32_t> possible;
    if (parts.size() > 2) {
        possible = processorCountFromCpuList(parts[2]);
        if (possible && (*possible < 1 || *possible > kMaxProcessors)) {
            finding("a present-CPU count out of range");
        }
    }
    long ticks = 100;
    if (parts.size() > 3) {
        const std::string_view text = parts[3];
        std::from_chars(text.data(), text.data() + text.size(), ticks);
        ticks = std::clamp(ticks, 1L, kMaxTicksPerSecond);
    }

    ProcStatBlockComposer composer(ticks);
    if (possible) {
        composer.setPresentProcessors(*possible);
    }
    // The two snapshots in turn, so that a processor can go offline and come back; the third
    // with the clock set back.
    std::optional<Walked> last;
    const int64_t times[] = {0, 1000, 500, 1500};
    for (int k = 0; k < 4; ++k) {
        auto next = compose(composer, k % 2 == 0 ? first : second, kFirstMilliseconds + times[k]);
        checkNeverDecreasing(last, next);
        if (next) {
            last = std::move(next);
        }
    }
    return 0;
}
