// SPDX-License-Identifier: MIT
// The whole-file reader that /proc, /sys and the settings file are read through.

#include "WholeFile.h"

#include "ErrorOf.h"
#include "KeptFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Exercises whole-file reading at two levels: single reads checked against a table of file kinds
// and size limits, and KeptFile, which may hold a file open between reads. The table cases share
// one temporary folder, built before the first case and removed after the last. The KeptFile tests
// cover when a descriptor is held, that repeated reads are fresh, and when the descriptor is given
// up. Read errors are compared as full messages through errorOf.
struct ReadCase {
    const char *name;
    const char *path; // inside the test's folder, or absolute
    // The limit is inclusive: ten bytes pass with a limit of 10, and with 9 the read fails instead
    // of returning the first nine.
    size_t limit;
    WholeFileStatus status;
    const char *text; // the text read; nullptr: whatever the file holds, not empty
};

// Cases print as their names in test listings and failures.
void PrintTo(const ReadCase &c, std::ostream *out) {
    *out << c.name;
}

const ReadCase kCases[] = {
    {"RegularFile", "ten", 64, WholeFileStatus::Ok, "0123456789"},
    {"EmptyFile", "empty", 64, WholeFileStatus::Ok, ""},
    {"ExactlyTheLimit", "ten", 10, WholeFileStatus::Ok, "0123456789"},
    {"OneByteOverTheLimit", "ten", 9, WholeFileStatus::Failed, ""},
    {"Missing", "absent", 64, WholeFileStatus::Missing, ""},
    {"DanglingLink", "dangling", 64, WholeFileStatus::Missing, ""},
    {"LinkToAFile", "link", 64, WholeFileStatus::Ok, "0123456789"},
    {"Folder", ".", 64, WholeFileStatus::Failed, ""},
    // Opened without blocking, then refused: no writer ever comes.
    {"Fifo", "fifo", 64, WholeFileStatus::Failed, ""},
    {"Device", "/dev/null", 64, WholeFileStatus::Failed, ""},
    // Reports a size of 0 and holds far more than a first buffer.
    {"KernelFile", "/proc/self/maps", kWholeFileLimit, WholeFileStatus::Ok, nullptr},
    {"KernelFileOverTheLimit", "/proc/self/maps", 100, WholeFileStatus::Failed, ""},
};

class WholeFileTest : public ::testing::TestWithParam<ReadCase> {
protected:
    // Runs once for the whole suite, so the cases must only read what is made here.
    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        s_folder = ::testing::TempDir() + "wholefile_" + std::to_string(::getpid());
        ::mkdir(s_folder.c_str(), 0700);
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before any case reads it.
        std::ofstream(s_folder + "/ten") << "0123456789";
        std::ofstream(s_folder + "/empty");
        ::symlink("absent", (s_folder + "/dangling").c_str());
        ::symlink("ten", (s_folder + "/link").c_str());
        ::mkfifo((s_folder + "/fifo").c_str(), 0600);
    }
    static void TearDownTestSuite() {
        // These names must match what SetUpTestSuite makes, since rmdir removes only an empty
        // folder. Removing a link takes away the link itself, so the dangling one goes too.
        for (const char *name : {"ten", "empty", "dangling", "link", "fifo"}) {
            std::remove((s_folder + "/" + name).c_str());
        }
        ::rmdir(s_folder.c_str());
    }
    // An absolute path is used as it stands; anything else is taken inside the folder, so "."
    // names the folder itself.
    static std::string pathOf(const char *path) {
        return path[0] == '/' ? path : s_folder + "/" + path;
    }

    // Static because the suite's set-up and tear-down run without a test object.
    static std::string s_folder;
};

std::string WholeFileTest::s_folder;

TEST_P(WholeFileTest, Reads) {
    const ReadCase &c = GetParam();
    std::vector<char> buffer;
    const WholeFile file = readWholeFile(pathOf(c.path).c_str(), buffer, c.limit);
    EXPECT_EQ(file.status, c.status);
    if (c.text != nullptr) {
        // For the failing rows the expected text is empty, so a refused read must not hand back
        // part of the file.
        EXPECT_EQ(file.text, c.text);
    } else {
        EXPECT_GT(file.text.size(), 4096u);
    }
    // A reason must be given for every status but Ok, and for Ok it must be empty.
    EXPECT_EQ(std::string(file.reason).empty(), c.status == WholeFileStatus::Ok);
}

