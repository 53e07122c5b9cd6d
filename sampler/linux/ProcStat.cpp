#include "ProcStat.h"

#include "Exception.h"
#include "FileTime.h"
#include "PerfDataLayout.h"

#include <algorithm>
#include <bit>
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

constexpr uint32_t kInstanceNameBytes = 16; // up to seven UTF-16 units and the NUL
constexpr uint32_t kCounterBlockBytes = 16; // ByteLength, 4 bytes of padding, the 8-byte value
constexpr uint32_t kCounterValueOffset = 8;
constexpr uint32_t kInstanceBytes =
    sizeof(perf::PERF_INSTANCE_DEFINITION) + kInstanceNameBytes + kCounterBlockBytes;
constexpr uint32_t kDefinitionBytes =
    sizeof(perf::PERF_OBJECT_TYPE) + sizeof(perf::PERF_COUNTER_DEFINITION);

template <class T> void writeAt(std::span<std::byte> out, size_t position, const T &value) {
    std::memcpy(out.data() + position, &value, sizeof(T));
}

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

std::optional<int32_t> processorCountFromCpuList(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    int32_t highest = -1;
    while (!text.empty()) {
        const size_t comma = std::min(text.find(','), text.size());
        const std::string_view range = text.substr(0, comma);
        text.remove_prefix(std::min(comma + 1, text.size()));

        const size_t dash = range.find('-');
        int32_t first = 0;
        int32_t last = 0;
        if (!parseNumber(range.substr(0, dash), first)) {
            return std::nullopt;
        }
        last = first;
        if (dash != std::string_view::npos && !parseNumber(range.substr(dash + 1), last)) {
            return std::nullopt;
        }
        if (first < 0 || last < first || last >= kMaxProcessors) {
            return std::nullopt;
        }
        highest = std::max(highest, last);
    }
    return highest + 1;
}

ProcStatBlockComposer::ProcStatBlockComposer(long ticksPerSecond)
    : m_ticksPerSecond(ticksPerSecond > 0 ? ticksPerSecond : 100) {}

uint32_t ProcStatBlockComposer::blockSize(int32_t processors) {
    return sizeof(perf::PERF_DATA_BLOCK) + kDefinitionBytes +
           static_cast<uint32_t>(processors + 1) * kInstanceBytes;
}

uint32_t ProcStatBlockComposer::compose(std::string_view procStat, int64_t unixMilliseconds,
                                        std::span<std::byte> out) {
    parseProcStat(procStat, m_parsed);

    // Everything that can fail comes before the first change of state.
    m_parsedIntervals.resize(m_parsed.size());
    const auto ticksPerSecond = static_cast<uint64_t>(m_ticksPerSecond);
    const uint64_t intervalsPerTick = kIntervalsPerSecond / ticksPerSecond;
    int32_t highest = -1;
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
        highest = std::max(highest, cpu.number);
    }

    const int32_t processors = sized() ? m_processors : std::max(highest + 1, m_present);
    const uint32_t size = blockSize(processors);
    if (out.size() < size) {
        return size;
    }

    if (!sized()) {
        m_processors = processors;
        m_kernel.assign(static_cast<size_t>(processors), -1);
        m_reported.assign(static_cast<size_t>(processors), 0);
        m_offset.assign(static_cast<size_t>(processors), 0);
        m_online.assign(static_cast<size_t>(processors), 0);
    }
    std::fill(m_kernel.begin(), m_kernel.end(), -1);
    for (size_t k = 0; k < m_parsed.size(); ++k) {
        if (m_parsed[k].number < m_processors) {
            m_kernel[static_cast<size_t>(m_parsed[k].number)] = m_parsedIntervals[k];
        }
    }

    const int64_t stamp = fileTimeFromUnixMilliseconds(unixMilliseconds);
    advance(stamp);
    write(stamp, out);
    return size;
}

