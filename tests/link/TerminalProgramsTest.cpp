// SPDX-License-Identifier: MIT
// The terminal programs people hold serial ports with, from Debian's archive, each on a
// terminal of its own and holding a pseudo-terminal the way it really does: picocom and tio with
// flock() alone, minicom with a lock file named after the name it was given. Kvelta must neither
// write into their session nor touch their line settings, and they must see Kvelta's hold too.

#include "BCPort.h"
#include "Pty.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "OtherProgram.h"

#include <grp.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kPortBusy = "Порт занят другой программой";

// A program run on a terminal of its own, as a user starts it in a terminal window.
class TerminalProgram {
public:
    explicit TerminalProgram(const std::vector<std::string> &command, bool asNobody = false) {
        m_pid = ::forkpty(&m_terminal, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            ::setenv("TERM", "xterm", 1);
            if (asNobody) {
                ::setenv("HOME", "/nonexistent", 1);
                if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                    ::setuid(kNobody) != 0)
                    ::_exit(126);
            }
            std::vector<char *> argv;
            for (const std::string &word : command)
                argv.push_back(const_cast<char *>(word.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        if (m_terminal >= 0)
            ::fcntl(m_terminal, F_SETFL, ::fcntl(m_terminal, F_GETFL) | O_NONBLOCK);
    }
    ~TerminalProgram() {
        end();
        if (m_terminal >= 0)
            ::close(m_terminal);
    }
    pid_t pid() const { return m_pid; }

    // What it has shown so far (read, so that it never blocks on a full terminal).
    std::string screen() {
        char buffer[4096];
        for (ssize_t n; m_terminal >= 0 && (n = ::read(m_terminal, buffer, sizeof buffer)) > 0;)
            m_screen.append(buffer, size_t(n));
        return m_screen;
    }
    // Whether it still runs; its exit status is kept once it has ended.
    bool running() {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_status = status;
            return false;
        }
        return true;
    }
    int status() const { return m_status; }
    void end() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, &m_status, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_terminal = -1;
    int m_status = -1;
    std::string m_screen;
};

// Whether the process has the device open.
bool hasOpen(pid_t pid, const QString &device) {
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    const QStringList entries = fds.entryList(QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries)
        if (QFile::symLinkTarget(fds.filePath(entry)) == device)
            return true;
    return false;
}

// Whether the process holds a flock() on something.
bool holdsFlock(pid_t pid) {
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields[1] == "FLOCK" && fields[4].toLongLong() == pid)
            return true;
    }
    return false;
}

QString lockFile(const QString &name) {
    return QStringLiteral("/run/lock/LCK..") + name;
}

struct Holder {
    const char *name;
    // The command line, given the name the program opens the port by.
    std::function<std::vector<std::string>(const std::string &)> command;
    bool throughLink; // opened by a by-id style link rather than the kernel's name
    // Whether it looks for our claim itself: minicom through a link looks for a lock under the
    // link's name only, and only the exclusive mode keeps it out, which root passes.
    bool looksForUs;
    // Whether it holds the port by now, given its PID and the lock file its name makes.
    std::function<bool(pid_t, const QString &)> holds;
};

void PrintTo(const Holder &holder, std::ostream *out) {
    *out << holder.name;
}

const Holder kHolders[] = {
    {"picocom",
     [](const std::string &port) {
         return std::vector<std::string>{"picocom", "-b", "115200", port};
     },
     false, true, [](pid_t pid, const QString &) { return holdsFlock(pid); }},
    {"picocomThroughALink",
     [](const std::string &port) {
         return std::vector<std::string>{"picocom", "-b", "115200", port};
     },
     true, true, [](pid_t pid, const QString &) { return holdsFlock(pid); }},
    {"tio",
     [](const std::string &port) {
         return std::vector<std::string>{"tio", "-b", "115200", port};
     },
     false, true, [](pid_t pid, const QString &) { return holdsFlock(pid); }},
    {"minicom",
     [](const std::string &port) {
         return std::vector<std::string>{"minicom", "-b", "115200", "-D", port};
     },
     false, true, [](pid_t, const QString &lock) { return QFile::exists(lock); }},
    {"minicomThroughALink",
     [](const std::string &port) {
         return std::vector<std::string>{"minicom", "-b", "115200", "-D", port};
     },
     true, false, [](pid_t, const QString &lock) { return QFile::exists(lock); }},
};

