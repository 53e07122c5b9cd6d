// SPDX-License-Identifier: MIT
// The Ruby Graphite look, held against reference renders: the window with its bars at fixed
// values, the settings panel parked, sliding and open, each control in each of its states, the
// port list, a tooltip and an error box, all grabbed offscreen and compared pixel by pixel.
//
// A render that differs is written, with a picture of where it differs, to look-failures/ in
// the test's working folder. KVELTA_LOOK_WRITE=<folder> writes every render there as well: that
// is how the references in tests/app/look/1x/ and, with QT_SCALE_FACTOR=2, look/2x/ are made.

#include "SampledWindowTest.h"
#include "WindowFixture.h"

#include "ErrorGuard.h"
#include "Pty.h"
#include "Style.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <fstream>
#include <functional>
#include <map>

namespace {

// How far apart, in levels of 255, a pixel's channels may lie and still show the same look. A
// bar's fill is blitted from one drawn at the bar's whole width, and Qt maps a gradient through
// the box of the area it fills, so a row of the fill can round one level away from a fill drawn
// at its own width. Text is drawn by the same Qt calls in the same font and comes out the same.
// Three levels or more on any pixel fail.
constexpr int kChannelTolerance = 2;

struct Difference {
    int pixels = 0;  // pixels with a channel more than the tolerance apart
    int largest = 0; // the largest channel difference anywhere
    QImage picture;  // the differing pixels in red over a faded copy of the reference
};

Difference compare(const QImage &reference, const QImage &render,
                   int tolerance = kChannelTolerance) {
    Difference result;
    const QImage a = reference.convertToFormat(QImage::Format_ARGB32);
    const QImage b = render.convertToFormat(QImage::Format_ARGB32);
    result.picture = QImage(a.size(), QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y) {
        const auto *rowA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rowB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        auto *out = reinterpret_cast<QRgb *>(result.picture.scanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = rowA[x], q = rowB[x];
            const int apart =
                std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            result.largest = std::max(result.largest, apart);
            if (apart > tolerance) {
                ++result.pixels;
                out[x] = qRgb(255, 0, 0);
            } else {
                const int grey = qGray(p) / 3 + 170;
                out[x] = qRgb(grey, grey, grey);
            }
        }
    }
    return result;
}

void activate(QWidget *window) {
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
}
void openPanel(TForm1 &form, int left = 0) {
    form.Button1->setText(QStringLiteral("<< Настройки"));
    form.RadioButton1->setChecked(true);
    form.Panel1->move(left, 0);
    form.Panel1->show();
}
// A control as it stands in its window: its own rectangle and two pixels around it.
QImage around(QWidget *control) {
    QWidget *top = control->window();
    const QRect rect(control->mapTo(top, QPoint(0, 0)), control->size());
    return top->grab(rect.adjusted(-2, -2, 2, 2)).toImage();
}

// A point of the window over no control, the settings panel open or not.
constexpr QPoint kNowhere(5, 150);

// A window over the fake sampler with its port on a pseudo-terminal, its timers held, shown
// and active, in the application's font and style as the program selects them.
class LookTest : public SampledWindowTest {
protected:
    void SetUp() override {
        SampledWindowTest::SetUp();
        m_font = QApplication::font();
        // No blinking: a focused edit field shows its cursor in every render.
        m_flashTime = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);
        installApplicationFont();
        ASSERT_EQ(QFontInfo(QApplication::font()).family(), QStringLiteral("Tahoma"))
            << "the references are drawn in Tahoma (fonts-wine)";
        ASSERT_TRUE(selectStyle(QStringLiteral("Ruby Graphite")));
    }
    void TearDown() override {
        QToolTip::hideText();
        SampledWindowTest::TearDown();
        qApp->setStyleSheet(QString());
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(QApplication::style()->standardPalette());
        QApplication::setFont(m_font);
        QApplication::setCursorFlashTime(m_flashTime);
    }

