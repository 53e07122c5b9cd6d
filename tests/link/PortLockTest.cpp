// SPDX-License-Identifier: MIT
// Other programs' claims on a port: lock files in both forms in a lock folder of the test's own,
// and the terminal's exclusive mode set by another process. A pseudo-terminal is the port.

#include "BCPort.h"
#include "ErrorOf.h"
#include "OtherProgram.h"
#include "Pty.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kPortBusy = "Порт занят другой программой";

// A process that lives until the test ends.
class LivingProcess {
public:
    LivingProcess() {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~LivingProcess() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// The PID of a process that has ended and been reaped.
pid_t deadPid() {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

QByteArray classicLock(qint64 pid) {
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

QByteArray qtLock(qint64 pid, const QByteArray &host) {
    return QByteArray::number(pid) + "\nminicom\n" + host + '\n';
}

QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &contents) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

TEST(LockFileContents, NameTheirOwnerInEitherForm) {
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const struct {
        const char *name;
        QByteArray contents;
        qint64 pid; // 0: names no owner
        QString program;
        QString host;
    } cases[] = {
        {"classic", "      4242\n", 4242, {}, {}},
        {"classic without padding", "4242\n", 4242, {}, {}},
        {"classic without a line end", "4242", 4242, {}, {}},
        {"Qt, three lines", "4242\nminicom\nbench\n", 4242, "minicom", "bench"},
        {"Qt, five lines", "4242\nkvelta\nbench\nabc123\nboot-1\n", 4242, "kvelta", "bench"},
        {"empty", "", 0, {}, {}},
        {"not a number", "minicom\n", 0, {}, {}},
        {"zero", "         0\n", 0, {}, {}},
        {"negative", "-17\n", 0, {}, {}},
        {"binary PID", QByteArray("\x92\x10\0\0", 4), 0, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<tty::LockOwner> owner = tty::parseLockFile(c.contents);
        ASSERT_EQ(owner.has_value(), c.pid != 0);
        if (owner) {
            EXPECT_EQ(owner->pid, c.pid);
            EXPECT_EQ(owner->program, c.program);
            EXPECT_EQ(owner->host, c.host);
        }
    }

    // What we write, both kinds of reader understand: the first line is the PID alone.
    const QByteArray ours = tty::lockFileContents(::getpid());
    EXPECT_EQ(ours.left(ours.indexOf('\n')).toLongLong(), ::getpid());
    const std::optional<tty::LockOwner> owner = tty::parseLockFile(ours);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->host.toUtf8(), host);
    EXPECT_EQ(tty::ownerState(owner), tty::OwnerState::Alive);
}

TEST(LockFileContents, OnlyANonexistentProcessIsDead) {
    LivingProcess living;
    EXPECT_EQ(tty::ownerState(tty::LockOwner{living.pid(), {}, {}}), tty::OwnerState::Alive);
    EXPECT_EQ(tty::ownerState(tty::LockOwner{deadPid(), {}, {}}), tty::OwnerState::Dead);
    // Another machine's process (a lock folder shared over the network) cannot be looked at.
    EXPECT_EQ(tty::ownerState(tty::LockOwner{deadPid(), {}, QStringLiteral("elsewhere")}),
              tty::OwnerState::Unknown);
    EXPECT_EQ(tty::ownerState(std::nullopt), tty::OwnerState::Unknown);
}

class PortLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_locks.isValid());
        m_lock = tty::lockFilePath(m_pty.slavePath(), {m_locks.path()});
        ASSERT_FALSE(m_lock.isEmpty());
        m_port.SetPort(m_pty.slavePath());
    }

    Pty m_pty;
    QTemporaryDir m_locks;
    QString m_lock;
    TBComPort m_port{withLockFolders({{m_locks.path()}, {}})};
};

