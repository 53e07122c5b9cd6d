// SPDX-License-Identifier: MIT
// The /proc/stat parser, the present-CPU list and the idle counters against any text. The input
// is up to four parts split at NUL bytes: the /proc/stat text of a first snapshot, that of a
// second one (the first again when missing), a present-CPU list, and the clock ticks per second
// (100 when missing, kept to 1..10^6 as USER_HZ is).
//
// Besides memory and undefined-behaviour faults, a finding is any broken promise of ProcStat.h:
// a parse whose processors are out of range or repeated, a CPU list out of order, an instance
// set that leaves out a present or listed processor or changes after the first snapshot, a
// processor counter that decreases, or a "_Total" outside its processors.

#include "Exception.h"
#include "ProcStat.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace {

constexpr int64_t kSecond = 10000000;
constexpr long kMaxTicksPerSecond = 1000000;

[[noreturn]] void finding(const char *what) {
    std::fprintf(stderr, "procstat finding: %s\n", what);
    std::abort();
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

// The number of processors the text lists, or nothing when the parser rejects it.
std::optional<size_t> checkParse(std::string_view text) {
    std::vector<ProcStatCpu> cpus;
    try {
        parseProcStat(text, cpus);
    } catch (const Exception &) {
        return std::nullopt;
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
    return cpus.size();
}

std::vector<int32_t> checkCpuList(std::string_view text) {
    std::vector<int32_t> numbers;
    const bool parsed = parseCpuList(text, numbers);
    if (!parsed && !numbers.empty()) {
        finding("a rejected CPU list left numbers behind");
    }
    for (size_t k = 0; k < numbers.size(); ++k) {
        if (numbers[k] < 0 || numbers[k] >= kMaxProcessors ||
            (k > 0 && numbers[k] <= numbers[k - 1])) {
            finding("a CPU list's numbers out of range or out of order");
        }
    }
    return numbers;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::vector<std::string_view> parts = splitAtNul(input, 4);
    const std::string_view texts[] = {parts[0], parts.size() > 1 ? parts[1] : parts[0]};
    const std::optional<size_t> listed[] = {checkParse(texts[0]), checkParse(texts[1])};

    std::vector<int32_t> present;
    if (parts.size() > 2) {
        present = checkCpuList(parts[2]);
    }
    long ticks = 100;
    if (parts.size() > 3) {
        const std::string_view text = parts[3];
        std::from_chars(text.data(), text.data() + text.size(), ticks);
        ticks = std::clamp(ticks, 1L, kMaxTicksPerSecond);
    }

    IdleCounters counters(ticks);
    counters.setPresent(present);
    // The two snapshots in turn, so that a processor can go offline and come back; the third
    // with the stamp gone back.
    std::optional<size_t> instances;
    std::vector<int64_t> last;
    const int64_t stamps[] = {0, kSecond, kSecond / 2, 3 * kSecond / 2};
    for (int k = 0; k < 4; ++k) {
        size_t count = 0;
        try {
            count = counters.read(texts[k % 2]);
        } catch (const Exception &) {
            continue;
        }
        if (instances && count != *instances) {
            finding("the instance set changed after the first snapshot");
        }
        if (!instances && (count < present.size() + 1 || count < *listed[k % 2] + 1)) {
            finding("the instance set leaves out a present or listed processor");
        }
        std::vector<int64_t> idle(count);
        counters.advance(stamps[k], idle);
        instances = count;
        if (counters.processorCount() + 1 != count) {
            finding("the processor count is not the instance set's");
        }
        const auto processors = std::span(idle).first(count - 1);
        const auto [low, high] = std::minmax_element(processors.begin(), processors.end());
        if (idle.back() < *low || idle.back() > *high) {
            finding("_Total lies outside its processors");
        }
        for (size_t i = 0; i < last.size(); ++i) {
            if (idle[i] < last[i]) {
                finding("a counter decreased");
            }
        }
        last = std::move(idle);
    }
    return 0;
}
