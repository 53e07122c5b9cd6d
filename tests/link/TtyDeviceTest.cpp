// SPDX-License-Identifier: MIT
#include "linux/TtyDevice.h"
#include "Pty.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// An empty result means the name is refused. Qt's == takes a null QString and an empty one as
// equal, so these rows do not tell the two apart.
TEST(PortDevicePath, MapsNamesToDevices) {
    // 18 characters of folder and 70 of name make 88, a realistic length for a by-id link.
    const QString longPath = QStringLiteral("/dev/serial/by-id/") + QString(70, QLatin1Char('x'));
    // The slash and PATH_MAX - 2 letters make PATH_MAX - 1 characters, which leaves exactly one
    // place for the NUL. With Linux's 4096 that is 4095; the row that adds one more 'p' has no
    // place left and expects a refusal.
    const QString longestPath = QLatin1Char('/') + QString(PATH_MAX - 2, QLatin1Char('p'));
    // The row built with fromUtf16 passes its length, 8, so that the NUL and the "/x" after it
    // stay in the string. Without the length it would end at the NUL and be a plain "ttyS0".
    const struct {
        QString port;
        QString path;
    } cases[] = {
        {QStringLiteral("COM1"), QStringLiteral("/dev/ttyS0")},
        {QStringLiteral("COM2"), QStringLiteral("/dev/ttyS1")},
        {QStringLiteral("com10"), QStringLiteral("/dev/ttyS9")},
        {QStringLiteral("COM0"), QStringLiteral("/dev/COM0")}, // no 0th port
        {QStringLiteral("COM02"), QStringLiteral("/dev/COM02")},
        {QStringLiteral("COM"), QStringLiteral("/dev/COM")},
        {QStringLiteral("COM1x"), QStringLiteral("/dev/COM1x")},
        {QStringLiteral("COM99999999999"), QStringLiteral("/dev/COM99999999999")},
        {QStringLiteral("ttyUSB0"), QStringLiteral("/dev/ttyUSB0")},
        {QStringLiteral("pts/3"), QStringLiteral("/dev/pts/3")},
        {QStringLiteral("/dev/serial/by-id/usb-x"), QStringLiteral("/dev/serial/by-id/usb-x")},
        // Absolute paths are whole up to the system's limit (its NUL included).
        {longPath, longPath},
        {longestPath, longestPath},
        {longestPath + QLatin1Char('p'), QString()},
        {QStringLiteral("../etc/passwd"), QString()},
        {QStringLiteral(".."), QString()},
        {QStringLiteral("COM1/../../etc/x"), QString()},
        {QStringLiteral("pts/../../etc/x"), QString()},
        {QString::fromUtf16(u"ttyS0\0/x", 8), QString()},
        {QString(), QString()},
    };
    // The name is cut to 60 characters in the message, or a failure of the PATH_MAX rows would
    // print thousands of letters.
    for (const auto &c : cases)
        EXPECT_EQ(tty::portDevicePath(c.port), c.path) << c.port.left(60).toStdString();
}

