/*
 * Checks how port names turn into device paths, which paths count as terminals, and which paths
 * count as a readable port list. The terminal tests share a fixture that takes the device numbers
 * of a real pseudo-terminal and points the resolver at a driver table and a device directory
 * inside a temporary directory. Each of them writes its own driver table before it resolves, so
 * the outcome follows from that text and not from the machine's own tables.
 */
#include "Pty.h"
#include "ttydevice.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// A COM number counts from one and a ttyS number from zero, so com10 gives ttyS9, whatever the
// case of the letters. A leading zero, a trailing letter or a number too large for 32 bits leaves
// the name as it is, under /dev. The explicit length 8 keeps the embedded NUL and the two
// characters after it in the string.
TEST(PortDevicePath, MapsNamesToDevices) {
    const struct {
        QString port;
        // Empty when the name must be refused, as for any row here with a ".." part.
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
        {QStringLiteral("../etc/passwd"), QString()},
        {QStringLiteral(".."), QString()},
        {QStringLiteral("COM1/../../etc/x"), QString()},
        {QStringLiteral("pts/../../etc/x"), QString()},
        {QString::fromUtf16(u"ttyS0\0/x", 8), QString()},
        {QString(), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ttydevice::portDevicePath(c.port), c.path) << c.port.toStdString();
}

// Fixtures for the system's driver table and device directory, around a real pseudo-terminal.
class ResolveTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        struct stat info {};
        // A failed assertion in SetUp keeps the test body from running, so the tests can rely on
        // these numbers.
        ASSERT_EQ(::stat(QFile::encodeName(m_pty.slavePath()).constData(), &info), 0);
        // st_rdev is the device the node stands for; st_dev would be the file system that holds
        // the node.
        m_major = ::major(info.st_rdev);
        m_minor = ::minor(info.st_rdev);
        // Only names so far: the driver table does not exist until a test writes it.
        m_tables = {m_dir.filePath(QStringLiteral("drivers")),
                    m_dir.filePath(QStringLiteral("char"))};
        ASSERT_TRUE(QDir().mkpath(m_tables.charDevices));
    }
    // Replaces earlier content, and the text is flushed when the QFile goes out of scope, before
    // the caller resolves anything.
    void writeFile(const QString &path, const QByteArray &text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // minors is a single number or a range such as "3-4", put in the column after the major
    // number.
    QByteArray driverLine(quint32 major, const QByteArray &minors) {
        return "pty_slave            /dev/pts      " + QByteArray::number(major) + " " + minors +
               " pty:slave\n";
    }

    Pty m_pty;
    QTemporaryDir m_dir;
    quint32 m_major = 0, m_minor = 0;
    ttydevice::DeviceTables m_tables;
};

TEST_F(ResolveTerminal, TakesADeviceTheDriverTableKnows) {
    // The device sits at the lower end of the range, after a line for another driver that must be
    // passed over.
    writeFile(m_tables.ttyDrivers,
              "/dev/tty             /dev/tty        5       0 system:/dev/tty\n" +
                  driverLine(m_major,
                             QByteArray::number(m_minor) + "-" + QByteArray::number(m_minor + 1)));
    const QString alias = m_dir.filePath(QStringLiteral("alias"));
    // The symbolic link lets the loop reach the same device under a second name.
    ASSERT_TRUE(QFile::link(m_pty.slavePath(), alias));

    for (const QString &name : {m_pty.slavePath(), alias}) {
        const auto device = ttydevice::resolveTerminal(name, m_tables);
        EXPECT_EQ(device.resolution, ttydevice::Resolution::Terminal);
        EXPECT_EQ(device.path, m_pty.slavePath()) << "one name per device, whatever the alias";
        EXPECT_EQ(device.id, quint64(makedev(m_major, m_minor)));
    }
}

// With minor 5, the table holds 5 under the next major and 6-14 under the right one, so a match on
// major or minor alone is not enough.
TEST_F(ResolveTerminal, RefusesWhatIsNoTerminal) {
    // Drivers around the device, but none covering it; a malformed line covers nothing.
    writeFile(m_tables.ttyDrivers, driverLine(m_major + 1, QByteArray::number(m_minor)) +
                                       driverLine(m_major, QByteArray::number(m_minor + 1) + "-" +
                                                               QByteArray::number(m_minor + 9)) +
                                       "pty_slave /dev/pts " + QByteArray::number(m_major) +
                                       " x-y pty:slave\n" + "short " + QByteArray::number(m_major) +
                                       "\n");
    EXPECT_EQ(ttydevice::resolveTerminal(m_pty.slavePath(), m_tables).resolution,
              ttydevice::Resolution::Missing);

    // Without the driver table nothing counts as a terminal.
    QFile::remove(m_tables.ttyDrivers);
    EXPECT_EQ(ttydevice::resolveTerminal(m_pty.slavePath(), m_tables).resolution,
              ttydevice::Resolution::Missing);
}

// The driver table covers the device throughout, so the type file alone decides: 0 refuses it, 4
// accepts it. The pseudo-terminal stands in for the serial port.
TEST_F(ResolveTerminal, RefusesAUartSlotWithoutHardware) {
    writeFile(m_tables.ttyDrivers, driverLine(m_major, QByteArray::number(m_minor)));
    // For major 136 and minor 3 this is char/136:3/type.
    const QString type =
        QStringLiteral("%1/%2:%3/type").arg(m_tables.charDevices).arg(m_major).arg(m_minor);
    writeFile(type, "0\n");
    EXPECT_EQ(ttydevice::resolveTerminal(m_pty.slavePath(), m_tables).resolution,
              ttydevice::Resolution::Missing);
    QFile::remove(type);
    writeFile(type, "4\n"); // a 16550A
    EXPECT_EQ(ttydevice::resolveTerminal(m_pty.slavePath(), m_tables).resolution,
              ttydevice::Resolution::Terminal);
}

TEST(PortListReadable, OnlyAReadableDirectoryHoldsAList) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("file"));
    QFile f(file);
    // Opening for writing creates the file, so the refusal below is for not being a directory, not
    // for being absent.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_TRUE(ttydevice::portListReadable(dir.path()));
    EXPECT_FALSE(ttydevice::portListReadable(file));
    EXPECT_FALSE(ttydevice::portListReadable(dir.filePath(QStringLiteral("none"))));
}

} // namespace
