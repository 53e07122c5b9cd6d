#include "BCPort.h"
#include "Pty.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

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
TEST(PortTest, OpenGivesTheLineStateFromNothing) {
    Pty pty;
    // Leave the terminal in a state Open must not build on.
    termios dirty = pty.attributes();
    dirty.c_cflag |= CSTOPB | CRTSCTS;
    dirty.c_cflag &= ~CLOCAL;
    dirty.c_iflag |= IXON | IXOFF | IXANY | ICRNL;
    dirty.c_oflag |= OPOST | ONLCR;
    dirty.c_lflag |= ICANON | ECHO | ISIG;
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
    EXPECT_EQ(tio.c_iflag, 0u) << "no XON/XOFF, no input translation, no parity check";
    EXPECT_EQ(tio.c_oflag, 0u);
    EXPECT_EQ(tio.c_lflag, 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);

    // Bytes from the device change nothing: they wait unread while the port writes.
    ASSERT_EQ(::write(pty.master(), "\x2F\x31\x35noise", 8), 8);
    EXPECT_EQ(port.WriteStr(QStringLiteral("ok")), 2);
    EXPECT_EQ(pty.read(2), QByteArray("ok"));
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.Connected());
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
    EXPECT_EQ(comPortError([&] { port.Open(); }), kMissingPort);

    port.SetPort(pty.slavePath());
    EXPECT_FALSE(port.Connected()) << "setting the name never opens the port";
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(comPortError([&] { port.SetPort(QStringLiteral("COM3")); }), kPortIsOpen);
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
        EXPECT_EQ(comPortError([&] { port.Open(); }), kMissingPort);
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
        EXPECT_EQ(comPortError([&] { second.Open(); }), kPortBusy);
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
    {
        TBComPort port;
        port.SetPort(pty.slavePath());
        ASSERT_TRUE(port.Open());
    }
    TBComPort next;
    next.SetPort(pty.slavePath());
    EXPECT_TRUE(next.Open());
}

TEST(PortTest, WriteReturnsAtItsTimeLimitWhenTheDeviceStopsReading) {
    Pty pty;
    TBComPort port;
    port.SetPort(pty.slavePath());
    ASSERT_TRUE(port.Open());

    // Far more than the terminal's queues hold; the master never reads.
    const QString flood(1 << 20, QLatin1Char('7'));
    port.Timeouts().WriteTotalMultiplier = 0;
    port.Timeouts().WriteTotalConstant = 300;
    auto start = Clock::now();
    const int taken = port.WriteStr(flood);
    auto elapsed = Clock::now() - start;
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, flood.size());
    EXPECT_GE(elapsed, milliseconds(300));
    EXPECT_LT(elapsed, milliseconds(300 + 2000));

    // The default limit for one byte: 100 ms + 1000 ms.
    port.Timeouts() = TComTimeouts();
    start = Clock::now();
    EXPECT_EQ(port.WriteStr(QStringLiteral("1")), 0);
    elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, milliseconds(1100));
    EXPECT_LT(elapsed, milliseconds(1100 + 2000));
    EXPECT_TRUE(port.Connected()) << "a write that runs out of time is no failure";

    // The stalled queue is discarded, so the close does not wait for it to drain.
    start = Clock::now();
    EXPECT_TRUE(port.Close());
    EXPECT_LT(Clock::now() - start, milliseconds(2000));
}

TEST(PortTest, VanishedDeviceFailsTheWriteButLetsThePortClose) {
    Pty pty;
    TBComPort port;
    port.SetPort(pty.slavePath());
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(port.WriteStr(QString()), 0);

    pty.closeMaster();
    EXPECT_EQ(comPortError([&] { port.WriteStr(QStringLiteral("/")); }), kWriteFailed);
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(comPortError([&] { port.WriteStr(QStringLiteral("1")); }), kWriteFailed);
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.Connected());
}

TEST(PortTest, WriteOnAClosedPortFails) {
    TBComPort port;
    EXPECT_EQ(comPortError([&] { port.WriteStr(QStringLiteral("/")); }), kWriteFailed);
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
