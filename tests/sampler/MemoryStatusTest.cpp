// SPDX-License-Identifier: MIT
#include "MemoryStatus.h"

#include "ErrorOf.h"
#include "MemInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the memory load percentage worked out from meminfo text, both read from a file through a
// settable path and passed in directly. The path outlives a single test, so the tests that change
// it point it back at /proc/meminfo at their end. Unusable input must raise, and errorOf hands
// back the message so that its exact wording can be compared.
const std::string kData = KVELTA_TEST_DATA_DIR;

TEST(MemoryStatusTest, Captures) {
    const struct {
        const char *file;
        uint32_t load;
    } cases[] = {
        {"meminfo_thismachine", 1},                      // MemAvailable
        {"meminfo_kernel2632_nomemavailable", 31},       // MemFree + Buffers + Cached
        {"meminfo_container_available_above_total", 22}, // MemFree
    };
    for (const auto &c : cases) {
        setMemInfoPath(kData + "/" + c.file);
        EXPECT_EQ(memoryLoadPercent(), c.load) << c.file;
    }
    // The live figure is unknown, so only its upper bound is checked.
    setMemInfoPath("/proc/meminfo");
    EXPECT_LE(memoryLoadPercent(), 100u);
}

TEST(MemoryStatusTest, RoundsToTheNearestPercent) {
    // The load is the used share: 625 kB available of 1000 kB leaves 37.5 percent used, which
    // rounds up to 38, while 626 kB leaves 37.4 and gives 37.
    const struct {
        const char *text;
        uint32_t load;
    } cases[] = {
        {"MemTotal: 1000 kB\nMemFree: 0 kB\nMemAvailable: 625 kB\n", 38}, // 37.5
        {"MemTotal: 1000 kB\nMemFree: 0 kB\nMemAvailable: 626 kB\n", 37}, // 37.4
        {"MemTotal: 1000 kB\nMemFree: 0 kB\nMemAvailable: 1000 kB\n", 0},
        {"MemTotal: 1000 kB\nMemFree: 0 kB\nMemAvailable: 0 kB\n", 100},
        {"MemTotal: 1000 kB\nMemFree: 0 kB\nMemAvailable: 4 kB\n", 100}, // 99.6
    };
    for (const auto &c : cases) {
        EXPECT_EQ(memoryLoadFromMemInfo(c.text), c.load) << c.text;
    }
}

TEST(MemoryStatusTest, RejectsWhatItCannotUse) {
    // MemFree is required even beside MemAvailable, and Cached without Buffers is no fallback. The
    // last row has the largest unsigned 64-bit value as MemFree: adding 1 and 1 to it would wrap
    // round to 1, a believable figure, so the excess must be caught all the same.
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"", "there is no MemTotal line"},
        {"garbage\n\x01\x02", "there is no MemTotal line"},
        {"MemTotal: 0 kB\nMemFree: 0 kB\nMemAvailable: 0 kB\n", "MemTotal is 0 kB"},
        {"MemTotal: lots\nMemFree: 0 kB\n", "the MemTotal line reads \"MemTotal: lots\""},
        {"MemTotal: 100 MB\nMemFree: 0 kB\n", "the MemTotal line reads \"MemTotal: 100 MB\""},
        {"MemTotal: 1000 kB\nMemAvailable: 10 kB\n", "there is no MemFree line"},
        {"MemTotal: 1000 kB\nMemFree: 10 kB\nCached: 5 kB\n",
         "there is neither a MemAvailable line nor Buffers and Cached lines"},
        {"MemTotal: 1000 kB\nMemFree: 2000 kB\nMemAvailable: 3000 kB\n",
         "MemFree exceeds MemTotal"},
        {"MemTotal: 1000 kB\nMemFree: 18446744073709551615 kB\nBuffers: 1 kB\nCached: 1 kB\n",
         "MemFree exceeds MemTotal"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(errorOf([&] { memoryLoadFromMemInfo(c.text); }),
                  std::string("Unable to parse the memory information: ") + c.message)
            << c.text;
    }
}

TEST(MemoryStatusTest, UnreadableFileRaises) {
    setMemInfoPath(kData + "/no-such-file");
    EXPECT_EQ(errorOf([] { memoryLoadPercent(); }),
              "Unable to read " + kData + "/no-such-file: No such file or directory");
    setMemInfoPath(kData); // a directory
    EXPECT_EQ(errorOf([] { memoryLoadPercent(); }),
              "Unable to read " + kData + ": not a regular file");
    setMemInfoPath("/proc/meminfo");
}

} // namespace
