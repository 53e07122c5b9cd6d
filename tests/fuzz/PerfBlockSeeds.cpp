// SPDX-License-Identifier: MIT
// Writes the seed inputs of fuzz_perf_block into the folder given as the argument: scripts in
// the fuzz target's format (PerfBlockFuzz.cpp, FuzzServices.h) whose blocks are composed
// from the /proc/stat captures in tests/data, plus the scripted services' blocks and failure cases.
// Run once by hand when the format changes; its output is kept in tests/fuzz/corpus.
//     fuzz_perf_block_seeds tests/fuzz/corpus/fuzz_perf_block

#include "FakeServices.h"
#include "FileTime.h"
#include "FuzzServices.h"
#include "PerfDataLayout.h"
#include "ProcStat.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The seeds' fixed starting moment, in Unix milliseconds. Because it is a constant rather than the
// current time, the stamps in the blocks do not depend on when the program runs.
constexpr int64_t kFirstMilliseconds = 1700000000000;

// The operation bytes of a script. PerfBlockFuzz.cpp takes each byte modulo 8 and switches on it,
// so these values must stay in step with its case labels; 0 has no label there and reaches the
// default, a collection.
enum Op : uint8_t {
    kCollect = 0,
    kInstanceCount = 1,
    kFractionByte = 2,
    kFractionWord = 3,
    kAllFractions = 4,
    kRestart = 5,
};

std::vector<uint8_t> bytesOf(const std::vector<std::byte> &block) {
    std::vector<uint8_t> bytes(block.size());
    std::memcpy(bytes.data(), block.data(), block.size());
    return bytes;
}

// Builds one fuzz input as a flat byte string. Nothing marks a byte as operation or answer: the
// target reads them in the order it needs them, so each call must append exactly what will be
// drawn next. One answer too many or too few makes every later byte be read as something else.
class Script {
public:
    // The flags byte comes first because the target reads it before start-up. With 6, for example,
    // bit 1 is set and 6 >> 2 gives platform id 1.
    explicit Script(uint8_t flags) { m_bytes.push_back(flags); }

    Script &op(Op value) {
        m_bytes.push_back(value);
        return *this;
    }
    // The index travels as one signed byte, so it covers -128..127; -1 is stored as 255 and the
    // driver casts it back.
    Script &fraction(int8_t index) {
        m_bytes.push_back(kFractionByte);
        m_bytes.push_back(static_cast<uint8_t>(index));
        return *this;
    }
    Script &fractionWord(int32_t index) {
        m_bytes.push_back(kFractionWord);
        return u32(static_cast<uint32_t>(index));
    }
    // The platform's answer to the query the operation before makes.
    Script &block(const std::vector<uint8_t> &bytes) {
        // The record's length has 16 bits, so the block must be at most 65535 bytes; the cast
        // would cut a larger size while all the bytes were still appended.
        m_bytes.push_back(fuzzplatform::kAnswerBlock);
        u16(static_cast<uint16_t>(bytes.size()));
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Script &liedBlock(const std::vector<uint8_t> &bytes, uint32_t reported) {
        // 0 | 4 gives 4, which is still a block modulo 4; the added bit announces the u32 written
        // after the data.
        m_bytes.push_back(fuzzplatform::kAnswerBlock | fuzzplatform::kAnswerLiedSize);
        u16(static_cast<uint16_t>(bytes.size()));
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return u32(reported);
    }
    Script &moreData() {
        m_bytes.push_back(fuzzplatform::kAnswerMoreData);
        return *this;
    }
    // The size is only a claim, as this answer carries no data. code(21, 0) becomes the bytes 2,
    // 21, 0, 0.
    Script &code(uint8_t answer, uint16_t reported) {
        m_bytes.push_back(fuzzplatform::kAnswerCode);
        m_bytes.push_back(answer);
        return u16(reported);
    }
    Script &raise() {
        m_bytes.push_back(fuzzplatform::kAnswerThrow);
        return *this;
    }
    // Legacy answers: a key open, a value read.
    Script &open(uint8_t answer) {
        m_bytes.push_back(answer);
        return *this;
    }
    Script &reading(uint32_t percent) {
        // An even byte means the read succeeds, and the percent follows it: reading(37) gives 0,
        // 37, 0, 0, 0.
        m_bytes.push_back(0);
        return u32(percent);
    }

    // The folder must already exist, since the stream does not create it; a file of the same name
    // is replaced. A failed open also leaves the stream in a failed state, so the one check after
    // the write covers both.
    void save(const std::string &folder, const std::string &name) const {
        std::ofstream out(folder + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char *>(m_bytes.data()),
                  static_cast<std::streamsize>(m_bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), name.c_str());
            std::exit(1);
        }
    }

private:
    Script &u16(uint16_t value) {
        m_bytes.push_back(static_cast<uint8_t>(value));
        m_bytes.push_back(static_cast<uint8_t>(value >> 8));
        return *this;
    }
    // Low byte first, as in u16: 60000 (0xEA60) is stored as 60 EA 00 00 in hex.
    Script &u32(uint32_t value) {
        for (int k = 0; k < 4; ++k) {
            m_bytes.push_back(static_cast<uint8_t>(value >> (8 * k)));
        }
        return *this;
    }

