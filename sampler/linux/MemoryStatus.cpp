// SPDX-License-Identifier: MIT
#include "MemoryStatus.h"

#include "Exception.h"
#include "KeptFile.h"
#include "MemInfo.h"

#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

namespace {

KeptFile &memInfo() {
    static KeptFile file("/proc/meminfo");
    return file;
}

[[noreturn]] void raiseParseError(const std::string &what) {
    throw Exception("Unable to parse the memory information: " + what);
}

struct MemInfo {
    std::optional<uint64_t> total, available, free, buffers, cached;
};

// Lines read "Name:   value kB"; only the five fields the rule uses are looked at, and the
// first line of each name counts, so the reading ends once all five are found (the kernel lists
// them first).
MemInfo parseMemInfo(std::string_view text) {
    MemInfo info;
    const std::pair<std::string_view, std::optional<uint64_t> MemInfo::*> fields[] = {
        {"MemTotal", &MemInfo::total},
        {"MemAvailable", &MemInfo::available},
        {"MemFree", &MemInfo::free},
        {"Buffers", &MemInfo::buffers},
        {"Cached", &MemInfo::cached}};
    size_t found = 0;
    while (!text.empty() && found < std::size(fields)) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = line.substr(0, colon);
        for (const auto &[fieldName, member] : fields) {
            if (name != fieldName || (info.*member).has_value()) {
                continue;
            }
            std::string_view value = line.substr(colon + 1);
            value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
            uint64_t number = 0;
            const auto [rest, error] =
                std::from_chars(value.data(), value.data() + value.size(), number);
            const std::string_view unit(rest,
                                        static_cast<size_t>(value.data() + value.size() - rest));
            if (error != std::errc() || (unit != " kB" && !unit.empty())) {
                raiseParseError("the " + std::string(fieldName) + " line reads \"" +
                                std::string(line) + "\"");
            }
            info.*member = number;
            ++found;
            break;
        }
    }
    return info;
}

} // namespace

uint32_t memoryLoadFromMemInfo(std::string_view text) {
    const MemInfo info = parseMemInfo(text);
    if (!info.total) {
        raiseParseError("there is no MemTotal line");
    }
    const uint64_t total = *info.total;
    // Bounds the arithmetic below: 2^56 kB is far beyond any machine.
    if (total == 0 || total > (uint64_t{1} << 56)) {
        raiseParseError("MemTotal is " + std::to_string(total) + " kB");
    }
    if (!info.free) {
        raiseParseError("there is no MemFree line");
    }

    uint64_t available = 0;
    if (info.available) {
        available = *info.available;
    } else if (info.buffers && info.cached) {
        // A sum that overflows is above the total as well.
        if (__builtin_add_overflow(*info.free, *info.buffers, &available) ||
            __builtin_add_overflow(available, *info.cached, &available)) {
            available = UINT64_MAX;
        }
    } else {
        raiseParseError("there is neither a MemAvailable line nor Buffers and Cached lines");
    }
    if (available > total) {
        available = *info.free;
    }
    if (available > total) {
        raiseParseError("MemFree exceeds MemTotal");
    }
    // Rounded to the nearest percent, halves up.
    const uint64_t used = total - available;
    return static_cast<uint32_t>((200 * used + total) / (2 * total));
}

void setMemInfoPath(std::string path) {
    memInfo().setPath(std::move(path));
}

uint32_t memoryLoadPercent() {
    // Kept from one reading to the next, so that a reading allocates nothing.
    static std::vector<char> buffer;
    return memoryLoadFromMemInfo(memInfo().readOrRaise(buffer));
}
