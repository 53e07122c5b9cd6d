// SPDX-License-Identifier: MIT
#include "WindowFixture.h"

#include "ErrorGuard.h"
#include "RubyGraphiteStyle.h"
#include "Style.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

namespace {

// Checks the main form as a user meets it: where each control lies, which objects the form owns,
// its fixed size, its error boxes and log, its way into the notification area and back, and the
// style. The window tests take a form from createForm() and stop Timer1 at once, so that its ticks
// cannot change anything while they look. A row of this type is one control's expected place,
// matched to the live widget by object name. The tests also read or change state that outlives a
// single call: ShowMainForm, PanelLeft, the log file, the boxes that are up and the application's
// style.
struct Placement {
    const char *name;
    const char *parent;
    int left, top, width, height;
    const char *text; // nullptr where the control has no fixed text
};

// Positions are relative to the parent named in the row. Panel1 starts at -185 and is 185 wide, so
// it ends where the form begins; ComboBox1 at 24 inside it therefore lies at -161 in the form
// until the panel moves.
const Placement kLayout[] = {
    {"Label1", "Form1", 32, 24, 35, 13, "Ядро 1"},
    {"Label2", "Form1", 32, 72, 35, 13, "Ядро 2"},
    {"Label4", "Form1", 32, 120, 37, 13, "Память"},
    {"Label5", "Form1", 120, 120, 153, 13, "Label5"},
    {"ProgressBar1", "Form1", 120, 12, 323, 25, nullptr},
    {"ProgressBar2", "Form1", 120, 60, 323, 25, nullptr},
    {"Button1", "Form1", 328, 128, 115, 25, ">> Настройки"},
    {"Panel1", "Form1", -185, 0, 185, 177, nullptr},
    {"ComboBox1", "Panel1", 24, 15, 145, 21, nullptr},
    {"Button2", "Panel1", 56, 42, 75, 25, "Открыть"},
    {"Label3", "Panel1", 25, 94, 144, 13, "Использовать 3 строку для:"},
    {"RadioButton1", "Panel1", 24, 113, 144, 17, "Отображения 3 ядра"},
    {"RadioButton2", "Panel1", 24, 136, 160, 17, "Отображения зан. памяти"},
    {"CheckBox1", "Panel1", 24, 71, 145, 17, "Запускать при входе"},
};

// Push buttons, radio buttons and check boxes share QAbstractButton, so two casts cover every row
// that has a text. Any other widget yields a null string.
QString textOf(QWidget *widget) {
    if (auto *l = qobject_cast<QLabel *>(widget))
        return l->text();
    if (auto *b = qobject_cast<QAbstractButton *>(widget))
        return b->text();
    return QString();
}

} // namespace

TEST_F(WindowTest, LaysOutEveryControlWithItsTextWhole) {
    TForm1 &form = createForm();
    form.Timer1->stop();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Kvelta"));
    EXPECT_EQ(form.size(), QSize(461, 160));

    for (const Placement &p : kLayout) {
        SCOPED_TRACE(p.name);
        // The search goes down through all levels, so it finds Panel1's controls from the form as
        // well; the check of the parent's name is what pins the nesting.
        auto *widget = form.findChild<QWidget *>(QLatin1String(p.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), QLatin1String(p.parent));
        EXPECT_EQ(widget->pos(), QPoint(p.left, p.top));
        // For these kinds the table's size is a lower bound, since the text may need more room in
        // another font: Label1 may be wider than 35 but not narrower. Bars, push buttons, the
        // combo box and the panel must match exactly.
        const bool growsToText = qobject_cast<QLabel *>(widget) ||
                                 qobject_cast<QRadioButton *>(widget) ||
                                 qobject_cast<QCheckBox *>(widget);
        if (growsToText) {
            EXPECT_GE(widget->width(), p.width);
            EXPECT_GE(widget->height(), p.height);
        } else {
            EXPECT_EQ(widget->size(), QSize(p.width, p.height));
        }
        if (p.text) {
            EXPECT_EQ(textOf(widget), QString::fromUtf8(p.text));
            // The whole text fits, whichever face stands in for Tahoma.
            EXPECT_LE(QFontMetrics(widget->font()).horizontalAdvance(textOf(widget)),
                      widget->width());
        }
    }
    EXPECT_EQ(form.font().pixelSize(), QApplication::font().pixelSize());
    EXPECT_EQ(form.ProgressBar1->minimum(), 0);
    EXPECT_EQ(form.ProgressBar1->maximum(), 100);
    EXPECT_FALSE(form.RadioButton1->isChecked());
    EXPECT_FALSE(form.RadioButton2->isChecked());
}

