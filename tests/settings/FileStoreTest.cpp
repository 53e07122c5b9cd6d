// SPDX-License-Identifier: MIT
// The atomic replace under real trouble: a writer killed at random moments, a read-only file
// system and a full one.

#include "FileStore.h"
#include "IniFiles.h"
#include "IniText.h"
#include "ScratchMount.h"
#include "TestFiles.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace filestore {
// Names the staging in test names and messages.
void PrintTo(Staging staging, std::ostream *os) {
    *os << (staging == Staging::Best ? "Unnamed" : "Named");
}
} // namespace filestore

namespace {

using filestore::Staging;

class FileStore : public testing::TestWithParam<Staging> {};

std::string stagingName(const testing::TestParamInfo<Staging> &info) {
    return info.param == Staging::Best ? "Unnamed" : "Named";
}

TEST_P(FileStore, ReplacesContentAndKeepsMode) {
    QTemporaryDir dir;
    const QString path = dir.filePath("save.ini");
    writeBytes(path, "old\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    ASSERT_TRUE(filestore::replaceFile(path, "new\n", GetParam()));
    EXPECT_EQ(readBytes(path), QByteArray("new\n"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"save.ini"});
}

// A crash between staging and renaming leaves a temporary file beside the settings; the next
// write removes it. Only that: names of another shape, and copies a live writer holds, stay.
TEST_P(FileStore, RemovesWhatACrashedWriteLeftAndNothingElse) {
    QTemporaryDir dir;
    const QString path = dir.filePath("save.ini");
    writeBytes(path, "old\n");
    const QStringList leftovers = {".save.ini.tmp-1a2b", ".save.ini.tmp-0123456789abcdef"};
    const QStringList others = {".save.ini.tmp-",       ".save.ini.tmp-xyz",
                                ".save.ini.tmp-1A2B",   ".save.ini.tmp-0123456789abcdef0",
                                "save.ini.tmp-12",      ".other.ini.tmp-12",
                                ".save.ini.tmp-12.bak", ".save.ini.tmp-feed"};
    for (const QString &name : leftovers + others)
        writeBytes(dir.filePath(name), "staged\n");
    ASSERT_TRUE(QDir(dir.path()).mkdir(".save.ini.tmp-99"));
    // Another writer's copy, staged and not yet renamed: it holds the lock on it.
    const int held =
        ::open(QFile::encodeName(dir.filePath(".save.ini.tmp-feed")).constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const auto names = [&] {
        const QStringList list = entriesOf(dir.path());
        return QSet<QString>(list.begin(), list.end());
    };
    QStringList kept = others + QStringList{".save.ini.tmp-99", "save.ini"};

    ASSERT_TRUE(filestore::replaceFile(path, "new\n", GetParam()));
    EXPECT_EQ(names(), QSet<QString>(kept.begin(), kept.end()));
    EXPECT_EQ(readBytes(path), QByteArray("new\n"));

    // Once that writer is gone, its copy is a leftover like the others.
    ::close(held);
    ASSERT_TRUE(filestore::replaceFile(path, "newer\n", GetParam()));
    kept.removeAll(".save.ini.tmp-feed");
    EXPECT_EQ(names(), QSet<QString>(kept.begin(), kept.end()));
}

// The writer is killed during writes at random moments; every time the file must hold the
// whole old content or the whole new one. Values vary in length, so a file cut short or a mix
// of two versions cannot pass for a valid one.
TEST(SettingsCrash, KilledWriterLeavesOldOrNewContent) {
    QTemporaryDir dir;
    const QString path = dir.filePath("save.ini");
    const QByteArray base = fixture("ini_comments.ini");
    writeBytes(path, base);
    const auto valueFor = [](int n) {
        return 'P' + QString::number(n) + QString((n * 37) % 3000, u'x');
    };

    std::random_device seedSource;
    const unsigned seed = seedSource();
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    int kills = 0;
    for (int round = 0; round < 400 && std::chrono::steady_clock::now() < deadline; ++round) {
        int progress[2];
        ASSERT_EQ(::pipe2(progress, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(progress[0]);
            TIniFile ini(path);
            for (int n = round * 100000;; ++n) {
                try {
                    ini.WriteString("settings", "port", valueFor(n));
                } catch (const EIniFileException &) {
                    ::_exit(3);
                }
                if (::write(progress[1], "w", 1) != 1)
                    ::_exit(4);
            }
        }
        ::close(progress[1]);
        // Let 0 to 2 writes complete, then kill at a random point of the next ones.
        const int completed = int(rng() % 3);
        for (int i = 0; i < completed; ++i) {
            pollfd pfd{progress[0], POLLIN, 0};
            char byte;
            if (::poll(&pfd, 1, 2000) != 1 || ::read(progress[0], &byte, 1) != 1)
                break;
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 2000)(rng));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(progress[0]);
        ASSERT_TRUE(WIFSIGNALED(status))
            << "the writer stopped by itself, code " << WEXITSTATUS(status);
        ++kills;

        const QByteArray now = readBytes(path);
        const std::optional<QString> port = ini::findValue(now, u"settings", u"port");
        ASSERT_TRUE(port) << "round " << round << ": " << now.left(200).toStdString();
        if (*port != u"COM2") {
            bool ok = false;
            const int n =
                port->mid(1, port->indexOf(u'x') < 0 ? -1 : port->indexOf(u'x') - 1).toInt(&ok);
            ASSERT_TRUE(ok && *port == valueFor(n)) << "round " << round;
        }
        ASSERT_EQ(now, ini::setValue(base, u"settings", u"port", *port)) << "round " << round;
    }
    EXPECT_GE(kills, 50);
}

TEST(SettingsMounted, ReadOnlyDirectory) {
    ENTER_OWN_MOUNT_NAMESPACE_OR_SKIP();
    SmallFileSystem fs("size=1m,mode=0755");
    ASSERT_TRUE(fs.error().empty()) << fs.error();
    TIniFile ini(fs.filePath("save.ini"));
    ini.WriteString("settings", "port", "COM2");
    ini.WriteInteger("settings", "showmem", 0);
    ASSERT_TRUE(fs.remount(MS_RDONLY)) << std::strerror(errno);

    expectRefused(ini, "settings", "port", "COM3");
    EXPECT_THROW(ini.WriteInteger("settings", "showmem", 1), EIniFileException);
    EXPECT_EQ(ini.ReadString("settings", "port", "COM1"), u"COM2"_qs);
    EXPECT_EQ(ini.ReadInteger("settings", "showmem", 1), 0);

    TIniFile fresh(fs.filePath("other.ini"));
    expectRefused(fresh, "settings", "port", "COM1");
    EXPECT_EQ(entriesOf(fs.path()), QStringList{"save.ini"});
}

TEST_P(FileStore, FullDiskKeepsTheOldFile) {
    ENTER_OWN_MOUNT_NAMESPACE_OR_SKIP();
    SmallFileSystem fs("size=64k,mode=0755");
    ASSERT_TRUE(fs.error().empty()) << fs.error();
    const QString path = fs.filePath("save.ini");
    const QByteArray old = fixture("ini_comments.ini");
    writeBytes(path, old);

    const QString filler = fs.filePath("filler");
    const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const QByteArray chunk(4096, 'f');
    while (::write(fd, chunk.constData(), chunk.size()) > 0) {
    }
    ASSERT_EQ(errno, ENOSPC);
    ::close(fd);

    const QByteArray updated = *ini::setValue(old, u"settings", u"port", u"COM3");
    EXPECT_FALSE(filestore::replaceFile(path, updated, GetParam()));
    EXPECT_EQ(readBytes(path), old);
    EXPECT_EQ(entriesOf(fs.path()), (QStringList{"filler", "save.ini"}));
    if (GetParam() == Staging::Best) {
        TIniFile ini(path);
        expectRefused(ini, "settings", "port", "COM3");
    }

    // With room again the same write goes through: nothing was left half done.
    ASSERT_EQ(::unlink(QFile::encodeName(filler).constData()), 0);
    EXPECT_TRUE(filestore::replaceFile(path, updated, GetParam()));
    EXPECT_EQ(readBytes(path), updated);
    EXPECT_EQ(entriesOf(fs.path()), QStringList{"save.ini"});
}

INSTANTIATE_TEST_SUITE_P(Staging, FileStore, testing::Values(Staging::Best, Staging::Named),
                         stagingName);

} // namespace