// The names become part of the test names, so each must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WholeFileTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WholeFileOrRaiseTest, NamesTheFileAndTheReason) {
    std::vector<char> buffer;
    const struct {
        const char *path;
        const char *message;
    } cases[] = {
        {"/nonexistent/stat", "Unable to read /nonexistent/stat: No such file or directory"},
        {"/dev/null", "Unable to read /dev/null: not a regular file"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(errorOf([&] { readWholeFileOrRaise(c.path, buffer); }), c.message);
    }
    EXPECT_FALSE(readWholeFileOrRaise("/proc/stat", buffer).empty());
}

// The number after "rchar:" in /proc/self/io: the bytes this process has read so far, which
// every read of the file itself moves on.
std::string bytesReadSoFar(std::string_view io) {
    const size_t start = io.find("rchar:");
    // The label stays in the result, which does no harm as results are only compared with each
    // other. If no newline follows, substr stops at the end of the text.
    return start == std::string_view::npos
               ? ""
               : std::string(io.substr(start, io.find('\n', start) - start));
}

TEST(KeptFileTest, AProcFileStaysOpenAndEveryReadIsFresh) {
    KeptFile io("/proc/self/io");
    std::vector<char> buffer;
    // The result is a string of its own, so reusing the buffer for the second read cannot change
    // it.
    const std::string first = bytesReadSoFar(io.readOrRaise(buffer));
    ASSERT_TRUE(io.kept());
    const std::string second = bytesReadSoFar(io.readOrRaise(buffer));
    EXPECT_TRUE(io.kept());
    // An empty first result would differ from any real second one and let the comparison below
    // pass for nothing.
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second) << "a kept file must be read afresh, not from where it ended";
}

TEST(KeptFileTest, AFileElsewhereIsOpenedForEachReadSoAReplacementCounts) {
    const std::string folder = ::testing::TempDir() + "keptfile_" + std::to_string(::getpid());
    ::mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/stat";
    std::ofstream(path) << "first";
    KeptFile file(path);
    std::vector<char> buffer;
    EXPECT_EQ(file.readOrRaise(buffer), "first");
    EXPECT_FALSE(file.kept());
    // Replaced in one step, as a capture is: a descriptor kept on the old file would miss it.
    std::ofstream(path + ".new") << "second, longer";
    // The rename puts a different file under the same path, while an open descriptor would still
    // refer to the old one.
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_EQ(file.readOrRaise(buffer), "second, longer");
    std::remove(path.c_str());
    EXPECT_EQ(errorOf([&] { file.readOrRaise(buffer); }),
              "Unable to read " + path + ": No such file or directory");
    ::rmdir(folder.c_str());
}

TEST(KeptFileTest, AKeptFileThatGoesAwayIsReportedMissing) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child only waits to be killed, which keeps its /proc entry alive. It must not return
    // from here, or it would carry on running the parent's tests.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    const std::string path = "/proc/" + std::to_string(child) + "/stat";
    KeptFile stat(path);
    std::vector<char> buffer;
    EXPECT_EQ(stat.read(buffer, kWholeFileLimit).status, WholeFileStatus::Ok);
    EXPECT_TRUE(stat.kept());
    ::kill(child, SIGKILL);
    // A killed process keeps its /proc entry until its parent has waited for it, so the read below
    // must come after this.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const WholeFile gone = stat.read(buffer, kWholeFileLimit);
    EXPECT_EQ(gone.status, WholeFileStatus::Missing);
    EXPECT_FALSE(stat.kept());
    // Nothing is kept any more, so this read has to go by the path, which is gone as well.
    EXPECT_EQ(errorOf([&] { stat.readOrRaise(buffer); }),
              "Unable to read " + path + ": No such file or directory");
}

TEST(KeptFileTest, AnotherPathClosesTheKeptFile) {
    KeptFile file("/proc/self/io");
    std::vector<char> buffer;
    // This read gets the file opened and kept, so that setPath has something to close.
    file.readOrRaise(buffer);
    ASSERT_TRUE(file.kept());
    file.setPath("/nonexistent/meminfo");
    // The old file is let go by setPath itself, before any further read.
    EXPECT_FALSE(file.kept());
    EXPECT_EQ(errorOf([&] { file.readOrRaise(buffer); }),
              "Unable to read /nonexistent/meminfo: No such file or directory");
}

} // namespace
