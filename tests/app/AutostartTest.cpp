// SPDX-License-Identifier: MIT
// The start at sign-in on Linux, in a configuration folder of the test's own: the entry the
// switch makes and removes, and what the desktop's own settings do to it.

#include "Autostart.h"
#include "Exception.h"
#include "SettingsLocation.h"
#include "linux/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_saved = qgetenv("XDG_CONFIG_HOME");
        m_hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        useConfig(m_dir.filePath(QStringLiteral("config")));
    }
    void TearDown() override {
        if (m_hadConfig)
            qputenv("XDG_CONFIG_HOME", m_saved);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    void useConfig(const QString &folder) {
        m_config = folder;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
    }
    QString entryPath() const {
        return m_config + QStringLiteral("/autostart/io.github.kvelta.Kvelta.desktop");
    }
    QByteArray entry() const {
        QFile file(entryPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void append(const QByteArray &line) const {
        QFile file(entryPath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(line);
    }

    QTemporaryDir m_dir;
    QString m_config;
    QByteArray m_saved;
    bool m_hadConfig = false;
};

QString execOf(const QByteArray &entry) {
    for (const QByteArray &line : entry.split('\n'))
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    return {};
}

TEST_F(AutostartTest, TheSwitchMakesTheMenusEntryRunningThisCopyHiddenAndRemovesIt) {
    EXPECT_FALSE(autostart::enabled()) << "on by default";
    autostart::setEnabled(true);
    EXPECT_TRUE(autostart::enabled());
    const QByteArray made = entry();
    // The menu's entry, by its name and its texts, so that a desktop's settings list it as the
    // application it is.
    EXPECT_TRUE(made.contains("\nName=Kvelta\n")) << made.toStdString();
    EXPECT_TRUE(made.contains("\nName[ru]=Квельта\n"));
    EXPECT_EQ(desktopentry::execArguments(execOf(made)),
              QStringList({executableFilePath(), QStringLiteral("--hidden")}));
    // Made where none was, privately, as the base directory rules ask.
    EXPECT_FALSE(QFileInfo(m_config).permissions() & (QFile::ReadGroup | QFile::ReadOther));

    autostart::setEnabled(false);
    EXPECT_FALSE(autostart::enabled());
    EXPECT_FALSE(QFile::exists(entryPath()));
    // Off twice is off.
    autostart::setEnabled(false);
}

// GNOME's, KDE's and Xfce's own settings switch the same file: what they did is what shows.
TEST_F(AutostartTest, WhatTheDesktopsSettingsDidShows) {
    for (const QByteArray &off :
         {QByteArray("Hidden=true\n"), QByteArray("X-GNOME-Autostart-enabled=false\n")}) {
        SCOPED_TRACE(off.toStdString());
        autostart::setEnabled(true);
        append(off);
        EXPECT_FALSE(autostart::enabled());
        // On again from the program: on for the desktop too.
        autostart::setEnabled(true);
        EXPECT_TRUE(autostart::enabled());
        EXPECT_FALSE(entry().contains(off));
    }
    // The one entry of that name starting another copy: not this one's start.
    QFile other(entryPath());
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("[Desktop Entry]\nType=Application\nExec=/opt/elsewhere/kvelta --hidden\n");
    other.close();
    EXPECT_FALSE(autostart::enabled());
}

// Run as root with another user's home (sudo -E), nothing of root's is made there: no folder,
// no file the owner could not change or remove.
TEST_F(AutostartTest, NothingIsMadeInAnotherUsersFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to hand a folder to another user";
    const QString home = m_dir.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), 65534, 65534), 0);
    useConfig(home + QStringLiteral("/.config"));
    try {
        autostart::setEnabled(true);
        FAIL() << "switched on in another user's folder";
    } catch (const Exception &error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(home)) << error.what();
    }
    EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList());
    EXPECT_FALSE(autostart::enabled());
}

TEST_F(AutostartTest, WithoutAHomeThereIsNoWhereToSwitch) {
    const QByteArray home = qgetenv("HOME");
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("HOME", "relative/home");
    EXPECT_FALSE(autostart::enabled());
    EXPECT_THROW(autostart::setEnabled(true), Exception);
    qputenv("HOME", home);
}

} // namespace
