// SPDX-License-Identifier: MIT
#include "SampledWindowTest.h"
#include "WindowFixture.h"

#include "BCPort.h"
#include "ErrorGuard.h"
#include "PortKeeper.h"
#include "PortList.h"
#include "Pty.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QHash>
#include <QPushButton>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <memory>

using namespace std::chrono_literals;

namespace {

class SettingsPanelTest : public SampledWindowTest {
protected:
    void writeSettings(const QByteArray &content) {
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QByteArray settings() const {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // A window over the pseudo-terminal, its refresh timer held so only the panel moves.
    TForm1 &createWithPort(int showmem = 1) {
        writeSettings("[settings]\nport=" + m_pty.slavePath().toUtf8() +
                      "\nshowmem=" + QByteArray::number(showmem) + "\n");
        TForm1 &form = createForm();
        form.Timer1->stop();
        return form;
    }
    static void tick(TForm1 &form, void (TForm1::*handler)(QObject *), int times) {
        for (int i = 0; i < times; ++i)
            (form.*handler)(nullptr);
    }

    // Being a fixture member, the terminal outlives the window, which TearDown destroys before the
    // members go.
    Pty m_pty;
};

} // namespace

TEST_F(SettingsPanelTest, SlidesInAndOutOnePixelPerTickClosingThePortWhileOpen) {
    TForm1 &form = createWithPort();
    ASSERT_TRUE(form.BComPort1->Connected());
    EXPECT_EQ(form.Panel1->x(), -185);

    form.Button1Click(form.Button1);
    EXPECT_EQ(SettingsPanelOpen, 1);
    EXPECT_EQ(form.Button1->text(), QStringLiteral("<< Настройки"));
    EXPECT_FALSE(form.BComPort1->Connected());
    EXPECT_TRUE(form.Timer2->isActive());
    EXPECT_FALSE(form.Timer3->isActive());

    // One pixel per tick: -185 + 10 = -175, and 175 more reach 0.
    tick(form, &TForm1::Timer2Timer, 10);
    EXPECT_EQ(form.Panel1->x(), -175);
    tick(form, &TForm1::Timer2Timer, 175);
    EXPECT_EQ(form.Panel1->x(), 0);
    EXPECT_EQ(PanelLeft, 0);
    // At the end of its slide the timer stops instead of ticking on without effect.
    tick(form, &TForm1::Timer2Timer, 1);
    EXPECT_EQ(form.Panel1->x(), 0);
    EXPECT_FALSE(form.Timer2->isActive());

    form.Button1Click(form.Button1);
    EXPECT_EQ(SettingsPanelOpen, 0);
    EXPECT_EQ(form.Button1->text(), QStringLiteral(">> Настройки"));
    EXPECT_TRUE(form.BComPort1->Connected());
    EXPECT_TRUE(form.Timer3->isActive());
    EXPECT_FALSE(form.Timer2->isActive());
    // The way out mirrors the way in: 185 ticks take x from 0 to -185, and one further tick finds
    // nothing left to move and stops the timer.
    tick(form, &TForm1::Timer3Timer, 185);
    EXPECT_EQ(form.Panel1->x(), -185);
    EXPECT_EQ(form.Panel1->y(), 0);
    tick(form, &TForm1::Timer3Timer, 1);
    EXPECT_FALSE(form.Timer3->isActive());
}

// The position carries over each change of direction: -185 + 50 = -135, then -135 - 20 = -155,
// then -155 + 1 = -154. A slide that started from its nominal end would jump here.
TEST_F(SettingsPanelTest, AToggleMidSlideReversesFromWhereThePanelIs) {
    TForm1 &form = createWithPort();
    form.Button1Click(form.Button1);
    tick(form, &TForm1::Timer2Timer, 50);
    EXPECT_EQ(form.Panel1->x(), -135);
    form.Button1Click(form.Button1);
    tick(form, &TForm1::Timer3Timer, 20);
    EXPECT_EQ(form.Panel1->x(), -155);
    form.Button1Click(form.Button1);
    tick(form, &TForm1::Timer2Timer, 1);
    EXPECT_EQ(form.Panel1->x(), -154);
}

TEST_F(SettingsPanelTest, TheTimersCarryTheSlideToItsEndAndStop) {
    TForm1 &form = createWithPort();
    form.Button1Click(form.Button1);
    // Here the real timers do the work, so the event loop must run. 185 steps at 10 ms take about
    // two seconds, which leaves ample room below the limit for a slow machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Timer2->isActive(); }, 10000));
    EXPECT_EQ(form.Panel1->x(), 0);
    form.Button1Click(form.Button1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.Timer3->isActive(); }, 10000));
    EXPECT_EQ(form.Panel1->x(), -185);
}

