// SPDX-License-Identifier: MIT
#pragma once

// /proc/stat to the sampler's snapshot: the parser takes text, IdleCounters turns parsed
// snapshots into one idle counter per processor that exists, in processor-number order, with
// "_Total" last. Neither does any I/O.

#include <cstddef>
#include <cstdint>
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

// The processor numbers of a kernel CPU list such as "0-3,8-11\n" (the format of
// /sys/devices/system/cpu/present), in rising order, into numbers (cleared first). False, with
// numbers empty, for text in another format.
bool parseCpuList(std::string_view text, std::vector<int32_t> &numbers);

class IdleCounters {
public:
    explicit IdleCounters(long ticksPerSecond);

    // The processors that exist (the present list), so that one offline at the first snapshot
    // still gets its instance. Consulted only until the first snapshot fixes the set.
    void setPresent(std::span<const int32_t> numbers);

    // Step one of a snapshot: parses /proc/stat's text and answers the number of instances
    // (processors and "_Total"). Raises Exception for text the parser rejects or counters out of
    // range, and then changes nothing.
    size_t read(std::string_view procStat);

    // Step two: the counters of the text read last, at stamp (100-ns units of a clock that
    // never steps), into idle, which holds read()'s number of instances. The first snapshot
    // fixes the instance set: the present processors and those the text lists (without a
    // present list, every number up to the highest listed); a processor outside the set later
    // on is passed over.
    //
    // Each processor's counter is its idle + iowait time in 100-ns units, held so that it never
    // decreases (iowait can run backwards). A processor missing from /proc/stat is offline and
    // counts as idle: its counter advances with the stamps, so its load comes out 0. "_Total"
    // carries the average of the processors.
    void advance(int64_t stamp, std::span<int64_t> idle);

    // Processors in the instance set ("_Total" comes on top); 0 until the first snapshot.
    size_t processorCount() const { return m_sized ? m_numbers.size() : 0; }

private:
    void fixInstanceSet();

    long m_ticksPerSecond;
    std::vector<int32_t> m_present;
    std::vector<int32_t> m_numbers; // the instance set, rising
    std::vector<int32_t> m_slot;    // instance of each processor number, -1 for none
    bool m_sized = false;
    int64_t m_lastStamp = 0;
    std::vector<ProcStatCpu> m_parsed;
    std::vector<int64_t> m_parsedIntervals; // idle + iowait of m_parsed, in 100-ns units
    std::vector<int64_t> m_kernel;          // per instance this snapshot; -1 when offline
    std::vector<int64_t> m_reported;        // the counters the snapshots carry
    std::vector<int64_t> m_offset;          // reported - kernel, while online
    std::vector<char> m_online;
};
