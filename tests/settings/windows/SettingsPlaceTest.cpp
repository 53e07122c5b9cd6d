// SPDX-License-Identifier: MIT
// Where save.ini lives on Windows, and the settings file's reads and replaces there, against the
// system's own file functions under Wine. Z:\proc (Linux's /proc through Wine's Z: drive) stands
// for a folder in which nobody may create a file, root included.

#include "FileStore.h"
#include "IniFiles.h"
#include "SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

// Checks two things: which path settingsFilePathIn picks for a given program folder, and what a
// TIniFile write does to the bytes on disk. The path tests hand over a folder and compare the
// answer with either that folder or the one under APPDATA; the file tests write through TIniFile
// and look at the result through filestore. Temporary folders keep most cases apart, but the
// folders under APPDATA and ProgramFiles are the environment's own and outlive a run, so the tests
// that use them clear them.
inline std::ostream &operator<<(std::ostream &os, const QString &s) {
    return os << s.toStdString();
}

namespace {

QByteArray bytesOf(const QString &folder) {
    return QDir::toNativeSeparators(folder).toUtf8();
}

QString roamingKvelta() {
    return QDir::toNativeSeparators(qEnvironmentVariable("APPDATA") + QStringLiteral("\\Kvelta"));
}

TEST(SettingsPlace, BesideTheProgramInAFolderThatMayBeWritten) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EXPECT_EQ(settingsFilePathIn(bytesOf(folder.path())),
              QDir::toNativeSeparators(folder.path() + QStringLiteral("/save.ini")));
    // Hidden entries are listed too, so a leftover probe file with the hidden attribute would also
    // fail this.
    EXPECT_TRUE(QDir(folder.path())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty())
        << "the look at whether the folder may be written leaves nothing behind";
}

TEST(SettingsPlace, InTheRoamingApplicationDataWhereTheFolderCannotBeWritten) {
    // Must come before the recursive delete: with APPDATA empty, roamingKvelta() would be
    // "\Kvelta", a folder at the root of the current drive.
    ASSERT_FALSE(qEnvironmentVariable("APPDATA").isEmpty());
    // A folder left by an earlier run would fail the check that a look makes none, so the look
    // with FolderCreation::None also has to precede the default call, which creates it.
    QDir(roamingKvelta()).removeRecursively();
    EXPECT_EQ(settingsFilePathIn("Z:\\proc", FolderCreation::None),
              roamingKvelta() + QStringLiteral("\\save.ini"));
    EXPECT_FALSE(QDir(roamingKvelta()).exists()) << "a look makes no folder";
    EXPECT_EQ(settingsFilePathIn("Z:\\proc"), roamingKvelta() + QStringLiteral("\\save.ini"));
    EXPECT_TRUE(QDir(roamingKvelta()).exists()) << "the program's own start makes it";
}

TEST(SettingsPlace, AnInstalledCopyUnderProgramFilesKeepsItsSettingsWithTheUser) {
    // Wine's root may write there; an administrator on Windows may too.
    const QString installed = qEnvironmentVariable("ProgramFiles") + QStringLiteral("\\Kvelta");
    ASSERT_TRUE(QDir().mkpath(installed));
    EXPECT_EQ(settingsFilePathIn(bytesOf(installed), FolderCreation::None),
              roamingKvelta() + QStringLiteral("\\save.ini"));
    // A save.ini that is there already is the one to use.
    QFile beside(installed + QStringLiteral("\\save.ini"));
    // Opening for writing is enough to create the file. It stays empty, so its existence alone
    // turns the same call from the roaming path to this one.
    ASSERT_TRUE(beside.open(QIODevice::WriteOnly));
    beside.close();
    EXPECT_EQ(settingsFilePathIn(bytesOf(installed), FolderCreation::None),
              QDir::toNativeSeparators(installed + QStringLiteral("\\save.ini")));
    // A save.ini left here would make the first expectation of this test fail on the next run.
    QDir(installed).removeRecursively();
}

TEST(SettingsPlace, TheRunningProgramsFolderIsTheSystemsAnswer) {
    EXPECT_TRUE(executableFilePath().endsWith(QStringLiteral("/settings_place_tests.exe"),
                                              Qt::CaseInsensitive))
        << executableFilePath();
    // Qt answers this through the application object, which main creates before any test runs.
    EXPECT_EQ(executableFilePath(), QCoreApplication::applicationFilePath());
}

TEST(SettingsFile, WritesReplaceOneKeyAndKeepEveryOtherLine) {
    QTemporaryDir folder;
    const QString path = QDir::toNativeSeparators(folder.path() + QStringLiteral("/save.ini"));
    {
        // The inner scope closes the file, so its bytes are on disk before TIniFile touches it.
        // Without the Text flag, the CRLF line ends go out exactly as written.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "; chosen by hand\r\n[settings]\r\nport=COM1\r\nshowmem=1\r\n[other]\r\nx=1\r\n");
    }
    TIniFile ini(path);
    ini.WriteString(QStringLiteral("settings"), QStringLiteral("port"), QStringLiteral("COM12"));
    // Section and key differ in case from the file's. The expected bytes still say "[settings]"
    // and "showmem=0", so the match ignores case and the file's own spelling stays, with no second
    // key added.
    ini.WriteInteger(QStringLiteral("Settings"), QStringLiteral("SHOWMEM"), 0);
    EXPECT_EQ(
        filestore::readFile(path).bytes,
        QByteArray(
            "; chosen by hand\r\n[settings]\r\nport=COM12\r\nshowmem=0\r\n[other]\r\nx=1\r\n"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("settings"), QStringLiteral("port"), QString()),
              QStringLiteral("COM12"));
    // The default is 1 and the stored value 0, so a read that missed the key would show.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("settings"), QStringLiteral("showmem"), 1), 0);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no staged file is left beside it";
}

TEST(SettingsFile, ANewFileIsMadeAndAFolderThatCannotTakeItIsNamed) {
    QTemporaryDir folder;
    const QString path = QDir::toNativeSeparators(folder.path() + QStringLiteral("/save.ini"));
    ASSERT_FALSE(filestore::exists(path));
    TIniFile(path).WriteString(QStringLiteral("settings"), QStringLiteral("port"),
                               QStringLiteral("COM1"));
    EXPECT_TRUE(filestore::exists(path));
    EXPECT_EQ(filestore::readFile(path).status, filestore::ReadStatus::Ok);
    EXPECT_EQ(filestore::readFile(path + QStringLiteral(".none")).status,
              filestore::ReadStatus::Missing);

    TIniFile unwritable(QStringLiteral("Z:\\proc\\save.ini"));
    try {
        unwritable.WriteString(QStringLiteral("settings"), QStringLiteral("port"),
                               QStringLiteral("COM1"));
        // This failure doesn't end the test, so the read after the catch is checked either way.
        ADD_FAILURE() << "the write went through";
    } catch (const std::exception &error) {
        // The file's path first, then the system's reason.
        EXPECT_TRUE(
            std::string(error.what()).starts_with("Unable to write to Z:\\proc\\save.ini. "))
            << error.what();
    }
    // Reads never fail: the default comes back.
    EXPECT_EQ(unwritable.ReadInteger(QStringLiteral("settings"), QStringLiteral("showmem"), 1), 1);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
