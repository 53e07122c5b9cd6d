// The whole-file reader that /proc, /sys and the settings file are read through.

#include "WholeFile.h"
#include "ErrorOf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct ReadCase {
    const char *name;
    const char *path; // inside the test's folder, or absolute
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
    static void SetUpTestSuite() {
        s_folder = ::testing::TempDir() + "wholefile_" + std::to_string(::getpid());
        ::mkdir(s_folder.c_str(), 0700);
        std::ofstream(s_folder + "/ten") << "0123456789";
        std::ofstream(s_folder + "/empty");
        ::symlink("absent", (s_folder + "/dangling").c_str());
        ::symlink("ten", (s_folder + "/link").c_str());
        ::mkfifo((s_folder + "/fifo").c_str(), 0600);
    }
    static void TearDownTestSuite() {
        for (const char *name : {"ten", "empty", "dangling", "link", "fifo"}) {
            std::remove((s_folder + "/" + name).c_str());
        }
        ::rmdir(s_folder.c_str());
    }
    static std::string pathOf(const char *path) {
        return path[0] == '/' ? path : s_folder + "/" + path;
    }

    static std::string s_folder;
};

std::string WholeFileTest::s_folder;

TEST_P(WholeFileTest, Reads) {
    const ReadCase &c = GetParam();
    std::vector<char> buffer;
    const WholeFile file = readWholeFile(pathOf(c.path).c_str(), buffer, c.limit);
    EXPECT_EQ(file.status, c.status);
    if (c.text != nullptr) {
        EXPECT_EQ(file.text, c.text);
    } else {
        EXPECT_GT(file.text.size(), 4096u);
    }
    EXPECT_EQ(std::string(file.reason).empty(), c.status == WholeFileStatus::Ok);
}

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

} // namespace