// A lock is another program's claim while its owner lives, whatever form it has: its port is
// busy and its file stays as it was. A provably dead owner's lock is taken over.
TEST_F(PortLockTest, ALivingOwnerKeepsThePortAndADeadOnesLockIsTakenOver) {
    LivingProcess living;
    const QByteArray here = QSysInfo::machineHostName().toUtf8();
    const struct {
        const char *name;
        QByteArray contents;
        bool busy;
    } cases[] = {
        {"classic, living owner", classicLock(living.pid()), true},
        {"Qt's, living owner", qtLock(living.pid(), here), true},
        {"classic, dead owner", classicLock(deadPid()), false},
        {"Qt's, dead owner", qtLock(deadPid(), here), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(m_lock, c.contents);
        if (c.busy) {
            EXPECT_EQ(comPortHeadline([&] { m_port.Open(); }), kPortBusy);
            EXPECT_FALSE(m_port.Connected());
            EXPECT_EQ(readFile(m_lock), c.contents) << "another program's lock is left alone";
        } else {
            ASSERT_TRUE(m_port.Open());
            EXPECT_EQ(tty::parseLockFile(readFile(m_lock))->pid, ::getpid());
            EXPECT_EQ(m_port.WriteStr(QStringLiteral("/1")), 2);
            EXPECT_EQ(m_pty.read(2), QByteArray("/1"));
            EXPECT_TRUE(m_port.Close());
            EXPECT_FALSE(QFile::exists(m_lock));
        }
    }
}

// Anyone may put a file of any size at a lock's place: only its head, where every form keeps the
// owner, is read, so an outsized one neither fills the memory nor holds the open for long.
TEST_F(PortLockTest, OnlyTheHeadOfAnOutsizedLockIsRead) {
    LivingProcess living;
    writeFile(m_lock, classicLock(living.pid()));
    constexpr off_t kTerabyte = off_t(1) << 40;
    ASSERT_EQ(::truncate(QFile::encodeName(m_lock).constData(), kTerabyte), 0) << "a sparse file";
    EXPECT_EQ(comPortHeadline([&] { m_port.Open(); }), kPortBusy);
    EXPECT_EQ(tty::readLockFile(m_lock).owner->pid, living.pid());
    EXPECT_EQ(QFileInfo(m_lock).size(), kTerabyte) << "another program's lock is left alone";
}

// The lock folder is open to every user, so anything may stand at a lock's place. What cannot be
// read as a lock, or whose owner cannot be looked at, keeps the port busy, and the user is told
// which file it is and why, so that he can remove it. Reading it never blocks: a FIFO there would
// otherwise hold the program before its window ever appears.
TEST_F(PortLockTest, ALockThatCannotBeProvedStaleKeepsThePortAndSaysWhy) {
    const QByteArray path = QFile::encodeName(m_lock);
    const std::string busy = kPortBusy + ". Порт " + m_pty.slavePath().toStdString() +
                             " держит файл блокировки " + m_lock.toStdString() + ", который ";
    // The test's own files: this user removes them himself.
    const std::string remedy =
        ". Если порт свободен, удалите этот файл: rm " + m_lock.toStdString();
    const struct {
        const char *name;
        std::function<void()> make;
        std::string why;
    } cases[] = {
        {"empty", [&] { writeFile(m_lock, {}); }, "пуст"},
        {"binary",
         [&] {
             writeFile(m_lock, QByteArray("\x7f"
                                          "ELF\x02\x01\0\0",
                                          8));
         },
         "не содержит номера процесса"},
        {"text", [&] { writeFile(m_lock, "locked by admin\n"); }, "не содержит номера процесса"},
        {"a directory", [&] { ASSERT_EQ(::mkdir(path.constData(), 0755), 0); },
         "является каталогом"},
        {"a dangling link", [&] { ASSERT_EQ(::symlink("/nonexistent/lock", path.constData()), 0); },
         "является символической ссылкой"},
        {"a link to a lock",
         [&] {
             const QString real = m_locks.filePath(QStringLiteral("real"));
             writeFile(real, classicLock(deadPid()));
             ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), path.constData()), 0);
         },
         "является символической ссылкой"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.constData(), 0644), 0); },
         "не является обычным файлом"},
        {"another host's", [&] { writeFile(m_lock, qtLock(deadPid(), "bench-2")); },
         "оставлен программой на другом компьютере (bench-2)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        EXPECT_EQ(errorOf<EComPort>([&] { m_port.Open(); }), busy + c.why + remedy);
        EXPECT_FALSE(m_port.Connected());
        EXPECT_FALSE(holdsDevice(m_pty.slavePath()));
        struct stat info {};
        EXPECT_EQ(::lstat(path.constData(), &info), 0) << "what stands there is left alone";
        ::unlink(path.constData());
        ::rmdir(path.constData());
    }
    ASSERT_TRUE(m_port.Open());
}