// Fixtures for the system's driver table, device directory and console list,
// around a real pseudo-terminal.
class ResolveTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        struct stat info {};
        // st_rdev is the number of the device the node stands for; st_dev would be that of the
        // file system holding the node.
        ASSERT_EQ(::stat(QFile::encodeName(m_pty.slavePath()).constData(), &info), 0);
        m_major = ::major(info.st_rdev);
        m_minor = ::minor(info.st_rdev);
        // No driver table is written here, so a test that expects a Terminal has to write one
        // first, by coverThePty() or with lines of its own.
        m_tables = {m_dir.filePath(QStringLiteral("drivers")),
                    m_dir.filePath(QStringLiteral("char")),
                    m_dir.filePath(QStringLiteral("console-active")),
                    m_dir.filePath(QStringLiteral("proc")),
                    {}};
        ASSERT_TRUE(QDir().mkpath(m_tables.charDevices));
        // Names a terminal other than the pty, so the console rule refuses nothing until a test
        // rewrites the list.
        writeFile(m_tables.consoleActive, "tty0\n");
    }
    // Makes the parent folder as well, which the "major:minor" folder of a type file needs.
    // Truncating lets a test replace a table halfway through, and the file is closed on return, so
    // the next resolveTerminal() reads the whole text. A failed ASSERT leaves only this helper,
    // not the test that called it.
    void writeFile(const QString &path, const QByteArray &text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    // The minors are text because the table has two forms: a single number such as "3" or a range
    // such as "0-9".
    QByteArray driverLine(quint32 major, const QByteArray &minors) {
        return "pty_slave            /dev/pts      " + QByteArray::number(major) + " " + minors +
               " pty:slave\n";
    }
    // 1048575 is 2^20 - 1, the highest minor number Linux has, so the line covers the pty whatever
    // its minor.
    void coverThePty() { writeFile(m_tables.ttyDrivers, driverLine(m_major, "0-1048575")); }
    tty::Resolution resolution(const QString &name) {
        return tty::resolveTerminal(name, m_tables).resolution;
    }
    // The pty's name below /dev, as the kernel lists it.
    QByteArray ptyName() const { return QFile::encodeName(m_pty.slavePath()).mid(5); }

    Pty m_pty;
    QTemporaryDir m_dir;
    quint32 m_major = 0, m_minor = 0;
    tty::DeviceTables m_tables;
};

TEST_F(ResolveTerminal, TakesADeviceTheDriverTableKnows) {
    // The pty's driver comes second, so the search must go on past a line that does not match.
    writeFile(m_tables.ttyDrivers,
              "/dev/tty             /dev/tty        5       0 system:/dev/tty\n" +
                  driverLine(m_major,
                             QByteArray::number(m_minor) + "-" + QByteArray::number(m_minor + 1)));
    const QString alias = m_dir.filePath(QStringLiteral("alias"));
    ASSERT_TRUE(QFile::link(m_pty.slavePath(), alias));

    for (const QString &name : {m_pty.slavePath(), alias}) {
        const auto device = tty::resolveTerminal(name, m_tables);
        EXPECT_EQ(device.resolution, tty::Resolution::Terminal);
        EXPECT_EQ(device.path, m_pty.slavePath()) << "one name per device, whatever the alias";
        // For a pty 136:3 the id is 136 * 256 + 3 = 34819, the same number stat() gives for the
        // node.
        EXPECT_EQ(device.id, quint64(makedev(m_major, m_minor)));
    }
}

// Users name USB adapters by their /dev/serial/by-id link, 40 to 90 characters long.
TEST_F(ResolveTerminal, TakesALongByIdLinkWhole) {
    coverThePty();
    const QString byId = m_dir.filePath(QStringLiteral("serial/by-id"));
    ASSERT_TRUE(QDir().mkpath(byId));
    QString link = byId + QStringLiteral("/usb-FTDI_FT232R_USB_UART_");
    // The fixed parts take 39 characters, so the temporary folder's own path may have up to 31.
    // With a longer one there is nothing to pad and the length check below stops the test.
    link += QString(70 - link.size(), QLatin1Char('A'));
    ASSERT_EQ(link.size(), 70);
    ASSERT_TRUE(QFile::link(m_pty.slavePath(), link));
    const auto device = tty::resolveTerminal(link, m_tables);
    EXPECT_EQ(device.resolution, tty::Resolution::Terminal);
    EXPECT_EQ(device.path, m_pty.slavePath());
    // Cut to 23 characters, the same name would not lead to the port.
    EXPECT_NE(resolution(link.left(23)), tty::Resolution::Terminal);
}