    std::vector<uint8_t> m_bytes;
};

std::string readFixture(const std::string &name) {
    std::ifstream in(std::string(KVELTA_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", name.c_str());
        std::exit(1);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first processors of a capture, for a block just over the sampler's first buffer size.
std::string firstProcessors(const std::string &text, int count) {
    std::istringstream in(text);
    std::string line;
    std::string kept;
    int seen = 0;
    while (std::getline(in, line)) {
        // The summary line has a space after "cpu" and so is no processor: it is kept and not
        // counted.
        const bool processor = line.size() > 3 && line.compare(0, 3, "cpu") == 0 && line[3] != ' ';
        // seen rises only on processor lines, thanks to the short circuit. With a count of 150,
        // those seen as 0 to 149 stay and later ones are dropped, while all other lines pass
        // through.
        if (processor && seen++ >= count) {
            continue;
        }
        kept += line + "\n";
    }
    return kept;
}

// Blocks of successive captures, a second apart (the captures were taken so): the counters the
// Linux platform takes from them, in the scripted services' block shape.
std::vector<std::vector<uint8_t>> composed(const std::vector<std::string> &captures,
                                           std::vector<int32_t> present = {}) {
    // One object serves all the captures, because the counters of each block build on those of the
    // block before.
    IdleCounters counters(100);
    counters.setPresent(present);
    std::vector<std::vector<uint8_t>> blocks;
    int64_t milliseconds = kFirstMilliseconds;
    for (const std::string &capture : captures) {
        fake::Snapshot snapshot;
        // read gives the number of instances, and advance then fills that many counters, so the
        // vector must be resized between the two.
        snapshot.counters.resize(counters.read(capture));
        snapshot.stamp = fileTimeFromUnixMilliseconds(milliseconds);
        counters.advance(snapshot.stamp, snapshot.counters);
        blocks.push_back(bytesOf(fake::buildBlock(snapshot)));
        milliseconds += 1000;
    }
    return blocks;
}

// A block in the scripted services' shape at the seeds' first moment (see FakeServices.h).
fake::Snapshot shaped(std::vector<int64_t> counters) {
    fake::Snapshot snapshot;
    snapshot.counters = std::move(counters);
    snapshot.stamp = fileTimeFromUnixMilliseconds(kFirstMilliseconds);
    return snapshot;
}

std::vector<uint8_t> blockOf(const fake::Snapshot &snapshot) {
    return bytesOf(fake::buildBlock(snapshot));
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    // Both flag bits clear: the version query succeeds and the platform is the NT family.
    constexpr uint8_t kNt = 0;

    // One operation per line, with the platform's answers that it draws.
    // clang-format off
    const auto machine = composed({readFixture("procstat_thismachine_1"),
                                   readFixture("procstat_thismachine_2"),
                                   readFixture("procstat_thismachine_1")});
    Script(kNt)
        .op(kCollect).block(machine[0])
        .op(kCollect).block(machine[1])
        .op(kInstanceCount)
        .op(kAllFractions)
        .fraction(-1)
        .fraction(2)
        .fractionWord(INT32_MIN)
        .op(kCollect).code(21, 0)
        .op(kCollect).raise()
        .op(kAllFractions)
        .op(kCollect).block(machine[2])
        .op(kAllFractions)
        .op(kRestart)
        .op(kInstanceCount).block(machine[0])
        .op(kAllFractions)
        .save(out, "thismachine");

    // The present list puts processors 0 to 7 in the instance set from the first capture on, even
    // where a capture does not list them.
    const auto offline = composed({readFixture("procstat_offline_1"),
                                   readFixture("procstat_offline_2"),
                                   readFixture("procstat_offline_3"),
                                   readFixture("procstat_offline_4")},
                                  {0, 1, 2, 3, 4, 5, 6, 7});
    Script script(kNt);
    for (const auto &block : offline) {
        script.op(kCollect).block(block).op(kInstanceCount).op(kAllFractions);
    }
    script.save(out, "offline");

    // 150 processors: a block over 8192 bytes, so the first query answers ERROR_MORE_DATA.
    const auto large = composed({firstProcessors(readFixture("procstat_192cpu_1"), 150),
                                 firstProcessors(readFixture("procstat_192cpu_2"), 150)});
    Script(kNt)
        .op(kCollect).block(large[0])
        .op(kCollect).block(large[1])
        .op(kInstanceCount)
        .op(kAllFractions)
        .fraction(127)
        .op(kCollect).moreData().code(0, 8648)
        .op(kAllFractions)
        .save(out, "processors150");

    // From this block to the next the counters move by 5000000, 20000000 and -10000000 while the
    // stamp moves by 20000000 (two seconds in 100 ns units). The ratios are 0.25, 1 and -0.5: a
    // part of the interval, all of it, and a counter running backwards.
    const fake::Snapshot first = shaped({50000000, 90000000, 0});
    fake::Snapshot second = shaped({55000000, 110000000, -10000000});
    second.stamp += 20000000;
    Script(kNt)
        .op(kCollect).block(blockOf(first))
        .op(kCollect).block(blockOf(second))
        .op(kInstanceCount)
        .op(kAllFractions)
        .op(kCollect).liedBlock(blockOf(first), 60000)
        .op(kAllFractions)
        .save(out, "shaped");

    // The variants are copies, so first and second stay intact for the blocks that use them
    // unchanged.
    fake::Snapshot noCounter = first;
    noCounter.hasCounter = false;
    fake::Snapshot badTime = second;
    badTime.invalidTime = true;
    Script(kNt)
        .op(kCollect).block(blockOf(noCounter))
        .op(kInstanceCount)
        .fraction(0)
        .op(kCollect).block(blockOf(first))
        .op(kCollect).block(blockOf(badTime))
        .op(kAllFractions)
        .save(out, "failures");

    fake::Snapshot negative = first;
    // Only the stated number changes; the three counters remain, so the block contradicts itself.
    // The driver does not take a negative count as fixed, and the script below supplies a new
    // block for each operation that asks again.
    negative.numInstances = -3;
    fake::Snapshot none = shaped({});
    none.numInstances = 0;
    Script(kNt)
        .op(kInstanceCount).block(blockOf(negative))
        .op(kInstanceCount).block(blockOf(negative))
        .fraction(0).block(blockOf(negative))
        .op(kRestart)
        .op(kCollect).block(blockOf(none))
        .op(kInstanceCount)
        .fraction(0)
        .save(out, "instances");

    // The legacy family (platform id 1): flags bit 1 with the id in the bits above.
    Script(2 | 1 << 2)
        .op(kInstanceCount)
        .fraction(1)
        .fraction(0).open(0).reading(37).open(0).reading(41)
        .op(kCollect).reading(43)
        .op(kAllFractions)
        .op(kRestart).open(0).reading(0)
        .op(kCollect).open(2)
        .op(kCollect).open(0).reading(5).open(2)
        .op(kCollect).open(0).reading(6).open(0).reading(7)
        .save(out, "legacy");

    // Bit 0 makes the version query fail. If start-up raises on that, the target shuts down and
    // returns without reading the operation.
    Script(1).op(kCollect).save(out, "versionfails");
    // clang-format on
    return 0;
}