namespace {

// The widgets Tab reaches from Button1, once round the window and then some.
QList<QWidget *> tabChain(TForm1 &form) {
    // Every chain starts from the same widget, so chains taken at different panel positions can be
    // compared.
    form.Button1->setFocus(Qt::TabFocusReason);
    QList<QWidget *> reached;
    // Button1, the combo box, Button2 and the two radio buttons make five possible stops, so eight
    // presses come round to Button1 again even with the panel out.
    for (int i = 0; i < 8; ++i) {
        // focusWidget() is null while the application has no active window, so the caller has to
        // show and activate the window first.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget();
    }
    return reached;
}

// The panel is compared separately because isAncestorOf() is false for the widget itself.
bool reachesPanel(TForm1 &form, const QList<QWidget *> &chain) {
    return std::any_of(chain.begin(), chain.end(), [&](QWidget *widget) {
        return widget == form.Panel1 || form.Panel1->isAncestorOf(widget);
    });
}

} // namespace

TEST_F(SettingsPanelTest, TabReachesThePanelsControlsOnlyWhileThePanelIsOut) {
    TForm1 &form = createWithPort();
    form.show();
    form.activateWindow();
    // Without an active window there is no keyboard focus to follow, and the chains would say
    // nothing about the panel.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    QList<QWidget *> chain = tabChain(form);
    EXPECT_TRUE(chain.contains(form.Button1));
    EXPECT_FALSE(reachesPanel(form, chain)) << "parked at start-up";

    form.Button1Click(form.Button1);
    chain = tabChain(form);
    // No tick has run yet, so the panel still sits at -185: the click itself makes its controls
    // reachable, not the first visible pixel.
    EXPECT_TRUE(chain.contains(form.Button2)) << "sliding in";
    tick(form, &TForm1::Timer2Timer, 185);
    chain = tabChain(form);
    EXPECT_TRUE(chain.contains(form.Button2)) << "open";
    EXPECT_TRUE(chain.contains(form.RadioButton1));

    // On the way out the panel is still on screen, and still reachable, until it is parked.
    form.Button1Click(form.Button1);
    // From 0, 184 ticks leave x at -184, with one column of the panel in view.
    tick(form, &TForm1::Timer3Timer, 184);
    EXPECT_TRUE(reachesPanel(form, tabChain(form))) << "one pixel short of parked";
    tick(form, &TForm1::Timer3Timer, 1);
    // The 185th tick parks the panel and already takes its controls out of the chain, although
    // Timer3 needs one more tick to stop.
    EXPECT_FALSE(reachesPanel(form, tabChain(form))) << "parked again";
    // Eight presses end where they began, as they do when Button1 is the one stop left.
    EXPECT_EQ(QApplication::focusWidget(), form.Button1);
}

TEST_F(SettingsPanelTest, ConfirmingAPortStoresTheCutNameWithoutOpening) {
    TForm1 &form = createWithPort();
    form.Button1Click(form.Button1);
    // 33 characters; the first 23 are "usb-FTDI_FT232R_USB_UAR".
    const QString typed = QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI");
    form.ComboBox1->setEditText(typed);
    form.Button2Click(form.Button2);

    // The same cut name has to reach the global, the port object and the file. If one kept the
    // full text, the next start would use a different name from this run.
    EXPECT_EQ(PortName, typed.left(23).toUtf8());
    EXPECT_EQ(form.BComPort1->Port(), typed.left(23));
    EXPECT_FALSE(form.BComPort1->Connected());
    EXPECT_EQ(settings(), "[settings]\nport=" + typed.left(23).toUtf8() + "\nshowmem=1\n");
}

// A block of text pasted into the port box names no device and could not stand on one line of
// the settings file: it is refused with its own text, and the port and the file stay as they were.
TEST_F(SettingsPanelTest, APastedBlockOfTextIsNoPortName) {
    TForm1 &form = createWithPort();
    form.Button1Click(form.Button1);
    const QByteArray before = settings();
    form.ComboBox1->setEditText(QStringLiteral("ttyUSB0\nttyUSB1\nCOM3"));
    guarded([&] { form.Button2Click(form.Button2); });
    ASSERT_EQ(visibleBoxes().size(), 1);
    EXPECT_EQ(visibleBoxes().front()->text(),
              QStringLiteral("«ttyUSB0 ttyUSB1 COM3» не может быть именем порта: в нём есть "
                             "перевод строки или другой управляющий знак. Порт остаётся прежним: "
                             "%1.")
                  .arg(m_pty.slavePath()));
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(form.BComPort1->Port(), m_pty.slavePath());
}