    TForm1 &window() {
        std::ofstream(settingsPath().toStdString())
            << "[settings]\nport=" << m_pty.slavePath().toStdString() << "\nshowmem=1\n";
        // The pointer off every window as the window comes up: a control shown under it would
        // count as hovered, and no move of the test's would take that back.
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
        TForm1 &form = createForm();
        for (QTimer *timer : {form.Timer1, form.Timer2, form.Timer3})
            timer->stop();
        form.ProgressBar1->setValue(37);
        form.ProgressBar2->setValue(82);
        form.Label5->setText(QStringLiteral("загружена на 42 %"));
        // The port's name is the pseudo-terminal's, which changes from run to run.
        form.ComboBox1->setEditText(QStringLiteral("/dev/ttyUSB0"));
        form.show();
        activate(&form);
        // Then it rests on the window, over no control (on the bare graphite, the open panel's
        // as well).
        QTest::mouseMove(&form, kNowhere);
        return form;
    }
    Pty m_pty;
    QFont m_font;
    int m_flashTime = 0;
};

struct Scene {
    const char *name;
    std::function<QImage(TForm1 &)> render;
};

void PrintTo(const Scene &scene, std::ostream *out) {
    *out << scene.name;
}

// The keyboard brings the focus to the control, as a user's would: Tab, as often as it takes,
// and at least once. Qt marks the window as one whose focus the keyboard moved
// (Qt::WA_KeyboardFocusChange) only for a focus change made in a Tab key's event; a focus
// given by the program, whatever reason it names, or by a click leaves the window unmarked.
void tabTo(QWidget *control) {
    for (int presses = 0; presses < 10 && (presses == 0 || !control->hasFocus()); ++presses) {
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : control->window(), Qt::Key_Tab);
    }
    EXPECT_TRUE(control->hasFocus());
    EXPECT_TRUE(control->window()->testAttribute(Qt::WA_KeyboardFocusChange));
}

// The pointer comes to the control's middle, as a user's would.
void hover(QWidget *widget) {
    // From elsewhere first: a pointer left there by an earlier window brings no arrival.
    QTest::mouseMove(widget->window(), QPoint(0, 0));
    QTest::mouseMove(widget, widget->rect().center());
    EXPECT_TRUE(QTest::qWaitFor([widget] { return widget->underMouse(); }));
}

std::function<QImage(TForm1 &)> barAt(int value) {
    return [value](TForm1 &form) {
        form.ProgressBar1->setValue(value);
        return around(form.ProgressBar1);
    };
}