class TerminalPrograms : public ::testing::TestWithParam<Holder> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_names.isValid());
        const QString byId = m_names.filePath(QStringLiteral("by-id"));
        ASSERT_TRUE(QDir().mkpath(byId));
        // minicom names its lock after the link's own name alone: one of this process's own, so
        // that tests running side by side do not see each other's.
        m_link = byId + QStringLiteral("/usb-FTDI_FT232R_USB_UART_%1-if00-port0").arg(::getpid());
        ASSERT_TRUE(QFile::link(m_pty.slavePath(), m_link));
        // The user named the kernel's name; the program may have used either.
        m_port.SetPort(m_pty.slavePath());
        const Holder &holder = GetParam();
        m_used = holder.throughLink ? m_link : m_pty.slavePath();
        // minicom names its lock after the name it was given: the link's own name, outside /dev.
        m_lock = lockFile(holder.throughLink ? QFileInfo(m_link).fileName()
                                             : m_pty.slavePath().mid(5).replace('/', '_'));
    }

    Pty m_pty;
    QTemporaryDir m_names{QStringLiteral("/tmp/kvXXXXXX")};
    QString m_link;
    QString m_used;
    QString m_lock;
    TBComPort m_port{withStableNames(m_names.filePath(QStringLiteral("by-id")))};
};

TEST_P(TerminalPrograms, APortTheyHoldIsBusyAndTheirSessionIsLeftAlone) {
    const Holder &holder = GetParam();
    TerminalProgram program(holder.command(m_used.toStdString()));
    // Held, and set up at its own speed, which ours would overwrite.
    ASSERT_TRUE(waitFor([&] {
        program.screen();
        const termios line = m_pty.attributes();
        return program.running() && hasOpen(program.pid(), m_pty.slavePath()) &&
               holder.holds(program.pid(), m_lock) && cfgetospeed(&line) == B115200;
    })) << "it never held the port: "
        << program.screen();
    m_pty.drain(); // whatever it sent as it started
    const termios theirs = m_pty.attributes();

    EXPECT_EQ(comPortHeadline([&] { m_port.Open(); }), kPortBusy);
    EXPECT_FALSE(m_port.Connected());
    EXPECT_FALSE(holdsDevice(m_pty.slavePath()));
    const termios after = m_pty.attributes();
    EXPECT_EQ(after.c_cflag, theirs.c_cflag) << "their line settings were overwritten";
    EXPECT_EQ(after.c_iflag, theirs.c_iflag);
    EXPECT_EQ(after.c_lflag, theirs.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&theirs));
    EXPECT_EQ(m_pty.drain(), QByteArray()) << "something of ours reached their session";
    EXPECT_TRUE(program.running());

    program.end();
    ASSERT_TRUE(m_port.Open());
    EXPECT_EQ(m_port.WriteStr(QStringLiteral("/15")), 3);
    EXPECT_EQ(m_pty.read(3), QByteArray("/15"));
}

// The other way round: while Kvelta holds the port, each of them sees it taken and gives up, as
// root too, whom the exclusive mode lets through; one that does not look for us is kept out by
// that mode, run as an ordinary user.
TEST_P(TerminalPrograms, TheySeeThePortKveltaHolds) {
    const Holder &holder = GetParam();
    if (!holder.looksForUs && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to run it as another user";
    ASSERT_EQ(::chmod(QFile::encodeName(m_pty.slavePath()).constData(), 0666), 0);
    ASSERT_TRUE(m_port.Open());
    TerminalProgram program(holder.command(m_used.toStdString()), !holder.looksForUs);
    EXPECT_TRUE(waitFor([&] {
        program.screen();
        return !program.running();
    })) << "it runs on the port we hold: "
        << program.screen();
    EXPECT_NE(program.status(), 0) << program.screen();
    EXPECT_EQ(m_port.WriteStr(QStringLiteral("/27")), 3);
    EXPECT_EQ(m_pty.read(3), QByteArray("/27"));
}

INSTANTIATE_TEST_SUITE_P(Holders, TerminalPrograms, ::testing::ValuesIn(kHolders),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