TEST_F(WindowTest, OwnsItsComponentsInCreationOrderWithTheirTimers) {
    TForm1 &form = createForm();
    form.Timer1->stop();
    // Created in this order; the panel is then raised over the captions, which puts it last.
    const char *order[] = {"BComPort1", "ProgressBar1", "ProgressBar2", "Label1",
                           "Label2",    "Timer1",       "TrayIcon1",    "ApplicationEvents1",
                           "Button1",   "Timer2",       "Timer3",       "Label4",
                           "Label5",    "Panel1"};
    QStringList names;
    // children() holds direct children only, so the controls inside Panel1 do not appear here.
    // Objects without a name are passed over, but a named one that is added, missing or moved
    // makes the lists differ.
    for (QObject *child : form.children())
        if (!child->objectName().isEmpty())
            names << child->objectName();
    QStringList expected;
    for (const char *name : order)
        expected << QLatin1String(name);
    EXPECT_EQ(names, expected);

    EXPECT_EQ(form.Timer2->interval(), 10);
    EXPECT_EQ(form.Timer3->interval(), 10);
    EXPECT_EQ(form.Timer1->interval(), 500);
    EXPECT_FALSE(form.Timer2->isActive());
    EXPECT_TRUE(form.TrayIcon1->isVisible());
    EXPECT_EQ(form.TrayIcon1->toolTip(), applicationTitle());
    EXPECT_FALSE(form.TrayIcon1->icon().isNull());
    EXPECT_FALSE(form.windowIcon().isNull());
}

TEST_F(WindowTest, IsFixedSizeWithoutMaximizeButton) {
    TForm1 &form = createForm();
    form.Timer1->stop();
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    // Equal minimum and maximum sizes are what fix the window: Qt bounds resize() by them, so the
    // request for 800 by 600 below still ends at 461 by 160.
    EXPECT_EQ(form.minimumSize(), QSize(461, 160));
    EXPECT_EQ(form.maximumSize(), QSize(461, 160));
    form.show();
    form.resize(800, 600);
    EXPECT_EQ(form.size(), QSize(461, 160));
}

TEST_F(WindowTest, ParksThePanelWhollyLeftOfTheClientArea) {
    TForm1 &form = createForm();
    form.Timer1->stop();
    EXPECT_EQ(PanelLeft, -185);
    // QRect::right() is left + width - 1, here -185 + 185 - 1 = -1, hence the added 1 to get the
    // edge itself.
    EXPECT_EQ(form.Panel1->geometry().right() + 1, 0);
    // The open panel lies over the captions beneath it, not under them.
    const QObjectList siblings = form.children();
    // Among sibling widgets the later one in the list is drawn on top.
    EXPECT_GT(siblings.indexOf(form.Panel1), siblings.indexOf(form.Label4));
}

// The last character's code decides, with '.' being 0x2E: a letter lies above it and gets a stop,
// a stop is not above itself and is not doubled, and an empty message has no last character and
// stays empty.
TEST(errorBoxText, AppendsAFullStopAfterCharactersAboveIt) {
    const struct {
        const char *message, *shown;
    } cases[] = {
        {"Ошибка записи в порт", "Ошибка записи в порт."},
        {"CPU index out of bounds", "CPU index out of bounds."},
        {"Ends with a stop.", "Ends with a stop."},
        {"Unable to locate the \"Processor\" performance object",
         "Unable to locate the \"Processor\" performance object."},
        {"quoted \"", "quoted \""}, // '"' lies below '.'
        {"100 %", "100 %"},         // so does '%'
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown));
}

TEST_F(WindowTest, ShowsOneBoxPerTextWhileItIsUp) {
    // guarded() returns while its box is still up; otherwise the second call could not meet the
    // first one's box.
    guarded([] { throw std::runtime_error("Порт занят другой программой"); });
    guarded([] { throw std::runtime_error("Порт занят другой программой"); });
    ASSERT_EQ(visibleBoxes().size(), 1);
    QMessageBox *box = visibleBoxes().front();
    EXPECT_EQ(box->text(), QStringLiteral("Порт занят другой программой."));
    EXPECT_EQ(box->windowTitle(), applicationTitle());
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);

    // A different text still gets its own box.
    guarded([] { throw std::runtime_error("Ошибка записи в порт"); });
    EXPECT_EQ(visibleBoxes().size(), 2);

    // Once the user has closed a box, the same error is shown again.
    closeBoxes();
    ASSERT_TRUE(visibleBoxes().isEmpty());
    guarded([] { throw std::runtime_error("Порт занят другой программой"); });
    EXPECT_EQ(visibleBoxes().size(), 1);
}