// Each control's state is set the way the toolkit sets it: hover by the pointer's arrival,
// keyboard focus by the Tab key, pressed by the down flag.
const Scene kScenes[] = {
    // At start-up the window's first focusable control, the settings button, holds the focus,
    // and wears no ring: no key has been pressed yet.
    {"Window", [](TForm1 &form) { return form.grab().toImage(); }},
    // Once the keyboard has moved the focus (Tab: the only control on show keeps it), the ring
    // shows.
    {"WindowAfterTab",
     [](TForm1 &form) {
         tabTo(form.Button1);
         return form.grab().toImage();
     }},
    {"WindowNoFocus",
     [](TForm1 &form) {
         form.Button1->clearFocus();
         return form.grab().toImage();
     }},
    {"WindowPanelOpen",
     [](TForm1 &form) {
         openPanel(form);
         return form.grab().toImage();
     }},
    {"WindowPanelSliding",
     [](TForm1 &form) {
         openPanel(form, -90);
         return form.grab().toImage();
     }},
    {"WindowInactive",
     [](TForm1 &form) {
         QWidget other;
         other.show();
         other.activateWindow();
         EXPECT_TRUE(QTest::qWaitForWindowActive(&other));
         return form.grab().toImage();
     }},

    {"BarEmpty", barAt(0)},
    {"BarOnePercent", barAt(1)},
    {"BarTwoPercent", barAt(2)},
    {"BarHalf", barAt(50)},
    {"BarNinetyNine", barAt(99)},
    {"BarFull", barAt(100)},
    {"BarDisabled",
     [](TForm1 &form) {
         form.ProgressBar1->setEnabled(false);
         return around(form.ProgressBar1);
     }},

    {"ButtonNormal",
     [](TForm1 &form) {
         form.Button1->clearFocus();
         return around(form.Button1);
     }},
    {"ButtonHover",
     [](TForm1 &form) {
         form.Button1->clearFocus();
         hover(form.Button1);
         return around(form.Button1);
     }},
    {"ButtonPressed",
     [](TForm1 &form) {
         hover(form.Button1);
         form.Button1->setDown(true);
         return around(form.Button1);
     }},
    {"ButtonKeyboardFocus",
     [](TForm1 &form) {
         tabTo(form.Button1);
         return around(form.Button1);
     }},
    {"ButtonKeyboardFocusHover",
     [](TForm1 &form) {
         tabTo(form.Button1);
         hover(form.Button1);
         return around(form.Button1);
     }},
    {"ButtonDisabled",
     [](TForm1 &form) {
         form.Button1->setEnabled(false);
         return around(form.Button1);
     }},
    {"ButtonOnPanel",
     [](TForm1 &form) {
         openPanel(form);
         return around(form.Button2);
     }},

    {"ComboNormal",
     [](TForm1 &form) {
         openPanel(form);
         return around(form.ComboBox1);
     }},
    {"ComboHover",
     [](TForm1 &form) {
         openPanel(form);
         hover(form.ComboBox1);
         return around(form.ComboBox1);
     }},
    // Tab into the field selects its text, which shows the selection's colours as well. A click
    // into it shows the text cursor, and no ring.
    {"ComboKeyboardFocus",
     [](TForm1 &form) {
         openPanel(form);
         tabTo(form.ComboBox1);
         return around(form.ComboBox1);
     }},
    {"ComboClickedFocus",
     [](TForm1 &form) {
         openPanel(form);
         form.ComboBox1->setFocus(Qt::MouseFocusReason);
         form.ComboBox1->lineEdit()->setCursorPosition(4);
         return around(form.ComboBox1);
     }},
    {"ComboDisabled",
     [](TForm1 &form) {
         openPanel(form);
         form.ComboBox1->setEnabled(false);
         return around(form.ComboBox1);
     }},
    {"ComboList",
     [](TForm1 &form) {
         openPanel(form);
         form.ComboBox1->addItems({QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0"),
                                   QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R-if00")});
         form.ComboBox1->setCurrentIndex(1);
         form.ComboBox1->showPopup();
         QWidget *popup = form.ComboBox1->view()->window();
         EXPECT_TRUE(QTest::qWaitForWindowExposed(popup));
         const QImage image = popup->grab().toImage();
         form.ComboBox1->hidePopup();
         return image;
     }},

    {"RadioUnchecked",
     [](TForm1 &form) {
         openPanel(form);
         return around(form.RadioButton2);
     }},
    {"RadioChecked",
     [](TForm1 &form) {
         openPanel(form);
         return around(form.RadioButton1);
     }},
    {"RadioHoverUnchecked",
     [](TForm1 &form) {
         openPanel(form);
         hover(form.RadioButton2);
         return around(form.RadioButton2);
     }},
    {"RadioHoverChecked",
     [](TForm1 &form) {
         openPanel(form);
         hover(form.RadioButton1);
         return around(form.RadioButton1);
     }},
    {"RadioPressed",
     [](TForm1 &form) {
         openPanel(form);
         hover(form.RadioButton2);
         form.RadioButton2->setDown(true);
         return around(form.RadioButton2);
     }},
    {"RadioKeyboardFocus",
     [](TForm1 &form) {
         openPanel(form);
         tabTo(form.RadioButton1);
         return around(form.RadioButton1);
     }},
    {"RadioDisabledUnchecked",
     [](TForm1 &form) {
         openPanel(form);
         form.RadioButton2->setEnabled(false);
         return around(form.RadioButton2);
     }},
    {"RadioDisabledChecked",
     [](TForm1 &form) {
         openPanel(form);
         form.RadioButton1->setEnabled(false);
         return around(form.RadioButton1);
     }},
    {"CheckUnchecked",
     [](TForm1 &form) {
         openPanel(form);
         return around(form.CheckBox1);
     }},
    {"CheckChecked",
     [](TForm1 &form) {
         openPanel(form);
         form.CheckBox1->setChecked(true);
         return around(form.CheckBox1);
     }},
    {"CheckHoverUnchecked",
     [](TForm1 &form) {
         openPanel(form);
         hover(form.CheckBox1);
         return around(form.CheckBox1);
     }},
    {"CheckHoverChecked",
     [](TForm1 &form) {
         openPanel(form);
         form.CheckBox1->setChecked(true);
         hover(form.CheckBox1);
         return around(form.CheckBox1);
     }},
    {"CheckKeyboardFocus",
     [](TForm1 &form) {
         openPanel(form);
         tabTo(form.CheckBox1);
         return around(form.CheckBox1);
     }},
    {"CheckDisabledChecked",
     [](TForm1 &form) {
         openPanel(form);
         form.CheckBox1->setChecked(true);
         form.CheckBox1->setEnabled(false);
         return around(form.CheckBox1);
     }},

    {"ToolTip",
     [](TForm1 &form) {
         openPanel(form);
         QToolTip::showText(form.ComboBox1->mapToGlobal(QPoint(10, 30)),
                            QStringLiteral("USB-Serial (FTDI FT232R)"), form.ComboBox1);
         QWidget *tip = nullptr;
         EXPECT_TRUE(QTest::qWaitFor([&] {
             for (QWidget *widget : QApplication::topLevelWidgets())
                 if (widget->inherits("QTipLabel") && widget->isVisible())
                     tip = widget;
             return tip != nullptr;
         }));
         return tip ? tip->grab().toImage() : QImage();
     }},
    {"ErrorBox",
     [](TForm1 &) {
         QMessageBox box(QMessageBox::Critical, applicationTitle(),
                         errorBoxText(QStringLiteral("Порт /dev/ttyUSB0 не найден")),
                         QMessageBox::Ok);
         box.show();
         activate(&box);
         return box.grab().toImage();
     }},
};

class LookScene : public LookTest, public ::testing::WithParamInterface<Scene> {};

TEST_P(LookScene, MatchesItsReference) {
    const Scene &scene = GetParam();
    TForm1 &form = window();
    const QImage render = scene.render(form);
    ASSERT_FALSE(render.isNull());
    const QString file = QString::fromLatin1(scene.name) + QStringLiteral(".png");

    if (const QByteArray out = qgetenv("KVELTA_LOOK_WRITE"); !out.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(out));
        ASSERT_TRUE(render.save(QDir(QString::fromLocal8Bit(out)).filePath(file)));
    }

    // Each device pixel ratio has references of its own: a 2x render is drawn anew, not scaled.
    const QImage reference(QStringLiteral(":/look/%1x/").arg(qRound(render.devicePixelRatio())) +
                           file);
    const QDir failures(QDir::current().filePath(QStringLiteral("look-failures")));
    const auto keep = [&](const QImage &image, const QString &suffix) {
        QDir().mkpath(failures.path());
        image.save(failures.filePath(QString::fromLatin1(scene.name) + suffix));
        return failures.filePath(QString::fromLatin1(scene.name));
    };
    ASSERT_FALSE(reference.isNull()) << "no reference for " << scene.name << "; the render is "
                                     << keep(render, QStringLiteral(".png")).toStdString();
    ASSERT_EQ(render.size(), reference.size())
        << "render kept as " << keep(render, QStringLiteral(".png")).toStdString();
    const Difference difference = compare(reference, render);
    if (difference.pixels > 0) {
        keep(render, QStringLiteral(".png"));
        keep(difference.picture, QStringLiteral("-difference.png"));
    }
    EXPECT_EQ(difference.pixels, 0) << "the largest channel difference is " << difference.largest
                                    << "; render and picture in " << failures.path().toStdString();
}

INSTANTIATE_TEST_SUITE_P(RubyGraphite, LookScene, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<Scene> &info) {
                             return std::string(info.param.name);
                         });

