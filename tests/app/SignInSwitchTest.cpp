// SPDX-License-Identifier: MIT
// The settings panel's switch for the start at sign-in: it shows what the session will do, as
// the autostart folder says when the panel opens, and a click switches it; a switch that fails is
// shown in a box, and the box then shows the state as it stayed.

#include "SampledWindowTest.h"
#include "WindowFixture.h"

#include "Autostart.h"
#include "Pty.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fstream>

#include <unistd.h>

namespace {

class SignInSwitchTest : public SampledWindowTest {
protected:
    void SetUp() override {
        SampledWindowTest::SetUp();
        m_hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        m_savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configFolder()));
    }
    void TearDown() override {
        SampledWindowTest::TearDown();
        if (m_hadConfig)
            qputenv("XDG_CONFIG_HOME", m_savedConfig);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    QString configFolder() const { return m_config.filePath(QStringLiteral("config")); }
    QString entryPath() const {
        return configFolder() + QStringLiteral("/autostart/io.github.kvelta.Kvelta.desktop");
    }
    // The panel open over a port that opens.
    TForm1 &openPanel() {
        std::ofstream(settingsPath().toStdString())
            << "[settings]\nport=" << m_pty.slavePath().toStdString() << "\nshowmem=1\n";
        TForm1 &form = createForm();
        form.Timer1->stop();
        form.Button1Click(form.Button1);
        return form;
    }

    QTemporaryDir m_config;
    Pty m_pty;
    QByteArray m_savedConfig;
    bool m_hadConfig = false;
};

TEST_F(SignInSwitchTest, AClickSwitchesTheStartAtSignInOnAndOff) {
    TForm1 &form = openPanel();
    EXPECT_FALSE(form.CheckBox1->isChecked());
    QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(QFile::exists(entryPath()));
    EXPECT_TRUE(form.CheckBox1->isChecked());
    // The keyboard's space bar is a click too.
    form.CheckBox1->setFocus();
    QTest::keyClick(form.CheckBox1, Qt::Key_Space);
    EXPECT_FALSE(QFile::exists(entryPath()));
    EXPECT_FALSE(form.CheckBox1->isChecked());
    EXPECT_TRUE(visibleBoxes().isEmpty());
}

// The desktop's own settings switched it while the program ran: the panel shows their word.
TEST_F(SignInSwitchTest, ThePanelShowsWhatTheAutostartFolderSaysWhenItOpens) {
    TForm1 &form = openPanel();
    autostart::setEnabled(true);
    form.Button1Click(form.Button1);
    ASSERT_EQ(SettingsPanelOpen, 0);
    form.Button1Click(form.Button1);
    EXPECT_TRUE(form.CheckBox1->isChecked());

    QFile entry(entryPath());
    ASSERT_TRUE(entry.open(QIODevice::Append));
    entry.write("Hidden=true\n");
    entry.close();
    form.Button1Click(form.Button1);
    form.Button1Click(form.Button1);
    EXPECT_FALSE(form.CheckBox1->isChecked());
}

TEST_F(SignInSwitchTest, ASwitchThatFailsIsShownAndTheBoxShowsTheStateAsItStayed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to hand the folder to another user";
    // A folder the switch may not make anything in (root with another user's home).
    ASSERT_TRUE(QDir().mkpath(configFolder()));
    ASSERT_EQ(::chown(QFile::encodeName(configFolder()).constData(), 65534, 65534), 0);
    TForm1 &form = openPanel();
    QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
    const QList<QMessageBox *> boxes = visibleBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.first()->text().contains(configFolder()))
        << boxes.first()->text().toStdString();
    EXPECT_FALSE(form.CheckBox1->isChecked());
    EXPECT_FALSE(QFile::exists(entryPath()));
}

} // namespace
