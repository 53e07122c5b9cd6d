// SPDX-License-Identifier: MIT
#include "ProcStat.h"

#include "Exception.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <string>

namespace {

int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

[[noreturn]] void raiseParseError(const std::string &what) {
    throw Exception("Unable to parse /proc/stat: " + what);
}

std::string quoted(std::string_view line) {
    constexpr size_t kShown = 80;
    std::string text(1, '"');
    text.append(line.substr(0, kShown));
    text.append(line.size() > kShown ? "...\"" : "\"");
    return text;
}

template <class T> bool parseNumber(std::string_view text, T &value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// A decimal number at p that ends at a blank or at the end of the line; p moves past it.
template <class T> bool scanField(const char *&p, const char *end, T &value) {
    const auto [next, error] = std::from_chars(p, end, value);
    if (error != std::errc() || (next != end && *next != ' ')) {
        return false;
    }
    p = next;
    return true;
}

constexpr int64_t kIntervalsPerSecond = 10000000;

} // namespace

void parseProcStat(std::string_view text, std::vector<ProcStatCpu> &cpus) {
    cpus.clear();
    int32_t highest = -1;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') {
            continue;
        }

        // Scanned by hand: a server's /proc/stat has thousands of fields to get through.
        const char *p = line.data() + 3;
        const char *const lineEnd = line.data() + line.size();
        ProcStatCpu cpu{};
        if (!scanField(p, lineEnd, cpu.number) || cpu.number >= kMaxProcessors) {
            raiseParseError("bad processor number in " + quoted(line));
        }
        // user nice system idle [iowait irq softirq steal guest guest_nice]; iowait came with
        // Linux 2.5.41 and reads as 0 where it is missing.
        uint64_t values[5] = {};
        int count = 0;
        for (;;) {
            while (p != lineEnd && *p == ' ') {
                ++p;
            }
            if (p == lineEnd) {
                break;
            }
            uint64_t value = 0;
            if (!scanField(p, lineEnd, value)) {
                raiseParseError("bad number in " + quoted(line));
            }
            if (count < 5) {
                values[count] = value;
            }
            ++count;
        }
        if (count < 4) {
            raiseParseError("too few fields in " + quoted(line));
        }
        cpu.idle = values[3];
        cpu.iowait = values[4];
        // The kernel lists processors in rising order, so the search for a duplicate is rare.
        if (cpu.number <= highest) {
            for (const ProcStatCpu &seen : cpus) {
                if (seen.number == cpu.number) {
                    raiseParseError("processor " + std::to_string(cpu.number) + " is listed twice");
                }
            }
        }
        highest = std::max(highest, cpu.number);
        cpus.push_back(cpu);
    }
    if (cpus.empty()) {
        raiseParseError("there is no processor line");
    }
}

bool parseCpuList(std::string_view text, std::vector<int32_t> &numbers) {
    numbers.clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return false;
    }
    while (!text.empty()) {
        const size_t comma = std::min(text.find(','), text.size());
        const std::string_view range = text.substr(0, comma);
        text.remove_prefix(std::min(comma + 1, text.size()));

        const size_t dash = range.find('-');
        int32_t first = 0;
        int32_t last = 0;
        bool valid = parseNumber(range.substr(0, dash), first);
        last = first;
        if (valid && dash != std::string_view::npos) {
            valid = parseNumber(range.substr(dash + 1), last);
        }
        // Ranges come in rising order and never overlap in the kernel's lists.
        const int32_t floor = numbers.empty() ? 0 : numbers.back() + 1;
        if (!valid || first < floor || last < first || last >= kMaxProcessors) {
            numbers.clear();
            return false;
        }
        for (int32_t number = first; number <= last; ++number) {
            numbers.push_back(number);
        }
    }
    return true;
}

IdleCounters::IdleCounters(long ticksPerSecond)
    : m_ticksPerSecond(ticksPerSecond > 0 ? ticksPerSecond : 100) {}

void IdleCounters::setPresent(std::span<const int32_t> numbers) {
    m_present.assign(numbers.begin(), numbers.end());
}