// A state the user must tell from another: the references of the two differ, on enough pixels
// and by enough to be seen, not by a rounding. Each reference is held to its render above; here
// the references are held apart, so that a look whose hover, disabled or focus state drew
// nothing of its own (and references regenerated from it) fails.
struct StatePair {
    const char *state;
    const char *from;
};

void PrintTo(const StatePair &pair, std::ostream *out) {
    *out << pair.state << " vs " << pair.from;
}

// A pixel shows a difference when a channel lies more than this many levels away: five times the
// tolerance of a render against its reference, so that two renders within that tolerance of
// references this far apart still differ by more than it. (A lighter face under the pointer lies
// 13 levels or more away.)
constexpr int kVisibleLevels = 5 * kChannelTolerance;
// And a state shows when this many pixels (at the device pixel ratio 1) show a difference: a
// ring's arc at least.
constexpr int kVisiblePixels = 12;

const StatePair kStatesSeen[] = {
    {"ButtonHover", "ButtonNormal"},
    {"ButtonKeyboardFocus", "ButtonNormal"},
    {"ButtonKeyboardFocusHover", "ButtonKeyboardFocus"},
    {"ButtonDisabled", "ButtonNormal"},
    {"ComboHover", "ComboNormal"},
    {"ComboKeyboardFocus", "ComboNormal"},
    {"ComboDisabled", "ComboNormal"},
    {"RadioHoverUnchecked", "RadioUnchecked"},
    {"RadioHoverChecked", "RadioChecked"},
    {"RadioKeyboardFocus", "RadioChecked"},
    {"RadioDisabledUnchecked", "RadioUnchecked"},
    {"RadioDisabledChecked", "RadioChecked"},
    {"CheckChecked", "CheckUnchecked"},
    {"CheckHoverUnchecked", "CheckUnchecked"},
    {"CheckHoverChecked", "CheckChecked"},
    {"CheckKeyboardFocus", "CheckUnchecked"},
    {"CheckDisabledChecked", "CheckChecked"},
    {"WindowAfterTab", "Window"},
};

