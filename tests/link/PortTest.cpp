// SPDX-License-Identifier: MIT
#include "BCPort.h"
#include "ErrorOf.h"
#include "OtherProgram.h"
#include "Pty.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

namespace {

const std::string kMissingPort = "Попытка открыть несуществующий COM-порт";
const std::string kPortBusy = "Порт занят другой программой";
const std::string kWriteFailed = "Ошибка записи в порт";
const std::string kPortIsOpen = "Нельзя менять свойство, пока порт открыт";

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(PortTest, StartsClosedWithTheIndicatorSettings) {
    QObject window;
    auto *port = new TBComPort(&window);
    EXPECT_EQ(port->parent(), &window);
    EXPECT_EQ(port->Port(), QStringLiteral("COM2"));
    EXPECT_FALSE(port->Connected());
    EXPECT_EQ(port->BaudRate(), br9600);
    EXPECT_EQ(port->ByteSize(), bs8);
    EXPECT_EQ(port->Parity(), paNone);
    EXPECT_EQ(port->StopBits(), sb1);
    EXPECT_EQ(port->InBufSize(), 2048);
    EXPECT_EQ(port->OutBufSize(), 2048);
    EXPECT_EQ(port->SyncMethod(), smThreadSync);
    const TComTimeouts &t = port->Timeouts();
    EXPECT_EQ(t.ReadInterval, -1);
    EXPECT_EQ(t.ReadTotalMultiplier, 0);
    EXPECT_EQ(t.ReadTotalConstant, 0);
    EXPECT_EQ(t.WriteTotalMultiplier, 100);
    EXPECT_EQ(t.WriteTotalConstant, 1000);
}

// The pseudo-terminal has no modem-control lines: raising DTR and RTS is "not supported" there,
// which must not stop the open.
// The line is set from nothing at the open, and given back as it was found at the close: a
// terminal program that opens the port after us, or a shell whose terminal it was, finds its own
// settings, not 9600 raw.
TEST(PortTest, OpenGivesTheLineStateFromNothingAndCloseGivesTheOldOneBack) {
    Pty pty;
    // Leave the terminal in a state Open must not build on.
    termios dirty = pty.attributes();
    dirty.c_cflag |= CSTOPB | CRTSCTS;
    dirty.c_cflag &= ~CLOCAL;
    dirty.c_iflag |= IXON | IXOFF | IXANY | ICRNL;
    dirty.c_oflag |= OPOST | ONLCR;
    dirty.c_lflag |= ICANON | ECHO | ISIG;
    dirty.c_cflag &= ~HUPCL;
    dirty.c_cc[VMIN] = 5;
    dirty.c_cc[VTIME] = 3;
    cfsetispeed(&dirty, B38400);
    cfsetospeed(&dirty, B38400);
    pty.setAttributes(dirty);

    TBComPort port;
    port.SetPort(pty.slavePath());
    ASSERT_TRUE(port.Open());
    EXPECT_TRUE(port.Connected());

    const termios tio = pty.attributes();
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B9600));
    EXPECT_EQ(cfgetispeed(&tio), speed_t(B9600));
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_TRUE(tio.c_cflag & HUPCL) << "the kernel must drop the modem lines at the last close";
    EXPECT_EQ(tio.c_iflag, 0u) << "no XON/XOFF, no input translation, no parity check";
    EXPECT_EQ(tio.c_oflag, 0u);
    EXPECT_EQ(tio.c_lflag, 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 0) << "a read returns at once";
    EXPECT_EQ(tio.c_cc[VTIME], 0);

    // Bytes from the device change nothing: they wait unread while the port writes.
    ASSERT_EQ(::write(pty.master(), "\x2F\x31\x35noise", 8), 8);
    EXPECT_EQ(port.WriteStr(QStringLiteral("ok")), 2);
    EXPECT_EQ(pty.read(2), QByteArray("ok"));
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.Connected());

    const termios after = pty.attributes();
    EXPECT_EQ(after.c_cflag, dirty.c_cflag);
    EXPECT_EQ(after.c_iflag, dirty.c_iflag);
    EXPECT_EQ(after.c_oflag, dirty.c_oflag);
    EXPECT_EQ(after.c_lflag, dirty.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), speed_t(B38400));
    EXPECT_EQ(after.c_cc[VMIN], 5);
    EXPECT_EQ(after.c_cc[VTIME], 3);
}