// A lock file that only root may remove is told of in a box once in a run; every later open that
// meets it (each close of the settings panel) is a line in the log, not another box.
TEST_F(SettingsPanelTest, ALockLeftBehindIsToldInABoxOncePerRun) {
    TForm1 &form = createWithPort();
    const QString text = QStringLiteral("Порт %1 открыт, но файл блокировки /run/lock/LCK..x "
                                        "остался от завершённой программы и не может быть удалён: "
                                        "удалите его командой sudo rm /run/lock/LCK..x")
                             .arg(m_pty.slavePath());
    emit form.BComPort1->notice(text);
    ASSERT_EQ(visibleBoxes().size(), 1);
    closeBoxes();
    emit form.BComPort1->notice(text);
    EXPECT_TRUE(visibleBoxes().isEmpty());
}

TEST_F(SettingsPanelTest, AFailedOpenKeepsThePanelOpenUntilAWorkingPortIsConfirmed) {
    TForm1 &form = createWithPort();
    form.Button1Click(form.Button1);
    form.ComboBox1->setEditText(m_dir.filePath(QStringLiteral("no-such-port")));
    form.Button2Click(form.Button2);

    guarded([&] { form.Button1Click(form.Button1); });
    ASSERT_EQ(visibleBoxes().size(), 1);
    // The panel is open: nothing waits for the port, and the user is told what he can do.
    EXPECT_EQ(visibleBoxes().front()->text(),
              QStringLiteral("Попытка открыть несуществующий COM-порт. Порта %1 сейчас нет. "
                             "Подключите устройство или выберите другой порт.")
                  .arg(m_dir.filePath(QStringLiteral("no-such-port"))));
    EXPECT_EQ(SettingsPanelOpen, 1);
    EXPECT_EQ(form.Button1->text(), QStringLiteral("<< Настройки"));
    EXPECT_TRUE(form.Timer2->isActive());

    form.ComboBox1->setEditText(m_pty.slavePath());
    form.Button2Click(form.Button2);
    form.Button1Click(form.Button1);
    EXPECT_EQ(SettingsPanelOpen, 0);
    EXPECT_TRUE(form.BComPort1->Connected());
}

TEST_F(SettingsPanelTest, OpeningThePanelListsPortsAndKeepsTheTypedText) {
    TForm1 &form = createWithPort();
    // The name need not exist on this machine: the text has to survive the refilling of the list,
    // which by itself could replace it.
    form.ComboBox1->setEditText(QStringLiteral("ttyUSB7"));
    form.Button1Click(form.Button1);
    EXPECT_EQ(form.ComboBox1->currentText(), QStringLiteral("ttyUSB7"));
    QStringList listed;
    // Asked after the click, so the comparison relies on the machine's ports staying the same
    // between the two calls. Order counts as well.
    ListPortNames(listed);
    QStringList items;
    for (int i = 0; i < form.ComboBox1->count(); ++i)
        items << form.ComboBox1->itemText(i);
    EXPECT_EQ(items, listed);
}

TEST_F(SettingsPanelTest, TheRadioButtonsChooseLineThreeAndStoreIt) {
    TForm1 &form = createWithPort(1);
    ASSERT_TRUE(form.RadioButton1->isChecked());
    form.RadioButton2->click();
    EXPECT_EQ(ThirdLineMode, 0);
    EXPECT_TRUE(settings().contains("\nshowmem=0\n"));
    form.RadioButton1->click();
    EXPECT_EQ(ThirdLineMode, 1);
    EXPECT_TRUE(settings().contains("\nshowmem=1\n"));

    // Clicking the button already checked writes nothing.
    writeSettings("[settings]\nport=x\nshowmem=1\n; untouched\n");
    // The extra line and the port name x are not what this window would store, so a rewrite would
    // show in the comparison even with showmem unchanged.
    form.RadioButton1->click();
    EXPECT_EQ(settings(), "[settings]\nport=x\nshowmem=1\n; untouched\n");
}