// A living owner's lock: the user is told who holds the port, by the name the lock gives or, in
// the classic form, by the one the system knows the process by; a copy of this very program as
// such. Without a keeper to take the port once it is free, freeing it is left to the user.
TEST_F(PortLockTest, ALivingOwnersLockSaysWhoHoldsThePort) {
    LivingProcess copy;   // a process of this program, by its name
    QTemporaryDir nobody; // a process table that names no process
    ASSERT_TRUE(nobody.isValid());
    tty::DeviceTables unnamed = tty::systemDeviceTables();
    unnamed.processes = nobody.path();
    const std::string pid = std::to_string(copy.pid());
    const struct {
        const char *name;
        QByteArray contents;
        tty::DeviceTables tables;
        std::string holder;
    } cases[] = {
        {"Qt's, naming its program", qtLock(copy.pid(), QSysInfo::machineHostName().toUtf8()),
         tty::systemDeviceTables(), "minicom (PID " + pid + ")"},
        {"classic, another copy", classicLock(copy.pid()), tty::systemDeviceTables(),
         "другая копия Kvelta (PID " + pid + ")"},
        {"classic, a process with no name", classicLock(copy.pid()), unnamed,
         "программа с PID " + pid},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(m_lock, c.contents);
        TBComPort port(withLockFolders({{m_locks.path()}, {}}, c.tables));
        port.SetPort(m_pty.slavePath());
        EXPECT_EQ(errorOf<EComPort>([&] { port.Open(); }),
                  kPortBusy + ". Порт " + m_pty.slavePath().toStdString() + " держит " + c.holder +
                      ". Закройте ту программу или выберите другой порт");
        EXPECT_FALSE(port.Connected());
    }
}

// A lock that names this very process, yet no port of this process holds, was left by an earlier
// process that had the same PID (a container that starts afresh, a PID that came round): it is
// stale. One that a port of this process does hold keeps a second port out.
TEST_F(PortLockTest, ALockNamingThisProcessIsStaleUnlessThisProcessHoldsIt) {
    writeFile(m_lock, classicLock(::getpid()));
    ASSERT_TRUE(m_port.Open());
    EXPECT_EQ(m_port.WriteStr(QStringLiteral("/3")), 2);
    EXPECT_EQ(m_pty.read(2), QByteArray("/3"));

    TBComPort second(withLockFolders({{m_locks.path()}, {}}));
    second.SetPort(m_pty.slavePath());
    EXPECT_EQ(comPortHeadline([&] { second.Open(); }), kPortBusy);
    EXPECT_TRUE(m_port.Connected());
    EXPECT_TRUE(m_port.Close());
    EXPECT_FALSE(QFile::exists(m_lock));
}