// For a pty 136:3 the lines offer 137 with minor 3, 136 with minors 4 to 12, 136 with the
// unreadable range "x-y", and a line that ends after the major number. Each comes close in one
// respect, so a match on the major or the minor alone would show here.
TEST_F(ResolveTerminal, RefusesWhatIsNoTerminal) {
    // Drivers around the device, but none covering it; a malformed line covers nothing.
    writeFile(m_tables.ttyDrivers, driverLine(m_major + 1, QByteArray::number(m_minor)) +
                                       driverLine(m_major, QByteArray::number(m_minor + 1) + "-" +
                                                               QByteArray::number(m_minor + 9)) +
                                       "pty_slave /dev/pts " + QByteArray::number(m_major) +
                                       " x-y pty:slave\n" + "short " + QByteArray::number(m_major) +
                                       "\n");
    EXPECT_EQ(resolution(m_pty.slavePath()), tty::Resolution::NotAPort);
    // The reason matters too: NotATerminal, as opposed to the SystemTerminal that consoles get.
    EXPECT_EQ(tty::resolveTerminal(m_pty.slavePath(), m_tables).what, tty::NotAPort::NotATerminal);

    // Without the driver table nothing counts as a terminal.
    QFile::remove(m_tables.ttyDrivers);
    EXPECT_EQ(resolution(m_pty.slavePath()), tty::Resolution::NotAPort);
}

// The type file is looked up by device number, for example "char/136:3/type". Type 0 reads as
// Missing, not as NotAPort. The other tests write no such file and still get Terminal, so its
// absence refuses nothing.
TEST_F(ResolveTerminal, RefusesAUartSlotWithoutHardware) {
    writeFile(m_tables.ttyDrivers, driverLine(m_major, QByteArray::number(m_minor)));
    const QString type =
        QStringLiteral("%1/%2:%3/type").arg(m_tables.charDevices).arg(m_major).arg(m_minor);
    writeFile(type, "0\n");
    EXPECT_EQ(resolution(m_pty.slavePath()), tty::Resolution::Missing);
    writeFile(type, "4\n"); // a 16550A
    EXPECT_EQ(resolution(m_pty.slavePath()), tty::Resolution::Terminal);
}

// The kernel's console is often ttyS0 on servers and virtual machines: the port a first run's
// "COM1" names. Here the pty stands in for it.
TEST_F(ResolveTerminal, RefusesTheKernelsActiveConsole) {
    // With the driver table covering the pty, only the console list can be the cause of a refusal.
    coverThePty();
    // The pty alone, after another console, and with '!' for the slash ("pts!3"), as sysfs writes
    // device names that contain one.
    const QByteArray listed[] = {ptyName(), "tty0 " + ptyName(), ptyName().replace('/', '!')};
    for (const QByteArray &active : listed) {
        SCOPED_TRACE(active.toStdString());
        writeFile(m_tables.consoleActive, active + "\n");
        EXPECT_EQ(tty::resolveTerminal(m_pty.slavePath(), m_tables).what,
                  tty::NotAPort::SystemTerminal);
    }
    // The same device under a list that lacks it: the refusals above came from the list and
    // nothing else.
    writeFile(m_tables.consoleActive, "tty0 ttyS0\n");
    EXPECT_EQ(resolution(m_pty.slavePath()), tty::Resolution::Terminal);
}

struct SystemTerminal {
    const char *name;
    quint32 major;
    quint32 minor;
};

// GoogleTest finds this by argument type and prints the node's name and numbers instead of the
// struct's raw bytes.
void PrintTo(const SystemTerminal &terminal, std::ostream *out) {
    *out << terminal.name << " (" << terminal.major << ":" << terminal.minor << ")";
}

// Device nodes of the terminals that are never a port, made in a folder of the test's own.
// The driver table is the system's, which knows them all.
class SystemTerminals : public ::testing::TestWithParam<SystemTerminal> {};

TEST_P(SystemTerminals, AreNoPorts) {
    const SystemTerminal &terminal = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray node = QFile::encodeName(dir.filePath(QLatin1String(terminal.name)));
    // Making device nodes takes a privilege that ordinary users and many containers lack, so a
    // failure here skips the case.
    if (::mknod(node.constData(), S_IFCHR | 0600, makedev(terminal.major, terminal.minor)) != 0)
        GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
    tty::DeviceTables tables = tty::systemDeviceTables();
    // Points at a file that does not exist, so the refusal cannot come from the list of active
    // consoles. The node lies outside /dev, so its path does not give it away either.
    tables.consoleActive = dir.filePath(QStringLiteral("none"));
    EXPECT_EQ(tty::resolveTerminal(QFile::decodeName(node), tables).what,
              tty::NotAPort::SystemTerminal);
}