TEST_F(SettingsPanelTest, FirstRunCreatesTheFileAndOpensThePortUnderCom1) {
    ASSERT_FALSE(QFile::exists(settingsPath()));
    // Whether this machine has a first serial port decides between an open port and one box
    // saying it has none.
    const bool com1 =
        tty::resolveTerminal(QStringLiteral("COM1"), tty::systemDeviceTables()).resolution ==
        tty::Resolution::Terminal;
    TForm1 &form = createForm();
    form.Timer1->stop();
    EXPECT_EQ(settings(), "[settings]\nport=COM1\nshowmem=1\n");
    EXPECT_EQ(PortName, QByteArray("COM1"));
    EXPECT_EQ(form.BComPort1->Port(), QStringLiteral("COM1"));
    EXPECT_EQ(form.BComPort1->Connected(), com1);
    QStringList texts;
    for (QMessageBox *box : visibleBoxes())
        texts << box->text();
    // Without a port behind COM1 (none, or the kernel's console on a server), one box says
    // what is there.
    if (com1) {
        EXPECT_EQ(texts, QStringList());
    } else {
        ASSERT_EQ(texts.size(), 1);
        EXPECT_TRUE(
            texts[0].startsWith(QStringLiteral("Попытка открыть несуществующий COM-порт. ")) ||
            texts[0].startsWith(QStringLiteral("COM1 (/dev/ttyS0) — не последовательный порт")))
            << texts[0].toStdString();
    }
    EXPECT_EQ(form.portKeeper().watching(), !com1) << "a first port plugged in later opens";
    EXPECT_FALSE(form.RadioButton1->isChecked());
    EXPECT_FALSE(form.RadioButton2->isChecked());
    EXPECT_EQ(ThirdLineMode, 0);
    EXPECT_TRUE(form.ComboBox1->currentText().isEmpty());
}

TEST_F(SettingsPanelTest, StartUpRestoresTheStoredChoiceAndKeepsTheFile) {
    // showmem is what the file holds before the start, stored what it holds afterwards. They
    // differ where the value is normalised: "5" becomes "0" and "abc" becomes "1".
    const struct {
        const char *showmem;
        bool first, second;
        int mode;
        const char *stored;
    } cases[] = {
        {"1", true, false, 1, "1"},
        {"0", false, true, 0, "0"},
        {"5", false, true, 0, "0"},   // any other number counts as the memory load
        {"abc", true, false, 1, "1"}, // not a number: the default
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.showmem);
        // The old window has to go first. createForm() constructs the new one before it replaces
        // the pointer, so otherwise two windows would hold the same terminal and share the module
        // globals for a moment.
        m_form.reset();
        const QByteArray port = m_pty.slavePath().toUtf8();
        writeSettings("[settings]\nport=" + port + "\nshowmem=" + c.showmem + "\n");
        TForm1 &form = createForm();
        form.Timer1->stop();
        EXPECT_EQ(form.RadioButton1->isChecked(), c.first);
        EXPECT_EQ(form.RadioButton2->isChecked(), c.second);
        EXPECT_EQ(ThirdLineMode, c.mode);
        EXPECT_EQ(settings(), "[settings]\nport=" + port + "\nshowmem=" + c.stored + "\n");
        EXPECT_EQ(form.ComboBox1->currentText(), m_pty.slavePath());
        EXPECT_TRUE(form.BComPort1->Connected());
    }
}