class LookStates : public ::testing::TestWithParam<StatePair> {};

QImage referenceOf(const char *scene) {
    const int ratio = qRound(qApp->devicePixelRatio());
    return QImage(QStringLiteral(":/look/%1x/%2.png").arg(ratio).arg(QLatin1String(scene)));
}

TEST_P(LookStates, DifferFromTheRestState) {
    const StatePair &pair = GetParam();
    const QImage state = referenceOf(pair.state), from = referenceOf(pair.from);
    ASSERT_FALSE(state.isNull()) << pair.state;
    ASSERT_FALSE(from.isNull()) << pair.from;
    ASSERT_EQ(state.size(), from.size());
    const int seen = compare(from, state, kVisibleLevels).pixels;
    const int ratio = qRound(qApp->devicePixelRatio());
    EXPECT_GE(seen, kVisiblePixels * ratio * ratio)
        << pair.state << " shows as " << pair.from << " but for " << seen << " pixels";
}

INSTANTIATE_TEST_SUITE_P(RubyGraphite, LookStates, ::testing::ValuesIn(kStatesSeen),
                         [](const ::testing::TestParamInfo<StatePair> &info) {
                             return std::string(info.param.state) + "_" + info.param.from;
                         });

// States the user must not be shown: at start-up the settings button holds the focus, and
// looks as it does without it.
const StatePair kStatesAlike[] = {
    {"Window", "WindowNoFocus"},
};

