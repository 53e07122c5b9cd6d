// SPDX-License-Identifier: MIT
#include "BCPort.h"
#include "ErrorOf.h"
#include "OtherProgram.h"
#include "Pty.h"
#include "linux/TtyDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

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
    EXPECT_EQ(comPortHeadline([&] { port.Open(); }), kMissingPort);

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

// Nothing but a terminal is ever opened, and the user is told what stands at the name instead:
// nothing at all, or a file, a folder, a device that is no terminal. Nothing is written to any.
TEST(PortTest, NamesThatAreNoTerminalOpenNothingAndSayWhatTheyAre) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("plain"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("contents");
    }
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const std::string missing = "Попытка открыть несуществующий COM-порт. Порта ";
    const std::string plugIn = " сейчас нет. Подключите устройство или выберите другой порт";
    const std::string notAPort = " — не последовательный порт: это ";
    const std::string choose = ". Выберите порт индикатора на панели настроек";
    const struct {
        QString name;
        std::string text;
    } cases[] = {
        {QStringLiteral("/dev/kvelta-no-such-port"), missing + "/dev/kvelta-no-such-port" + plugIn},
        {QStringLiteral("kvelta-no-such-port"), missing + "kvelta-no-such-port" + plugIn},
        {file, file.toStdString() + notAPort + "обычный файл" + choose},
        {dir.path(), dir.path().toStdString() + notAPort + "каталог" + choose},
        {fifo, fifo.toStdString() + notAPort + "именованный канал (FIFO)" + choose},
        {QStringLiteral("/dev/null"),
         "/dev/null" + notAPort + "символьное устройство, но не терминал" + choose},
        {QStringLiteral("null"),
         "null (/dev/null)" + notAPort + "символьное устройство, но не терминал" + choose},
        // A bare name does not leave /dev.
        {QStringLiteral("../etc/passwd"),
         "../etc/passwd" + notAPort + "имя, которое не ведёт к устройству" + choose},
        {QStringLiteral("COM1/../../etc/passwd"),
         "COM1/../../etc/passwd" + notAPort + "имя, которое не ведёт к устройству" + choose},
        {QString(), "Попытка открыть несуществующий COM-порт. Имя порта не задано: введите его "
                    "на панели настроек"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        TBComPort port;
        port.SetPort(c.name);
        EXPECT_EQ(errorOf<EComPort>([&] { port.Open(); }), c.text);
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
        EXPECT_EQ(comPortHeadline([&] { second.Open(); }), kPortBusy);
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
    const std::string stalled = kWriteFailed + ". Устройство на порту " +
                                pty.slavePath().toStdString() +
                                " не принимает данные. Kvelta продолжит передачу, как только оно "
                                "их примет";
    auto start = Clock::now();
    EXPECT_EQ(errorOf<EComPort>([&] { port.WriteStr(flood); }), stalled);
    auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, milliseconds(300));
    EXPECT_LT(elapsed, milliseconds(300 + 2000));
    EXPECT_TRUE(port.Connected()) << "a stalled device is still there";
    EXPECT_FALSE(port.readyToWrite());

    // Further writes fail at once instead of waiting out their own limits.
    port.Timeouts() = TComTimeouts();
    start = Clock::now();
    EXPECT_EQ(errorOf<EComPort>([&] { port.WriteStr(QStringLiteral("1")); }), stalled);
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
    EXPECT_EQ(errorOf<EComPort>([&] { port.WriteStr(QStringLiteral("/")); }),
              kWriteFailed + ". Порт " + pty.slavePath().toStdString() +
                  " отключён или не отвечает");
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(QFile::exists(lock)) << "the lock file would keep other programs out";
    EXPECT_EQ(port.devicePath(), QString());
    EXPECT_EQ(errorOf<EComPort>([&] { port.WriteStr(QStringLiteral("1")); }), kWriteFailed);
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(port.Close());
}

