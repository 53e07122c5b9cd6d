// SPDX-License-Identifier: MIT
// The Ruby Graphite look, held against reference renders: the window with its bars at fixed
// values, the settings panel parked, sliding and open, each control in each of its states, the
// port list, a tooltip and an error box, all grabbed offscreen and compared pixel by pixel.
//
// A render that differs is written, with a picture of where it differs, to look-failures/ in
// the test's working folder. KVELTA_LOOK_WRITE=<folder> writes every render there as well: that
// is how the references in tests/app/look/1x/ and, with QT_SCALE_FACTOR=2, look/2x/ are made.

#include "WindowFixture.h"

#include "ErrorGuard.h"
#include "FakeSamplerPlatform.h"
#include "ProcessorSampler.h"
#include "Pty.h"
#include "Style.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <fstream>
#include <functional>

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

Difference compare(const QImage &reference, const QImage &render) {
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
            if (apart > kChannelTolerance) {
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

// A window over the fake sampler with its port on a pseudo-terminal, its timers held, shown
// and active, in the application's font and style as the program selects them.
class LookTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        m_font = QApplication::font();
        // No blinking: a focused edit field shows its cursor in every render.
        m_flashTime = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);
        installApplicationFont();
        ASSERT_EQ(QFontInfo(QApplication::font()).family(), QStringLiteral("Tahoma"))
            << "the references are drawn in Tahoma (fonts-wine)";
        ASSERT_TRUE(selectStyle(QStringLiteral("Ruby Graphite")));
        fake::reset();
        ProcessorSamplerStartup();
    }
    void TearDown() override {
        QToolTip::hideText();
        WindowTest::TearDown();
        ProcessorSamplerShutdown();
        qApp->setStyleSheet(QString());
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(QApplication::style()->standardPalette());
        QApplication::setFont(m_font);
        QApplication::setCursorFlashTime(m_flashTime);
    }

    TForm1 &window() {
        std::ofstream(settingsPath().toStdString())
            << "[settings]\nport=" << m_pty.slavePath().toStdString() << "\nshowmem=1\n";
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
// keyboard focus by a Tab focus change, pressed by the down flag.
const Scene kScenes[] = {
    // At start-up the window's first focusable control, the settings button, holds the focus.
    {"Window", [](TForm1 &form) { return form.grab().toImage(); }},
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
         form.Button1->setFocus(Qt::TabFocusReason);
         return around(form.Button1);
     }},
    {"ButtonKeyboardFocusHover",
     [](TForm1 &form) {
         form.Button1->setFocus(Qt::TabFocusReason);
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
    // Tab into the field selects its text, which shows the selection's colours as well.
    {"ComboKeyboardFocus",
     [](TForm1 &form) {
         openPanel(form);
         form.ComboBox1->setFocus(Qt::TabFocusReason);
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
         form.RadioButton1->setFocus(Qt::TabFocusReason);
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

} // namespace