class LookAlike : public ::testing::TestWithParam<StatePair> {};

TEST_P(LookAlike, ShowAsTheRestState) {
    const StatePair &pair = GetParam();
    const QImage state = referenceOf(pair.state), from = referenceOf(pair.from);
    ASSERT_FALSE(state.isNull()) << pair.state;
    ASSERT_FALSE(from.isNull()) << pair.from;
    ASSERT_EQ(state.size(), from.size());
    EXPECT_EQ(compare(from, state).pixels, 0);
}

INSTANTIATE_TEST_SUITE_P(RubyGraphite, LookAlike, ::testing::ValuesIn(kStatesAlike),
                         [](const ::testing::TestParamInfo<StatePair> &info) {
                             return std::string(info.param.state) + "_" + info.param.from;
                         });

// The pixels a control shows on the screen, with those of its text left out (a focused field
// shows its text cursor or selection, which is no ring).
QImage shown(QWidget *control) {
    QApplication::processEvents();
    QWidget *window = control->window();
    QImage image = QGuiApplication::primaryScreen()
                       ->grabWindow(window->winId())
                       .toImage()
                       .copy(QRect(control->mapTo(window, QPoint(0, 0)), control->size()))
                       .convertToFormat(QImage::Format_RGB32);
    if (const auto *combo = qobject_cast<QComboBox *>(control); combo && combo->lineEdit()) {
        QPainter painter(&image);
        painter.fillRect(combo->lineEdit()->geometry(), Qt::black);
    }
    return image;
}

// No control wears the focus ring while the focus comes from the program or the pointer; the
// first Tab brings it, on the screen, and it stays with the window from then on.
TEST_F(LookTest, TheFocusRingWaitsForTheKeyboard) {
    TForm1 &form = window();
    openPanel(form);
    // In the order Tab visits them (the unchecked radio button is reached by the arrow keys).
    QWidget *const controls[] = {form.Button1, form.ComboBox1, form.Button2, form.CheckBox1,
                                 form.RadioButton1};
    ASSERT_TRUE(form.Button1->hasFocus());
    ASSERT_FALSE(form.testAttribute(Qt::WA_KeyboardFocusChange));
    form.Button1->clearFocus();
    std::map<QWidget *, QImage> unfocused;
    for (QWidget *control : controls)
        unfocused[control] = shown(control);
    for (QWidget *control : controls) {
        for (const Qt::FocusReason reason : {Qt::ActiveWindowFocusReason, Qt::MouseFocusReason,
                                             Qt::OtherFocusReason, Qt::TabFocusReason}) {
            SCOPED_TRACE(control->objectName().toStdString() + ", reason " +
                         std::to_string(int(reason)));
            control->setFocus(reason);
            ASSERT_TRUE(control->hasFocus());
            EXPECT_TRUE(shown(control) == unfocused[control]);
        }
    }
    // A click: the port field takes the focus with its text cursor where the pointer presses.
    QTest::mouseClick(form.ComboBox1->lineEdit(), Qt::LeftButton, {}, QPoint(20, 8));
    ASSERT_TRUE(form.ComboBox1->hasFocus());
    QTest::mouseMove(&form, kNowhere);
    EXPECT_TRUE(shown(form.ComboBox1) == unfocused[form.ComboBox1]);
    EXPECT_FALSE(form.testAttribute(Qt::WA_KeyboardFocusChange));

    for (QWidget *control : controls) {
        SCOPED_TRACE(control->objectName().toStdString());
        tabTo(control);
        EXPECT_FALSE(shown(control) == unfocused[control]);
    }
    // From then on, whatever brings the focus.
    form.ComboBox1->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(shown(form.ComboBox1) == unfocused[form.ComboBox1]);
}

} // namespace