// The log is the record of what happened: every error is a line, whatever boxes are up; only
// the boxes are spared the repeats.
TEST_F(WindowTest, EveryErrorIsALineInTheLogWhileItsBoxIsUp) {
    std::FILE *log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    setLogFile(log);
    for (int i = 0; i < 3; ++i)
        guarded([] { throw std::runtime_error("Порт занят другой программой"); });
    guarded([] { throw std::runtime_error("Ошибка записи в порт"); });
    // The log must let go of the file before it is read and closed here, or a later error would be
    // written to a closed stream.
    setLogFile(nullptr);
    // Reading has to start over from the beginning, and C requires a repositioning between writing
    // to a stream and reading from it.
    std::rewind(log);
    // A log file's lines are UTF-8, each after its local time.
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    QStringList lines;
    char line[256];
    // A line has to fit the buffer, or its rest would come back as a line without a stamp. The
    // longest here is 24 bytes of stamp and 54 of text, as a Cyrillic letter takes two bytes in
    // UTF-8.
    while (std::fgets(line, sizeof line, log)) {
        QString text = QString::fromUtf8(line).trimmed();
        EXPECT_TRUE(stamp.match(text).hasMatch()) << text.toStdString();
        lines << text.remove(stamp);
    }
    std::fclose(log);
    // Four errors give four lines in the order they were thrown, against two boxes for the two
    // different texts.
    EXPECT_EQ(lines, QStringList({"Порт занят другой программой.", "Порт занят другой программой.",
                                  "Порт занят другой программой.", "Ошибка записи в порт."}));
    EXPECT_EQ(visibleBoxes().size(), 2);
}

TEST_F(WindowTest, GuardEndsTheHandlerAndTheProgramGoesOn) {
    bool after = false;
    guarded([&] {
        // The exception leaves the lambda here, so the assignment after it must not run, and
        // guarded() must not let it out into the test.
        throw std::runtime_error("Unable to write to /x/save.ini");
        after = true;
    });
    EXPECT_FALSE(after);
    bool ran = false;
    guarded([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(WindowTest, MinimizeHidesToTheTrayAndOneClickRestores) {
    TForm1 &form = createForm();
    form.Timer1->stop();
    // Stands in for the desktop's answer, so the result does not depend on whether the machine
    // running the test has a notification area.
    form.trayAvailable = [] { return true; };
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    form.setWindowState(form.windowState() | Qt::WindowMinimized);
    // The hiding may come only once events are handled, so the test runs the event loop for up to
    // two seconds rather than looking at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 2000));
    EXPECT_FALSE(ShowMainForm);
    EXPECT_TRUE(form.TrayIcon1->isVisible());

    emit form.TrayIcon1->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isMinimized());
    EXPECT_TRUE(ShowMainForm);

    // A click while shown, a right click, a double click: nothing changes.
    emit form.TrayIcon1->activated(QSystemTrayIcon::Trigger);
    emit form.TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(form.isVisible());

    form.hide();
    // With the window hidden the kinds of click differ: a right click leaves it hidden, while a
    // double click brings it back just as a single one does.
    emit form.TrayIcon1->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(form.isVisible());
    emit form.TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(form.isVisible());
}

TEST_F(WindowTest, CommandsAreComparedWhole) {
    TForm1 &form = createForm();
    form.Timer1->stop();
    form.trayAvailable = [] { return true; };
    form.show();
    form.WinMsgsHandler(kScMinimize | 0x2); // a command with its low bits set is another command
    EXPECT_TRUE(form.isVisible());
    form.WinMsgsHandler(kScMinimize);
    EXPECT_FALSE(form.isVisible());
    // The same rule on the way back: the window is hidden now, and a restore command with a low
    // bit set must leave it so.
    form.WinMsgsHandler(kScRestore | 0x1);
    EXPECT_FALSE(form.isVisible());
    form.TrayShow();
    EXPECT_TRUE(form.isVisible());
}

TEST_F(WindowTest, WithoutANotificationAreaMinimizeLeavesTheWindowIconic) {
    TForm1 &form = createForm();
    form.Timer1->stop();
    form.trayAvailable = [] { return false; };
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    form.setWindowState(form.windowState() | Qt::WindowMinimized);
    // Gives a wrongly queued hide the chance to happen, including one posted during the first
    // pass, before the window is checked.
    QApplication::processEvents();
    QApplication::processEvents();
    // Qt counts a minimized window as visible, so both checks are needed to tell it from one
    // hidden in the notification area.
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.isMinimized());
    EXPECT_TRUE(ShowMainForm);
}

TEST(Style, IsFoundByTheNameStoredInIt) {
    EXPECT_FALSE(selectStyle(QStringLiteral("Emerald Slate")));
    EXPECT_FALSE(
        selectStyle(QStringLiteral("RUBYGRAPHITE"))); // the resource's name is no style name
    ASSERT_TRUE(selectStyle(QStringLiteral("Ruby Graphite")));
    EXPECT_TRUE(qobject_cast<RubyGraphiteStyle *>(QApplication::style()));
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor(0xc0, 0x1d, 0x3a));
    // The style belongs to the whole application and would stay for the tests that run after this
    // one.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}