size_t IdleCounters::read(std::string_view procStat) {
    parseProcStat(procStat, m_parsed);

    m_parsedIntervals.resize(m_parsed.size());
    const auto ticksPerSecond = static_cast<uint64_t>(m_ticksPerSecond);
    const uint64_t intervalsPerTick = kIntervalsPerSecond / ticksPerSecond;
    for (size_t k = 0; k < m_parsed.size(); ++k) {
        const ProcStatCpu &cpu = m_parsed[k];
        uint64_t ticks = 0;
        if (__builtin_add_overflow(cpu.idle, cpu.iowait, &ticks) ||
            ticks / ticksPerSecond > static_cast<uint64_t>(INT64_MAX / kIntervalsPerSecond)) {
            raiseParseError("the idle time of processor " + std::to_string(cpu.number) +
                            " is out of range");
        }
        // Split so that no product overflows and a USER_HZ that does not divide 10^7 still
        // converts exactly.
        const uint64_t intervals =
            ticks / ticksPerSecond * kIntervalsPerSecond +
            (kIntervalsPerSecond % ticksPerSecond == 0
                 ? ticks % ticksPerSecond * intervalsPerTick
                 : ticks % ticksPerSecond * kIntervalsPerSecond / ticksPerSecond);
        // The whole seconds fit; the remainder may still carry the sum past the top.
        if (intervals > static_cast<uint64_t>(INT64_MAX)) {
            raiseParseError("the idle time of processor " + std::to_string(cpu.number) +
                            " is out of range");
        }
        m_parsedIntervals[k] = static_cast<int64_t>(intervals);
    }

    if (!m_sized) {
        // The set the first snapshot fixes: the present processors, and any listed (online)
        // that a hot-plug added after the list was read. Without a list, every number up to
        // the highest listed: a gap is a processor that is offline.
        m_numbers = m_present;
        if (m_numbers.empty()) {
            int32_t highest = 0;
            for (const ProcStatCpu &cpu : m_parsed) {
                highest = std::max(highest, cpu.number);
            }
            for (int32_t number = 0; number <= highest; ++number) {
                m_numbers.push_back(number);
            }
        }
        for (const ProcStatCpu &cpu : m_parsed) {
            m_numbers.push_back(cpu.number);
        }
        std::sort(m_numbers.begin(), m_numbers.end());
        m_numbers.erase(std::unique(m_numbers.begin(), m_numbers.end()), m_numbers.end());
    }
    return m_numbers.size() + 1;
}

void IdleCounters::fixInstanceSet() {
    const size_t count = m_numbers.size();
    m_slot.assign(static_cast<size_t>(m_numbers.back()) + 1, -1);
    for (size_t i = 0; i < count; ++i) {
        m_slot[static_cast<size_t>(m_numbers[i])] = static_cast<int32_t>(i);
    }
    m_kernel.assign(count, -1);
    m_reported.assign(count, 0);
    m_offset.assign(count, 0);
    m_online.assign(count, 0);
}

void IdleCounters::advance(int64_t stamp, std::span<int64_t> idle) {
    const bool first = !m_sized;
    if (first) {
        fixInstanceSet();
        m_sized = true;
    }
    std::fill(m_kernel.begin(), m_kernel.end(), -1);
    for (size_t k = 0; k < m_parsed.size(); ++k) {
        const auto number = static_cast<size_t>(m_parsed[k].number);
        if (number < m_slot.size() && m_slot[number] >= 0) {
            m_kernel[static_cast<size_t>(m_slot[number])] = m_parsedIntervals[k];
        }
    }

    // The time the stamps moved on; an offline processor idles through all of it. A stamp that
    // went back moves nothing, since the counters never run backwards.
    const int64_t elapsed = first ? 0 : std::max<int64_t>(0, stamp - m_lastStamp);
    for (size_t k = 0; k < m_reported.size(); ++k) {
        const int64_t kernel = m_kernel[k];
        // Garbage figures can take a counter to the top of its range: it stops there, and
        // still never runs backwards.
        if (kernel < 0) {
            m_reported[k] = saturatingAdd(m_reported[k], elapsed);
        } else if (first) {
            m_reported[k] = kernel;
            m_offset[k] = 0;
        } else if (!m_online[k]) {
            // Back online: the kernel's figure stood still while it was away, so the interval
            // counts as idle and the counter carries on from where it was.
            m_reported[k] = saturatingAdd(m_reported[k], elapsed);
            m_offset[k] = m_reported[k] - kernel;
        } else {
            m_reported[k] = std::max(m_reported[k], saturatingAdd(kernel, m_offset[k]));
        }
        m_online[k] = kernel >= 0;
    }
    m_lastStamp = stamp;

    // The average without a sum that could overflow: floor(sum / n) exactly, from quotients and
    // remainders, so it grows whenever the processors' counters do.
    const auto n = static_cast<int64_t>(m_reported.size());
    int64_t total = 0;
    int64_t remainders = 0;
    for (const int64_t value : m_reported) {
        total += value / n;
        remainders += value % n;
    }
    total += remainders / n;

    const size_t shown = std::min(idle.size(), m_reported.size());
    std::copy_n(m_reported.begin(), shown, idle.begin());
    if (idle.size() > m_reported.size()) {
        idle[m_reported.size()] = total;
    }
}