// minicom opened through a link names its lock after the link ("LCK..usb-..." for a link outside
// /dev, "LCK..serial_by-id_usb-..." below it): every name the device goes by is looked for, the
// name the user gave and each stable link that leads to it. Our own lock stays under the kernel's
// name, and a dead owner's lock under another name is left to its own kind.
TEST_F(PortLockTest, ALockUnderAnyOfTheDevicesNamesKeepsThePort) {
    QTemporaryDir names;
    ASSERT_TRUE(names.isValid());
    const QString byId = names.filePath(QStringLiteral("by-id"));
    ASSERT_TRUE(QDir().mkpath(byId));
    const QString stable = byId + QStringLiteral("/usb-FTDI_FT232R_A1-if00-port0");
    const QString own = names.filePath(QStringLiteral("indicator"));
    ASSERT_TRUE(QFile::link(m_pty.slavePath(), stable));
    ASSERT_TRUE(QFile::link(m_pty.slavePath(), own));
    tty::DeviceTables tables = tty::systemDeviceTables();
    tables.stableNames = {byId};
    TBComPort port(withLockFolders({{m_locks.path()}, {}}, tables));
    port.SetPort(own);

    LivingProcess living;
    const QString folder = m_locks.path() + QLatin1Char('/');
    for (const QString &name :
         {QStringLiteral("LCK..usb-FTDI_FT232R_A1-if00-port0"), QStringLiteral("LCK..indicator"),
          QStringLiteral("LCK..") + QString(stable).replace(QLatin1Char('/'), QLatin1Char('_'))}) {
        SCOPED_TRACE(name.toStdString());
        writeFile(folder + name, classicLock(living.pid()));
        EXPECT_EQ(comPortHeadline([&] { port.Open(); }), kPortBusy);
        EXPECT_FALSE(QFile::exists(m_lock)) << "a port we did not get leaves no lock of ours";

        writeFile(folder + name, classicLock(deadPid()));
        ASSERT_TRUE(port.Open());
        EXPECT_TRUE(QFile::exists(m_lock)) << "ours is named after the kernel's name";
        EXPECT_TRUE(QFile::exists(folder + name));
        EXPECT_TRUE(port.Close());
        QFile::remove(folder + name);
    }
}

// Our own lock file goes with the port, but one that another program has put in its place
// stays.
TEST_F(PortLockTest, OnlyOurOwnLockIsRemoved) {
    ASSERT_TRUE(m_port.Open());
    LivingProcess living;
    writeFile(m_lock, classicLock(living.pid()));
    EXPECT_TRUE(m_port.Close());
    EXPECT_EQ(readFile(m_lock), classicLock(living.pid()));
}

// Root's lock of a dead program, in the sticky lock folder, cannot be removed by the user: the
// port opens all the same, held by its exclusive mode, and the user is told which file to
// remove.
TEST_F(PortLockTest, ADeadOwnersLockThatCannotBeRemovedDoesNotMakeThePortBusy) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to leave a lock that another user may not remove";
    const QByteArray folder = QFile::encodeName(m_locks.path());
    ASSERT_EQ(::chmod(folder.constData(), 01777), 0);
    const QByteArray stale = classicLock(deadPid());
    writeFile(m_lock, stale);
    ASSERT_EQ(::chmod(QFile::encodeName(m_pty.slavePath()).constData(), 0666), 0);

    const std::string got = asNobody([&] {
        TBComPort port(withLockFolders({{m_locks.path()}, {}}));
        port.SetPort(m_pty.slavePath());
        QString notice;
        QObject::connect(&port, &TBComPort::notice, [&](const QString &text) { notice = text; });
        const std::string error = errorOf<EComPort>([&] { port.Open(); });
        if (!error.empty())
            return error;
        // Held exclusively: another unprivileged open is refused by the kernel.
        const int other = ::open(QFile::encodeName(m_pty.slavePath()).constData(),
                                 O_RDWR | O_NOCTTY | O_NONBLOCK);
        const std::string exclusive = other < 0 && errno == EBUSY ? "exclusive" : "shared";
        if (other >= 0)
            ::close(other);
        // Read before the close, which discards what the device has not yet taken.
        port.WriteStr(QStringLiteral("/1"));
        const QByteArray arrived = m_pty.read(2);
        return exclusive + "|" + arrived.toStdString() + "|" + notice.toStdString();
    });
    EXPECT_EQ(got, "exclusive|/1|Порт " + m_pty.slavePath().toStdString() +
                       " открыт, но файл блокировки " + m_lock.toStdString() +
                       " остался от завершённой программы и не может быть удалён: удалите его "
                       "командой sudo rm " +
                       m_lock.toStdString());
    EXPECT_EQ(readFile(m_lock), stale);
}

