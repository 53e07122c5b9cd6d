#pragma once

// /proc/stat to a performance-data block: the parser takes text, the composer turns parsed
// snapshots into blocks in the published layout, with one instance per processor in
// processor-number order and "_Total" last. Neither does any I/O.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Kernels number processors below NR_CPUS, at most 8192 today; a larger number is garbage.
constexpr int32_t kMaxProcessors = 65536;

struct ProcStatCpu {
    int32_t number; // N of the "cpuN" line
    uint64_t idle;  // clock ticks (USER_HZ)
    uint64_t iowait;
};

// The "cpuN" lines of /proc/stat's text into cpus (cleared first; its capacity is reused). The
// aggregate "cpu" line and every other line are passed over. Raises Exception when there is no
// processor line, a processor line is malformed, or a processor is listed twice.
void parseProcStat(std::string_view text, std::vector<ProcStatCpu> &cpus);

// Highest number + 1 of a kernel CPU list such as "0-3,8-11\n" (the format of
// /sys/devices/system/cpu/present); nothing for text in another format.
std::optional<int32_t> processorCountFromCpuList(std::string_view text);

class ProcStatBlockComposer {
public:
    explicit ProcStatBlockComposer(long ticksPerSecond);

    // Processors that exist (from the present-CPU list), so that one offline at the first
    // snapshot still gets its instance. Consulted only by the first snapshot.
    void setPresentProcessors(int32_t count) { m_present = count; }

    // True once the first snapshot has fixed the instance set.
    bool sized() const { return m_processors >= 0; }
    // Processor instances in every block (the "_Total" instance comes on top); -1 until sized.
    int32_t processorCount() const { return m_processors; }

    // Composes the block for /proc/stat's text taken at unixMilliseconds and returns its size.
    // Only when out can hold it is it written and the counters' history advanced; otherwise
    // nothing changes. Raises Exception for text the parser rejects or counters out of range.
    //
    // Each processor's counter is its idle + iowait time in 100-ns units, held so that it
    // never decreases (iowait can run backwards). A processor missing from /proc/stat is
    // offline and counts as idle: its counter advances with the blocks' time stamps, so its
    // load comes out 0. The instance set is fixed by the first snapshot: processors numbered
    // beyond it later on are passed over. "_Total" carries the average of the instances.
    uint32_t compose(std::string_view procStat, int64_t unixMilliseconds, std::span<std::byte> out);

    static uint32_t blockSize(int32_t processors);

private:
    void advance(int64_t stamp);
    void write(int64_t stamp, std::span<std::byte> out) const;

    long m_ticksPerSecond;
    int32_t m_present = 0;
    int32_t m_processors = -1;
    bool m_hasSnapshot = false;
    int64_t m_lastStamp = 0;
    std::vector<ProcStatCpu> m_parsed;
    std::vector<int64_t> m_parsedIntervals; // idle + iowait of m_parsed, in 100-ns units
    std::vector<int64_t> m_kernel;          // per processor this snapshot; -1 when offline
    std::vector<int64_t> m_reported;        // the counters the blocks carry
    std::vector<int64_t> m_offset;          // reported - kernel, while online
    std::vector<char> m_online;
};