void ProcStatBlockComposer::advance(int64_t stamp) {
    // The time the blocks' stamps moved on; an offline processor idles through all of it. A
    // clock set back moves nothing, since the counters never run backwards.
    const int64_t elapsed = m_hasSnapshot ? std::max<int64_t>(0, stamp - m_lastStamp) : 0;
    for (size_t k = 0; k < m_reported.size(); ++k) {
        const int64_t kernel = m_kernel[k];
        // Garbage figures can take a counter to the top of its range: it stops there, and
        // still never runs backwards.
        if (kernel < 0) {
            m_reported[k] = saturatingAdd(m_reported[k], elapsed);
        } else if (!m_hasSnapshot) {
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
    m_hasSnapshot = true;
}

void ProcStatBlockComposer::write(int64_t stamp, std::span<std::byte> out) const {
    const uint32_t size = blockSize(m_processors);
    const int32_t instances = m_processors + 1;

    perf::PERF_DATA_BLOCK header{};
    std::memcpy(header.Signature, u"PERF", sizeof(header.Signature));
    header.LittleEndian = std::endian::native == std::endian::little ? 1 : 0;
    header.Version = 1;
    header.Revision = 1;
    header.TotalByteLength = size;
    header.HeaderLength = sizeof(perf::PERF_DATA_BLOCK);
    header.NumObjectTypes = 1;
    header.DefaultObject = perf::kProcessorObjectIndex;
    header.SystemTime = systemTimeFromFileTime(stamp);
    header.PerfTime = stamp;
    header.PerfFreq = kIntervalsPerSecond;
    header.PerfTime100nSec = stamp;
    writeAt(out, 0, header);

    size_t position = sizeof(perf::PERF_DATA_BLOCK);
    perf::PERF_OBJECT_TYPE object{};
    object.TotalByteLength = size - sizeof(perf::PERF_DATA_BLOCK);
    object.DefinitionLength = kDefinitionBytes;
    object.HeaderLength = sizeof(perf::PERF_OBJECT_TYPE);
    object.ObjectNameTitleIndex = perf::kProcessorObjectIndex;
    object.ObjectHelpTitleIndex = perf::kProcessorObjectIndex + 1;
    object.DetailLevel = perf::kDetailNovice;
    object.NumCounters = 1;
    object.NumInstances = instances;
    object.PerfTime = stamp;
    object.PerfFreq = kIntervalsPerSecond;
    writeAt(out, position, object);
    position += sizeof(perf::PERF_OBJECT_TYPE);

    // The counter's type is left 0: the readers of these blocks go by its title index alone.
    perf::PERF_COUNTER_DEFINITION counter{};
    counter.ByteLength = sizeof(perf::PERF_COUNTER_DEFINITION);
    counter.CounterNameTitleIndex = perf::kProcessorTimeCounterIndex;
    counter.CounterHelpTitleIndex = perf::kProcessorTimeCounterIndex + 1;
    counter.DetailLevel = perf::kDetailNovice;
    counter.CounterSize = sizeof(int64_t);
    counter.CounterOffset = kCounterValueOffset;
    writeAt(out, position, counter);
    position += sizeof(perf::PERF_COUNTER_DEFINITION);

    // The average without a sum that could overflow: floor(sum / n) exactly, from quotients and
    // remainders, so it grows whenever the instances do.
    const auto n = static_cast<int64_t>(m_reported.size());
    int64_t total = 0;
    if (n > 0) {
        int64_t remainders = 0;
        for (const int64_t value : m_reported) {
            total += value / n;
            remainders += value % n;
        }
        total += remainders / n;
    }

    for (int32_t i = 0; i < instances; ++i) {
        perf::PERF_INSTANCE_DEFINITION instance{};
        instance.ByteLength = sizeof(perf::PERF_INSTANCE_DEFINITION) + kInstanceNameBytes;
        instance.UniqueID = perf::kNoUniqueId;
        instance.NameOffset = sizeof(perf::PERF_INSTANCE_DEFINITION);

        char16_t name[kInstanceNameBytes / 2] = {};
        uint32_t length = 0;
        if (i == m_processors) {
            for (const char c : std::string_view("_Total")) {
                name[length++] = static_cast<char16_t>(c);
            }
        } else {
            char digits[8];
            const auto result = std::to_chars(digits, digits + sizeof(digits), i);
            for (const char *c = digits; c != result.ptr; ++c) {
                name[length++] = static_cast<char16_t>(*c);
            }
        }
        instance.NameLength = (length + 1) * sizeof(char16_t);
        writeAt(out, position, instance);
        std::memcpy(out.data() + position + sizeof(instance), name, sizeof(name));
        position += instance.ByteLength;

        std::memset(out.data() + position, 0, kCounterBlockBytes);
        writeAt(out, position, perf::PERF_COUNTER_BLOCK{kCounterBlockBytes});
        const int64_t value = i == m_processors ? total : m_reported[static_cast<size_t>(i)];
        writeAt(out, position + kCounterValueOffset, value);
        position += kCounterBlockBytes;
    }
}