TEST(PortTest, OpenWhenOpenAndCloseWhenClosedTouchNothing) {
    Pty pty;
    TBComPort port;
    port.SetPort(pty.slavePath());

    // Closed: Close must not open the device or touch its lines.
    termios before = pty.attributes();
    before.c_lflag |= ECHO;
    pty.setAttributes(before);
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(pty.attributes().c_lflag, before.c_lflag);

    ASSERT_TRUE(port.Open());
    termios changed = pty.attributes();
    cfsetospeed(&changed, B1200);
    pty.setAttributes(changed);
    EXPECT_TRUE(port.Open());
    EXPECT_TRUE(port.Connected());
    const termios after = pty.attributes();
    EXPECT_EQ(cfgetospeed(&after), speed_t(B1200)) << "the line state was applied again";

    EXPECT_TRUE(port.Close());
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.Connected());
}

TEST(PortTest, PortHoldsAnyNameAndIsFixedWhileOpen) {
    Pty pty;
    TBComPort port;
    port.SetPort(QStringLiteral("no such port at all"));
    EXPECT_EQ(port.Port(), QStringLiteral("no such port at all"));
    EXPECT_EQ(errorOf<EComPort>([&] { port.Open(); }), kMissingPort);

    port.SetPort(pty.slavePath());
    EXPECT_FALSE(port.Connected()) << "setting the name never opens the port";
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(errorOf<EComPort>([&] { port.SetPort(QStringLiteral("COM3")); }), kPortIsOpen);
    EXPECT_EQ(port.Port(), pty.slavePath());
    EXPECT_TRUE(port.Connected());
    port.Close();
    port.SetPort(QStringLiteral("COM3"));
    EXPECT_EQ(port.Port(), QStringLiteral("COM3"));
}

TEST(PortTest, NamesThatAreNoTerminalOpenNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("plain"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("contents");
    }
    const QString names[] = {
        QStringLiteral("/dev/kvelta-no-such-port"),
        QStringLiteral("kvelta-no-such-port"),
        file,
        dir.path(),
        QStringLiteral("/dev/null"), // a character device, but no terminal
        QStringLiteral("null"),
        QStringLiteral("../etc/passwd"), // a bare name does not leave /dev
        QStringLiteral("COM1/../../etc/passwd"),
        QString(),
    };
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        TBComPort port;
        port.SetPort(name);
        EXPECT_EQ(errorOf<EComPort>([&] { port.Open(); }), kMissingPort);
        EXPECT_FALSE(port.Connected());
    }
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("contents"));
}

TEST(PortTest, PortIsHeldExclusively) {
    Pty pty;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Another name for the same device must meet the same lock.
    const QString alias = dir.filePath(QStringLiteral("indicator"));
    ASSERT_TRUE(QFile::link(pty.slavePath(), alias));

    TBComPort first;
    first.SetPort(pty.slavePath());
    ASSERT_TRUE(first.Open());
    for (const QString &name : {pty.slavePath(), alias}) {
        SCOPED_TRACE(name.toStdString());
        TBComPort second;
        second.SetPort(name);
        EXPECT_EQ(errorOf<EComPort>([&] { second.Open(); }), kPortBusy);
        EXPECT_FALSE(second.Connected());
    }

    TBComPort second;
    second.SetPort(alias);
    EXPECT_THROW(second.Open(), EComPort);
    first.Close();
    EXPECT_TRUE(second.Open());
    EXPECT_TRUE(second.Connected());
    EXPECT_EQ(second.WriteStr(QStringLiteral("/")), 1);
    EXPECT_EQ(pty.read(1), QByteArray("/"));
}

TEST(PortTest, DestroyingAnOpenPortGivesItBack) {
    Pty pty;
    const QString lock = tty::lockFilePath(pty.slavePath(), tty::systemLockFolders().ours);
    {
        TBComPort port;
        port.SetPort(pty.slavePath());
        ASSERT_TRUE(port.Open());
        EXPECT_TRUE(QFile::exists(lock)) << lock.toStdString();
    }
    EXPECT_FALSE(QFile::exists(lock)) << "a lock left behind makes the port busy for others";
    EXPECT_FALSE(holdsDevice(pty.slavePath()));
    TBComPort next;
    next.SetPort(pty.slavePath());
    EXPECT_TRUE(next.Open());
    EXPECT_TRUE(next.Close());
    EXPECT_FALSE(QFile::exists(lock));
}