TEST_F(SettingsPanelTest, AStoredNameIsCutTo23Characters) {
    // 30 characters. W is the 23rd letter, so the cut falls right after it, and X to Z and the
    // digits are lost.
    writeSettings("[settings]\nport=ABCDEFGHIJKLMNOPQRSTUVWXYZ1234\nshowmem=1\n");
    TForm1 &form = createForm();
    form.Timer1->stop();
    EXPECT_EQ(form.ComboBox1->currentText(), QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVW"));
    EXPECT_EQ(form.BComPort1->Port(), QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVW"));
}

TEST_F(SettingsPanelTest, AStoredPortThatFailsIsShownOnceAndStartUpGoesOn) {
    writeSettings("[settings]\nport=/nonexistent/ttyX\nshowmem=0\n");
    TForm1 &form = createForm();
    form.Timer1->stop();
    ASSERT_EQ(visibleBoxes().size(), 1);
    // At start the keeper waits for the port, and the box says so.
    EXPECT_EQ(visibleBoxes().front()->text(),
              QStringLiteral("Попытка открыть несуществующий COM-порт. Порта /nonexistent/ttyX "
                             "сейчас нет. Kvelta откроет его сама, как только устройство "
                             "появится."));
    EXPECT_FALSE(form.BComPort1->Connected());
    EXPECT_TRUE(form.RadioButton2->isChecked());
    EXPECT_EQ(form.Panel1->pos(), QPoint(-185, 0));
    EXPECT_FALSE(form.TrayIcon1->icon().isNull());
    EXPECT_FALSE(form.windowIcon().isNull());
}

TEST_F(SettingsPanelTest, AnUnwritableSettingsFileIsShownAndTheWindowStillComesUp) {
    // Not even root may create a file in /proc/self.
    SetSettingsDirectoryForTests(QStringLiteral("/proc/self"));
    TForm1 &form = createForm();
    form.Timer1->stop();
    ASSERT_EQ(visibleBoxes().size(), 1);
    EXPECT_EQ(visibleBoxes().front()->text(),
              QStringLiteral("Unable to write to /proc/self/save.ini. Нет прав на запись."));
    EXPECT_EQ(form.Panel1->pos(), QPoint(-185, 0));
    EXPECT_EQ(PanelLeft, -185);
    EXPECT_FALSE(form.TrayIcon1->icon().isNull());
    // The settings step named no port: the port object's own default ("COM2", the second
    // serial port) is some other device, and nothing may look for it.
    EXPECT_FALSE(form.BComPort1->Connected());
    EXPECT_FALSE(form.portKeeper().watching());
    EXPECT_FALSE(form.portKeeper().retrying());
}

// The adapter was followed to another name while another adapter took its old one: opening and
// closing the panel brings the stream back to the indicator, not to the stranger. Confirming
// the name anew with "Открыть" takes whatever is there now.
TEST_F(SettingsPanelTest, ClosingThePanelReopensTheAdapterThatWasFollowed) {
    QTemporaryDir dir(QStringLiteral("/tmp/kvXXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyUSB0"));
    QHash<QString, PortIdentity> identities;
    const PortIdentity indicator{QStringLiteral("0403"), QStringLiteral("6001"),
                                 QStringLiteral("A1"), QStringLiteral("usb-0:1")};
    auto first = std::make_unique<Pty>();
    identities.insert(first->slavePath(), indicator);
    pointLink(link, first->slavePath());
    writeSettings("[settings]\nport=" + link.toUtf8() + "\nshowmem=1\n");
    TForm1 &form = createForm();
    form.Timer1->stop();
    PortKeeper &keeper = form.portKeeper();
    keeper.setPortSource([&] { return portsWith(identities); });
    keeper.setIdentityDelay(0);
    // Reopened by the user, so that the identity is read from the test's source.
    form.Button1Click(form.Button1);
    form.Button1Click(form.Button1);
    ASSERT_TRUE(form.BComPort1->Connected());
    QCoreApplication::processEvents();

    // Unplugged; back as ttyUSB1, while a stranger takes ttyUSB0.
    identities.remove(first->slavePath());
    first->closeMaster();
    m_snapshots.queueLoads({0.0, 0.3, 0.3});
    QMetaObject::invokeMethod(form.Timer1, "timeout");
    ASSERT_FALSE(form.BComPort1->Connected());
    closeBoxes();
    Pty back, stranger;
    identities.insert(back.slavePath(), indicator);
    identities.insert(stranger.slavePath(), {QStringLiteral("0403"), QStringLiteral("6001"),
                                             QStringLiteral("B2"), QStringLiteral("usb-0:2")});
    pointLink(dir.filePath(QStringLiteral("ttyUSB1")), back.slavePath());
    ASSERT_TRUE(waitFor([&] { return form.BComPort1->Connected(); }, 1000));
    pointLink(link, stranger.slavePath());

    form.Button1Click(form.Button1);
    form.Button1Click(form.Button1);
    ASSERT_EQ(SettingsPanelOpen, 0);
    EXPECT_EQ(form.BComPort1->devicePath(), back.slavePath());
    EXPECT_FALSE(holdsDevice(stranger.slavePath()));

    form.Button1Click(form.Button1);
    form.Button2Click(form.Button2);
    form.Button1Click(form.Button1);
    ASSERT_EQ(SettingsPanelOpen, 0);
    EXPECT_EQ(form.BComPort1->devicePath(), stranger.slavePath());
    EXPECT_TRUE(visibleBoxes().isEmpty());
}
