// SPDX-License-Identifier: MIT
// Settings writes that the system refuses while the window runs: a full disk, a read-only file
// system, a file nobody may replace. The old file survives whole, the box names its path, and
// once the fault is gone the same write goes through.

#include "BCPort.h"
#include "IniFiles.h"
#include "Main.h"
#include "ProcessorSampler.h"
#include "Pty.h"
#include "ScratchMount.h"
#include "SoakSupport.h"
#include "WindowFixture.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

bool setImmutable(const QString &path, bool on) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

// Fills the file system until it takes no more.
bool fillUp(const QString &path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const QByteArray chunk(4096, 'f');
    while (::write(fd, chunk.constData(), size_t(chunk.size())) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    // The last pages a write could still fill.
    const int tail = ::open(QFile::encodeName(path + QStringLiteral(".tail")).constData(),
                            O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (tail >= 0) {
        while (::write(tail, "f", 1) > 0) {
        }
        ::close(tail);
    }
    return full;
}

struct Fault {
    const char *name;
    const char *reason; // what the log adds to the box: the system's reason
    // Puts the fault in place; false with errno set when the system cannot.
    std::function<bool(const SmallFileSystem &, const QString &file)> apply;
    std::function<bool(const SmallFileSystem &, const QString &file)> lift;
};

using SettingsFaultTest = SamplingWindowTest;

} // namespace

TEST_F(SettingsFaultTest, ARefusedWriteKeepsTheOldFileWholeAndNamesItsPath) {
    if (const std::string why = enterOwnMountNamespace(); !why.empty())
        GTEST_SKIP() << "mounting a test file system is not permitted here (" << why << ")";

    const Fault faults[] = {
        {"full disk", "на диске нет места",
         [](const SmallFileSystem &fs, const QString &) {
             return fillUp(fs.path() + QStringLiteral("/filler"));
         },
         [](const SmallFileSystem &fs, const QString &) {
             return QFile::remove(fs.path() + QStringLiteral("/filler")) &&
                    QFile::remove(fs.path() + QStringLiteral("/filler.tail"));
         }},
        {"read-only file system", "файловая система только для чтения",
         [](const SmallFileSystem &fs, const QString &) { return fs.remount(MS_RDONLY); },
         [](const SmallFileSystem &fs, const QString &) { return fs.remount(0); }},
        {"immutable file", "нет прав на запись",
         [](const SmallFileSystem &, const QString &file) { return setImmutable(file, true); },
         [](const SmallFileSystem &, const QString &file) { return setImmutable(file, false); }},
    };
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.name);
        m_form.reset();
        closeBoxes();
        SmallFileSystem fs("size=256k,mode=0755");
        ASSERT_TRUE(fs.error().empty()) << fs.error();
        SetSettingsDirectoryForTests(fs.path());
        const QString file = SettingsFilePath();
        Pty pty;
        // CRLF line ends and a comment: "whole" means every byte of it.
        const QByteArray old =
            "; indicator on the desk\r\n[settings]\r\nport=" + pty.slavePath().toUtf8() +
            "\r\nshowmem=1\r\n";
        writeSettingsFile(file, old);
        TForm1 &form = createForm();
        ASSERT_TRUE(form.BComPort1->Connected());
        ASSERT_TRUE(form.RadioButton1->isChecked());
        ASSERT_TRUE(visibleBoxes().isEmpty());
        ASSERT_EQ(readFile(file), old);

        if (!fault.apply(fs, file)) {
            ADD_FAILURE() << "cannot put the fault in place: " << std::strerror(errno);
            continue;
        }
        // The file, then why, as the system told it.
        const QString refused = QStringLiteral("Unable to write to %1. %2")
                                    .arg(file, QString::fromUtf8(fault.reason).left(1).toUpper() +
                                                   QString::fromUtf8(fault.reason).mid(1));
        try {
            TIniFile(file).WriteInteger(QStringLiteral("settings"), QStringLiteral("showmem"), 0);
            ADD_FAILURE() << "the write went through";
        } catch (const EIniFileException &e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), refused);
        }

        // And what it means: the choice holds for this run, the port stays as it was.
        form.RadioButton2->click();
        ASSERT_EQ(visibleBoxes().size(), 1);
        EXPECT_EQ(visibleBoxes().front()->text(),
                  refused + QStringLiteral(". Выбор третьей строки действует до выхода из "
                                           "программы, но не сохранён."));
        EXPECT_EQ(ThirdLineMode, 0) << "the mode has changed before the write";
        EXPECT_EQ(readFile(file), old);
        closeBoxes();

        const QString before = form.BComPort1->Port();
        form.ComboBox1->setEditText(QStringLiteral("ttyUSB7"));
        form.Button2->click();
        ASSERT_EQ(visibleBoxes().size(), 1);
        EXPECT_EQ(visibleBoxes().front()->text(),
                  refused + QStringLiteral(". Порт остаётся прежним: %1.").arg(before));
        EXPECT_EQ(form.BComPort1->Port(), before) << "an unsaved name reached the port";
        EXPECT_EQ(readFile(file), old);
        closeBoxes();
        QStringList left = QDir(fs.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        left.removeAll(QStringLiteral("filler"));
        left.removeAll(QStringLiteral("filler.tail"));
        EXPECT_EQ(left, QStringList{QStringLiteral("save.ini")}) << "a staged copy was left";

        // With the fault gone the same write goes through and keeps the other lines.
        ASSERT_TRUE(fault.lift(fs, file)) << std::strerror(errno);
        form.Button2->click();
        EXPECT_TRUE(visibleBoxes().isEmpty());
        EXPECT_EQ(readFile(file),
                  "; indicator on the desk\r\n[settings]\r\nport=ttyUSB7\r\nshowmem=1\r\n");
        EXPECT_EQ(form.BComPort1->Port(), QStringLiteral("ttyUSB7"));
        m_form.reset();
    }
}
