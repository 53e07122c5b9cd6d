// SPDX-License-Identifier: MIT
// The settings file as the window reads and writes it: the stored port name, as the box shows
// it and the port takes it, over the real sampler and a real pseudo-terminal.

#include "BCPort.h"
#include "Main.h"
#include "ProcessorSampler.h"
#include "Pty.h"
#include "TestFiles.h"
#include "WindowFixture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class SettingsWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ProcessorSamplerStartup();
        // A name as udev gives a USB adapter, 70 characters and more, linked to the terminal.
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("serial/by-id")));
        m_byId = m_dir.filePath(
            QStringLiteral("serial/by-id/usb-Kvelta_Indicator_0123456789ABCDEF-if00-port0"));
        ASSERT_GE(m_byId.size(), 70);
        ASSERT_EQ(::symlink(QFile::encodeName(m_pty.slavePath()).constData(),
                            QFile::encodeName(m_byId).constData()),
                  0);
    }
    void TearDown() override {
        WindowTest::TearDown();
        ProcessorSamplerShutdown();
    }
    void writeSettings(const QByteArray &content) { writeBytes(settingsPath(), content); }
    QByteArray settings() const { return readBytes(settingsPath()); }
    TForm1 &create() {
        TForm1 &form = createForm();
        form.Timer1->stop();
        return form;
    }

    Pty m_pty;
    QString m_byId;
};

TEST_F(SettingsWindowTest, AStoredPathIsShownAndOpenedWhole) {
    writeSettings("[settings]\nport=" + m_byId.toUtf8() + "\nshowmem=1\n");
    TForm1 &form = create();
    EXPECT_TRUE(visibleBoxes().isEmpty());
    EXPECT_EQ(PortName, m_byId.toUtf8());
    EXPECT_EQ(form.ComboBox1->currentText(), m_byId);
    EXPECT_EQ(form.BComPort1->Port(), m_byId);
    EXPECT_TRUE(form.BComPort1->Connected());
}

TEST_F(SettingsWindowTest, AStoredNameThatIsNoPathKeepsThe23CharacterCut) {
    writeSettings("[settings]\nport=\"usb-Kvelta_Indicator_0123456789\"\nshowmem=1\n");
    TForm1 &form = create();
    EXPECT_EQ(form.ComboBox1->currentText(), QStringLiteral("usb-Kvelta_Indicator_01"));
}

// The box takes the name as a read of the file takes it: blanks around it go, so what works
// now works after a restart too.
TEST_F(SettingsWindowTest, ConfirmingTrimsBlanksAndKeepsAPathWhole) {
    writeSettings("[settings]\nport=COM1\nshowmem=1\n");
    TForm1 &form = create();
    closeBoxes(); // COM1 is no terminal here
    form.Button1Click(form.Button1);
    form.ComboBox1->setEditText(QStringLiteral("  ") + m_byId + QStringLiteral(" \t"));
    form.Button2Click(form.Button2);

    EXPECT_TRUE(visibleBoxes().isEmpty());
    EXPECT_EQ(PortName, m_byId.toUtf8());
    EXPECT_EQ(settings(), "[settings]\nport=" + m_byId.toUtf8() + "\nshowmem=1\n");
    EXPECT_EQ(form.BComPort1->Port(), m_byId);
    form.Button1Click(form.Button1);
    EXPECT_TRUE(visibleBoxes().isEmpty());
    EXPECT_TRUE(form.BComPort1->Connected());
}

} // namespace