// An adapter pulled out while the port is open, before any write found it gone: its modem lines
// can no longer be dropped, yet the close succeeds and gives everything back, so the settings
// panel opens.
TEST(PortTest, APortWhoseDeviceHasGoneClosesAndIsGivenBack) {
    Pty pty;
    TBComPort port;
    port.SetPort(pty.slavePath());
    ASSERT_TRUE(port.Open());
    const QString lock = tty::lockFilePath(pty.slavePath(), tty::systemLockFolders().ours);
    ASSERT_TRUE(QFile::exists(lock));

    pty.closeMaster();
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.Connected());
    EXPECT_FALSE(QFile::exists(lock));
    EXPECT_EQ(port.devicePath(), QString());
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
    const std::string session = pty.slavePath().toStdString() +
                                " — не последовательный порт: это терминал, в котором работает ";
    const std::string choose = ". Выберите порт индикатора на панели настроек";
    const auto refusal = [&](const tty::DeviceTables &tables) {
        TBComPort port(std::make_unique<tty::TtyDevice>(tty::System{tables}));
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
    EXPECT_EQ(refusal(tables), session + "bash (PID 4240)" + choose);

    // A real session with the pty as its controlling terminal.
    {
        TerminalSession shell(pty.slavePath());
        ASSERT_TRUE(shell.running());
        QFile own(QStringLiteral("/proc/self/comm"));
        ASSERT_TRUE(own.open(QIODevice::ReadOnly));
        EXPECT_EQ(refusal(tty::systemDeviceTables()),
                  session + own.readAll().trimmed().toStdString() + " (PID " +
                      std::to_string(shell.pid()) + ")" + choose);
    }

    // The session over, the same pty is a port again.
    TBComPort port;
    port.SetPort(pty.slavePath());
    EXPECT_TRUE(port.Open());
}

// A user outside the device's group gets told so, with the command that lets him in, instead of
// hunting for a program that holds the port; a group is named only where joining it would let the
// user in, and a user the group database lists already but whose session began before is told
// to log in again. The opens run in children as other users.
TEST(PortTest, APortTheUserMayNotOpenSaysWhoMay) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    Pty pty;
    const QByteArray node = QFile::encodeName(pty.slavePath());
    const group *dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    const gid_t dialoutId = dialout->gr_gid;
    ASSERT_EQ(::chown(node.constData(), 0, dialoutId), 0);
    TestUser outside("kvelta-out-" + std::to_string(::getpid()));
    TestUser listed("kvelta-in-" + std::to_string(::getpid()), "dialout");
    ASSERT_TRUE(outside.made() && listed.made()) << "useradd failed";
    const auto openAs = [&](const Account &account) {
        return inChild(
            [&] {
                TBComPort port;
                port.SetPort(pty.slavePath());
                return errorOf<EComPort>([&] { port.Open(); });
            },
            account);
    };
    const std::string denied = "Нет прав на доступ к порту " + pty.slavePath().toStdString() + ". ";
    const std::string noGroup = denied + "Устройство не разрешает чтение и запись ни одной группе: "
                                         "дайте его группе dialout правилом udev "
                                         "(GROUP=\"dialout\", MODE=\"0660\") и подключите снова";
    Account inSession = listed.account();
    inSession.groups.push_back(dialoutId);
    const struct {
        const char *name;
        mode_t mode;
        Account account;
        std::string expected;
    } cases[] = {
        {"outside the group", 0660, outside.account(),
         denied + "Добавьте пользователя в группу dialout: sudo usermod -aG dialout " +
             outside.name() + ", затем выйдите из системы и войдите снова"},
        {"listed, not yet in the session", 0660, listed.account(),
         denied + "Пользователь " + listed.name() +
             " уже в группе dialout, но этот сеанс начат раньше: выйдите из системы и войдите "
             "снова"},
        {"in the session", 0660, inSession, ""},
        {"no group may read and write", 0600, outside.account(), noGroup},
        // A pseudo-terminal's usual mode: the group may only write.
        {"the group may only write", 0620, inSession, noGroup},
        {"the group may only read", 0640, outside.account(), noGroup},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(node.constData(), c.mode), 0);
        EXPECT_EQ(openAs(c.account), c.expected);
    }
}

TEST(PortTest, WriteOnAClosedPortFails) {
    TBComPort port;
    EXPECT_EQ(comPortHeadline([&] { port.WriteStr(QStringLiteral("/")); }), kWriteFailed);
    EXPECT_FALSE(port.Connected());
}

// However the program ends (here: exit() with every port still open, as when the display's
// connection breaks), each port it holds is given back: its lock file removed and its line as it
// was found. A process may hold more ports than anyone planned for: ten here.
TEST(PortTest, EveryHeldPortIsGivenBackOnTheWayOut) {
    constexpr int kPorts = 10;
    std::vector<std::unique_ptr<Pty>> ptys;
    for (int i = 0; i < kPorts; ++i)
        ptys.push_back(std::make_unique<Pty>());
    std::vector<termios> found;
    for (const auto &pty : ptys) {
        termios tio = pty->attributes();
        cfsetospeed(&tio, B1200);
        pty->setAttributes(tio);
        found.push_back(pty->attributes());
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (const auto &pty : ptys) {
            auto *port = new TBComPort; // left open, as the way out finds it
            port->SetPort(pty->slavePath());
            if (!port->Open())
                ::_exit(2);
        }
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int i = 0; i < kPorts; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(
            QFile::exists(tty::lockFilePath(ptys[i]->slavePath(), tty::systemLockFolders().ours)));
        const termios now = ptys[i]->attributes();
        EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&found[i])) << "the line as it was found";
    }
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