TEST(PortTest, AWriteThatRunsOutOfTimeFailsAndNothingGoesUntilTheDeviceTakesBytes) {
    Pty pty;
    TBComPort port;
    port.SetPort(pty.slavePath());
    ASSERT_TRUE(port.Open());
    int writable = 0;
    QObject::connect(&port, &TBComPort::writable, [&] { ++writable; });

    // Far more than the terminal's queues hold; the master does not read.
    const QString flood(1 << 20, QLatin1Char('7'));
    port.Timeouts().WriteTotalMultiplier = 0;
    port.Timeouts().WriteTotalConstant = 300;
    auto start = Clock::now();
    EXPECT_EQ(errorOf<EComPort>([&] { port.WriteStr(flood); }), kWriteFailed);
    auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, milliseconds(300));
    EXPECT_LT(elapsed, milliseconds(300 + 2000));
    EXPECT_TRUE(port.Connected()) << "a stalled device is still there";
    EXPECT_FALSE(port.readyToWrite());

    // Further writes fail at once instead of waiting out their own limits.
    port.Timeouts() = TComTimeouts();
    start = Clock::now();
    EXPECT_EQ(errorOf<EComPort>([&] { port.WriteStr(QStringLiteral("1")); }), kWriteFailed);
    EXPECT_LT(Clock::now() - start, milliseconds(100));
    QCoreApplication::processEvents();
    EXPECT_EQ(writable, 0);

    // The device reads again: the event loop hears of it and writes go out.
    ASSERT_TRUE(waitFor([&] {
        pty.drain();
        return writable == 1;
    }));
    EXPECT_TRUE(port.readyToWrite());
    pty.drain();
    EXPECT_EQ(port.WriteStr(QStringLiteral("/1")), 2);
    EXPECT_EQ(pty.read(2), QByteArray("/1"));

    // A stalled queue is discarded, so the close does not wait for it to drain, and the device
    // gets no more of it than had reached it already: at most a terminal's read buffer (4 KiB),
    // where the queue held three times that.
    port.Timeouts().WriteTotalMultiplier = 0;
    port.Timeouts().WriteTotalConstant = 300;
    EXPECT_THROW(port.WriteStr(flood), EComPort);
    start = Clock::now();
    EXPECT_TRUE(port.Close());
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
    EXPECT_FALSE(port.readyToWrite());
    EXPECT_LE(pty.drain().size(), 4096);
}

TEST(PortTest, AVanishedDeviceFailsTheWriteAndThePortIsReleasedAtOnce) {
    Pty pty;
    TBComPort port;
    port.SetPort(pty.slavePath());
    ASSERT_TRUE(port.Open());
    int lost = 0;
    QObject::connect(&port, &TBComPort::lost, [&] { ++lost; });
    EXPECT_EQ(port.WriteStr(QString()), 0);
    const QString lock = tty::lockFilePath(pty.slavePath(), tty::systemLockFolders().ours);
    EXPECT_TRUE(QFile::exists(lock));

    pty.closeMaster();
    EXPECT_EQ(errorOf<EComPort>([&] { port.WriteStr(QStringLiteral("/")); }), kWriteFailed);
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(QFile::exists(lock)) << "the lock file would keep other programs out";
    EXPECT_EQ(port.devicePath(), QString());
    EXPECT_EQ(errorOf<EComPort>([&] { port.WriteStr(QStringLiteral("1")); }), kWriteFailed);
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(port.Close());
}

// Users name USB adapters by their /dev/serial/by-id link, 40 to 90 characters long.
TEST(PortTest, ALongByIdLinkIsUsedWhole) {
    Pty pty;
    QTemporaryDir dir(QStringLiteral("/tmp/kvXXXXXX"));
    ASSERT_TRUE(dir.isValid());
    QString link = dir.filePath(QStringLiteral("serial/by-id"));
    ASSERT_TRUE(QDir().mkpath(link));
    link += QStringLiteral("/usb-Prolific_Technology_Inc._USB-Serial_");
    link += QString(70 - link.size(), QLatin1Char('0'));
    ASSERT_EQ(link.size(), 70);
    ASSERT_TRUE(QFile::link(pty.slavePath(), link));

    TBComPort port;
    port.SetPort(link);
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.Port(), link);
    EXPECT_EQ(port.devicePath(), pty.slavePath());
    EXPECT_EQ(port.WriteStr(QStringLiteral("/17")), 3);
    EXPECT_EQ(pty.read(3), QByteArray("/17"));
}