// A lock folder the user may not write: the port is held by its exclusive mode and flock alone,
// the log says so once, and no lock is made anywhere else, where no other program would look.
TEST_F(PortLockTest, WithoutAWritableLockFolderThePortOpensAndTheLogSaysSo) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a user the lock folder is closed to";
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(elsewhere.path()).constData(), 01777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(m_locks.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(m_pty.slavePath()).constData(), 0666), 0);

    const std::string got = asNobody([&] {
        TBComPort port(withLockFolders({{m_locks.path()}, {elsewhere.path()}}));
        port.SetPort(m_pty.slavePath());
        QStringList remarks;
        QObject::connect(&port, &TBComPort::remark, [&](const QString &text) { remarks << text; });
        std::string result;
        for (int round = 0; round < 2; ++round) {
            const std::string error = errorOf<EComPort>([&] { port.Open(); });
            if (!error.empty())
                return error;
            const int other = ::open(QFile::encodeName(m_pty.slavePath()).constData(),
                                     O_RDWR | O_NOCTTY | O_NONBLOCK);
            result += other < 0 && errno == EBUSY ? "exclusive|" : "shared|";
            if (other >= 0)
                ::close(other);
            port.Close();
        }
        return result + remarks.join(QLatin1Char('#')).toStdString();
    });
    EXPECT_EQ(got, "exclusive|exclusive|В папку блокировок " + m_locks.path().toStdString() +
                       " нельзя записать: порт " + m_pty.slavePath().toStdString() +
                       " открыт без файла блокировки, только в монопольном режиме");
    EXPECT_TRUE(QDir(m_locks.path()).isEmpty());
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << "a lock where no other program looks";
}

// While we hold the port, a program that ignores lock files is kept out by the kernel.
TEST_F(PortLockTest, WhileOpenThePortIsExclusiveForOtherUsers) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user; root passes the exclusive mode";
    ASSERT_EQ(::chmod(QFile::encodeName(m_pty.slavePath()).constData(), 0666), 0);
    ASSERT_TRUE(m_port.Open());
    const auto otherOpen = [&] {
        const int fd = ::open(QFile::encodeName(m_pty.slavePath()).constData(),
                              O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return std::string(std::strerror(errno));
        ::close(fd);
        return std::string("opened");
    };
    EXPECT_EQ(asNobody(otherOpen), std::strerror(EBUSY));
    EXPECT_TRUE(m_port.Close());
    EXPECT_EQ(asNobody(otherOpen), "opened");
}

// A program that holds the terminal in exclusive mode (and keeps no lock file) keeps it, also
// from root, whom the kernel would let through; its mode survives our attempt.
TEST_F(PortLockTest, AnotherProgramsExclusiveModeMakesThePortBusy) {
    ExclusiveHolder holder(m_pty.slavePath());
    ASSERT_TRUE(holder.holding());

    EXPECT_EQ(comPortHeadline([&] { m_port.Open(); }), kPortBusy);
    EXPECT_FALSE(m_port.Connected());
    EXPECT_FALSE(holdsDevice(m_pty.slavePath()));
    EXPECT_FALSE(QFile::exists(m_lock)) << "a port we did not get leaves no lock of ours";
    EXPECT_TRUE(holder.letGo()) << "our attempt cleared the other program's exclusive mode";

    ASSERT_TRUE(m_port.Open());
    EXPECT_EQ(m_port.WriteStr(QStringLiteral("/2")), 2);
    EXPECT_EQ(m_pty.read(2), QByteArray("/2"));
}

// A program the user starts from Kvelta's environment (a desktop helper, a browser) must not
// inherit the port and keep it open, or its lines raised, after Kvelta has let it go.
TEST_F(PortLockTest, ThePortIsNotInheritedByProgramsStartedMeanwhile) {
    ASSERT_TRUE(m_port.Open());
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execl("/bin/ls", "ls", "-l", "/proc/self/fd", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    QByteArray listing;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        listing.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << listing.toStdString();
    ASSERT_TRUE(listing.contains("/proc/")) << "the listing shows where descriptors lead";
    EXPECT_FALSE(listing.contains(QFile::encodeName(m_pty.slavePath()) + '\n'))
        << listing.toStdString();
}

} // namespace