// 4:0 and 4:63 are the two ends of the virtual consoles' range; 4:64 is already ttyS0, a real
// port. The last argument makes the node's name part of the test's name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Nodes, SystemTerminals,
    ::testing::Values(SystemTerminal{"tty", 5, 0}, SystemTerminal{"console", 5, 1},
                      SystemTerminal{"ptmx", 5, 2}, SystemTerminal{"tty0", 4, 0},
                      SystemTerminal{"tty1", 4, 1}, SystemTerminal{"tty63", 4, 63}),
    [](const auto &info) { return std::string(info.param.name); });

// The system's own nodes, by the names a user would type, wherever they exist.
TEST(SystemTerminalNames, AreNoPorts) {
    // Most nodes appear both with and without "/dev/", since a user may type either.
    for (const char *name : {"/dev/tty", "tty", "/dev/console", "console", "/dev/ptmx", "ptmx",
                             "/dev/pts/ptmx", "pts/ptmx", "tty0", "/dev/tty1", "tty63"}) {
        SCOPED_TRACE(name);
        const tty::ResolvedDevice device =
            tty::resolveTerminal(QLatin1String(name), tty::systemDeviceTables());
        // A node the machine lacks (a container has no virtual consoles) is simply missing.
        if (device.resolution != tty::Resolution::Missing) {
            EXPECT_EQ(device.what, tty::NotAPort::SystemTerminal);
        }
        EXPECT_NE(device.resolution, tty::Resolution::Terminal);
    }
}

// The counterpart of the refusals above: with the same system tables, an ordinary pty slave must
// still pass, or the rule would be too wide.
TEST(SystemTerminalNames, AnotherPseudoTerminalStaysAllowed) {
    Pty pty;
    EXPECT_EQ(tty::resolveTerminal(pty.slavePath(), tty::systemDeviceTables()).resolution,
              tty::Resolution::Terminal);
}

TEST(LockFilePath, FollowsTheLockConvention) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString locks = dir.filePath(QStringLiteral("lock"));
    ASSERT_TRUE(QDir().mkpath(locks));
    const QString notADirectory = dir.filePath(QStringLiteral("file"));
    // Opening creates the file, and the temporary QFile closes it at the end of the statement.
    QFile(notADirectory).open(QIODevice::WriteOnly);
    // The order is the test: a missing path and a plain file must both be passed over before the
    // one usable directory is taken.
    const QStringList directories{dir.filePath(QStringLiteral("missing")), notADirectory, locks};

    // "/dev/" is dropped and each slash left becomes '_', so "/dev/pts/3" gives "pts_3". A path
    // outside /dev keeps its leading slash as '_': "/tmp/ind" gives "_tmp_ind".
    const struct {
        const char *device;
        const char *file;
    } cases[] = {
        {"/dev/ttyUSB0", "LCK..ttyUSB0"},
        {"/dev/pts/3", "LCK..pts_3"},
        {"/dev/serial/by-id/usb-x", "LCK..serial_by-id_usb-x"},
        {"/tmp/ind", "LCK.._tmp_ind"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tty::lockFilePath(QLatin1String(c.device), directories),
                  locks + QLatin1Char('/') + QLatin1String(c.file));
    // With no usable directory in the list, the path is empty.
    EXPECT_EQ(tty::lockFilePath(QStringLiteral("/dev/ttyS0"), {notADirectory}), QString());
}

TEST(PortListReadable, OnlyAReadableDirectoryHoldsAList) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("file"));
    QFile f(file);
    // Opening for writing puts the file on disk, so the check on it below meets something that
    // exists but is no directory, unlike "none".
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_TRUE(tty::portListReadable(dir.path()));
    EXPECT_FALSE(tty::portListReadable(file));
    EXPECT_FALSE(tty::portListReadable(dir.filePath(QStringLiteral("none"))));
}

} // namespace