// A terminal that a session runs in (a shell's, the program's own) is never opened, whoever names
// it: its settings stay as they were and the user is told whose it is. First a process table of
// the test's own naming the pty, then a real session that has it as its controlling terminal.
TEST(PortTest, ATerminalASessionRunsInIsRefusedAndLeftAlone) {
    Pty pty;
    termios before = pty.attributes();
    before.c_lflag |= ECHO | ICANON;
    pty.setAttributes(before);
    const std::string session = pty.slavePath().toStdString() + " — терминал, в котором работает ";
    const auto refusal = [&](const tty::DeviceTables &tables) {
        TBComPort port;
        port.setDeviceTables(tables);
        port.SetPort(pty.slavePath());
        const std::string error = errorOf<EComPort>([&] { port.Open(); });
        EXPECT_FALSE(port.Connected());
        EXPECT_EQ(pty.attributes().c_lflag, before.c_lflag);
        return error;
    };

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(pty.slavePath()).constData(), &info), 0);
    const quint32 major = ::major(info.st_rdev), minor = ::minor(info.st_rdev);
    const quint32 ttyNr = (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
    tty::DeviceTables tables = tty::systemDeviceTables();
    tables.processes = dir.path();
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("4242")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("self")));
    QFile stat(dir.filePath(QStringLiteral("4242/stat")));
    ASSERT_TRUE(stat.open(QIODevice::WriteOnly));
    stat.write("4242 (k (v) S) S 1 4240 4240 " + QByteArray::number(ttyNr) + " 4242 0\n");
    stat.close();
    QFile comm(dir.filePath(QStringLiteral("4240/comm")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("4240")));
    ASSERT_TRUE(comm.open(QIODevice::WriteOnly));
    comm.write("bash\n");
    comm.close();
    EXPECT_EQ(refusal(tables), session + "bash (PID 4240), а не порт индикатора");

    // A real session with the pty as its controlling terminal.
    {
        TerminalSession shell(pty.slavePath());
        ASSERT_TRUE(shell.running());
        QFile own(QStringLiteral("/proc/self/comm"));
        ASSERT_TRUE(own.open(QIODevice::ReadOnly));
        EXPECT_EQ(refusal(tty::systemDeviceTables()),
                  session + own.readAll().trimmed().toStdString() + " (PID " +
                      std::to_string(shell.pid()) + "), а не порт индикатора");
    }

    // The session over, the same pty is a port again.
    TBComPort port;
    port.SetPort(pty.slavePath());
    EXPECT_TRUE(port.Open());
}

// A user outside the device's group gets told so, with the remedy, instead of hunting for a
// program that holds the port; a group is named only where joining it would let the user in.
// The test runs the open as an unprivileged user in a child.
TEST(PortTest, APortTheUserMayNotOpenSaysWhoMay) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    Pty pty;
    const QByteArray node = QFile::encodeName(pty.slavePath());
    struct stat info {};
    ASSERT_EQ(::stat(node.constData(), &info), 0);
    const group *owner = ::getgrgid(info.st_gid);
    ASSERT_NE(owner, nullptr);
    const std::string denied = "Нет прав на доступ к порту " + pty.slavePath().toStdString() + ": ";
    const std::string joinGroup =
        denied + "добавьте пользователя в группу " + owner->gr_name + " и войдите в систему заново";
    const std::string noGroup = denied + "устройство не разрешает чтение и запись ни одной группе";
    const struct {
        mode_t mode;
        const std::string &expected;
    } cases[] = {
        {0660, joinGroup},
        {0600, noGroup}, // the group may do nothing
        {0620, noGroup}, // a pseudo-terminal's usual mode: the group may only write
        {0640, noGroup},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(::chmod(node.constData(), c.mode), 0);
        EXPECT_EQ(asNobody([&] {
                      TBComPort port;
                      port.SetPort(pty.slavePath());
                      return errorOf<EComPort>([&] { port.Open(); });
                  }),
                  c.expected);
    }
}

TEST(PortTest, WriteOnAClosedPortFails) {
    TBComPort port;
    EXPECT_EQ(errorOf<EComPort>([&] { port.WriteStr(QStringLiteral("/")); }), kWriteFailed);
    EXPECT_FALSE(port.Connected());
}

// Thousands of open/close cycles must not pile up descriptors, lock files or threads.
TEST(PortTest, OpenAndCloseLeaveNothingBehind) {
    Pty pty;
    TBComPort port;
    port.SetPort(pty.slavePath());
    TBComPort rival;
    rival.SetPort(pty.slavePath());
    // One cycle first, so that whatever the engine sets up once is already there.
    ASSERT_TRUE(port.Open());
    port.Close();

    const int fds = countEntries("/proc/self/fd");
    const int threads = countEntries("/proc/self/task");
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(port.Open());
        ASSERT_EQ(port.WriteStr(QStringLiteral("/")), 1);
        ASSERT_EQ(pty.read(1), QByteArray("/"));
        ASSERT_THROW(rival.Open(), EComPort);
        ASSERT_TRUE(port.Close());
        ASSERT_THROW(port.WriteStr(QStringLiteral("/")), EComPort);
    }
    EXPECT_EQ(countEntries("/proc/self/fd"), fds);
    EXPECT_EQ(countEntries("/proc/self/task"), threads);
}

} // namespace
