// SPDX-License-Identifier: MIT
// What the window repaints as it refreshes and as the pointer passes: only what changed, from
// shapes drawn once.

#include "SampledWindowTest.h"
#include "WindowFixture.h"

#include "MemInfo.h"
#include "Pty.h"
#include "RubyGraphiteStyle.h"
#include "Style.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPaintEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <map>

namespace {

// Counts the paint events each watched widget receives, and keeps the area the last one painted.
class PaintCounter : public QObject {
public:
    void watch(QWidget *widget) { widget->installEventFilter(this); }
    int of(QWidget *widget) const {
        const auto found = m_counts.find(widget);
        return found == m_counts.end() ? 0 : found->second;
    }
    QRect lastArea(QWidget *widget) const {
        const auto found = m_areas.find(widget);
        return found == m_areas.end() ? QRect() : found->second;
    }
    void clear() {
        m_counts.clear();
        m_areas.clear();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            ++m_counts[watched];
            m_areas[watched] = static_cast<QPaintEvent *>(event)->region().boundingRect();
        }
        return false;
    }

private:
    std::map<QObject *, int> m_counts;
    std::map<QObject *, QRect> m_areas;
};

// The window in the program's look, shown, its timer held; loads come from scripted snapshots
// and the memory figure from a meminfo file the test writes.
class RepaintTest : public SampledWindowTest {
protected:
    void SetUp() override {
        SampledWindowTest::SetUp();
        ASSERT_TRUE(selectStyle(QStringLiteral("Ruby Graphite")));
        m_meminfo = m_dir.filePath(QStringLiteral("meminfo")).toStdString();
        setMemoryUse(430000);
        setMemInfoPath(m_meminfo);
        std::ofstream(settingsPath().toStdString())
            << "[settings]\nport=" << m_pty.slavePath().toStdString() << "\nshowmem=1\n";
        TForm1 &form = createForm();
        form.Timer1->stop();
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // A baseline snapshot and an idle one: each refresh below queues one after them.
        m_snapshots.queueLoads({0.0, 0.0, 0.0});
        form.Timer1Timer(form.Timer1);
        form.Timer1Timer(form.Timer1);
    }
    void TearDown() override {
        SampledWindowTest::TearDown();
        setMemInfoPath("/proc/meminfo");
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }
    void setMemoryUse(int availableKiB) {
        std::ofstream(m_meminfo) << "MemTotal:        1000000 kB\n"
                                    "MemFree:          100000 kB\n"
                                    "MemAvailable:     "
                                 << availableKiB << " kB\n";
    }
    // One refresh run showing these loads on bars 1 and 2; every update it asks for is painted
    // before it returns.
    void refresh(double first, double second) {
        m_snapshots.queueLoads({0.0, first, second});
        m_form->Timer1Timer(m_form->Timer1);
        QApplication::processEvents();
    }

    Pty m_pty;
    std::string m_meminfo;
};

} // namespace

// A bar whose value stays and a memory line whose text stays are not painted again: the bar and
// the label leave out a repaint when given what they already show.
TEST_F(RepaintTest, ARefreshPaintsOnlyTheFiguresThatChanged) {
    TForm1 &form = *m_form;
    refresh(0.40, 0.60);
    ASSERT_EQ(form.ProgressBar1->value(), 40);
    ASSERT_EQ(form.Label5->text(), QStringLiteral("загружена на 57 %"));

    PaintCounter paints;
    for (QWidget *widget :
         {static_cast<QWidget *>(form.ProgressBar1), static_cast<QWidget *>(form.ProgressBar2),
          static_cast<QWidget *>(form.Label5)})
        paints.watch(widget);

    refresh(0.40, 0.60);
    EXPECT_EQ(paints.of(form.ProgressBar1), 0);
    EXPECT_EQ(paints.of(form.ProgressBar2), 0);
    EXPECT_EQ(paints.of(form.Label5), 0);

    refresh(0.45, 0.60);
    EXPECT_GE(paints.of(form.ProgressBar1), 1);
    EXPECT_EQ(paints.of(form.ProgressBar2), 0);
    EXPECT_EQ(paints.of(form.Label5), 0);

    paints.clear();
    setMemoryUse(330000);
    refresh(0.45, 0.60);
    EXPECT_EQ(form.Label5->text(), QStringLiteral("загружена на 67 %"));
    EXPECT_GE(paints.of(form.Label5), 1);
    EXPECT_EQ(paints.of(form.ProgressBar1), 0);
    EXPECT_EQ(paints.of(form.ProgressBar2), 0);
}

// Once a bar has been painted, it moves by blitting what was drawn then: no shape is drawn
// again, whatever value it comes to.
TEST_F(RepaintTest, AMovingBarReusesItsShapes) {
    const auto *style = qobject_cast<const RubyGraphiteStyle *>(QApplication::style());
    ASSERT_NE(style, nullptr);
    QProgressBar *bar = m_form->ProgressBar1;
    bar->setValue(50);
    bar->repaint();
    const int drawn = style->shapesDrawn();
    for (int value = 10; value <= 95; value += 3) {
        SCOPED_TRACE(value);
        bar->setValue(value);
        bar->repaint();
        EXPECT_EQ(style->shapesDrawn(), drawn);
    }
    // Both bars share their shapes.
    m_form->ProgressBar2->setValue(66);
    m_form->ProgressBar2->repaint();
    EXPECT_EQ(style->shapesDrawn(), drawn);
}

// A bar that moves paints the strip between the fill's end on the screen and its new end, and
// what reaches the screen is then the whole bar at its new value: the strip leaves no stale pixel
// behind. As with QProgressBar, a fill that moved by less than a chunk's width (9 pixels here,
// under 3 %) is left for later, but either end is always shown. Fills near either end, which are
// drawn whole, are among the steps.
TEST_F(RepaintTest, AMovingBarPaintsTheStripThatChangedAndTheScreenShowsItWhole) {
    TForm1 &form = *m_form;
    QProgressBar *bar = form.ProgressBar1;
    PaintCounter paints;
    paints.watch(bar);
    const int strip = bar->width() / 4;
    enum Paint { Whole, Strip, None };
    struct Step {
        double load;
        Paint paint;
    };
    for (const Step step : {Step{0.50, Whole},
                            {0.53, Strip},
                            {0.41, Strip},
                            {0.42, None},
                            {0.02, Whole},
                            {0.01, None},
                            {0.00, Strip},
                            {0.03, Strip},
                            {0.97, Whole},
                            {0.99, None},
                            {1.00, Strip},
                            {0.90, Strip},
                            {0.62, Whole}}) {
        SCOPED_TRACE(step.load);
        paints.clear();
        refresh(step.load, 0.60);
        ASSERT_EQ(bar->value(), qRound(step.load * 100));
        if (step.paint == None) {
            EXPECT_EQ(paints.of(bar), 0);
            continue;
        }
        ASSERT_EQ(paints.of(bar), 1);
        if (step.paint == Strip) {
            EXPECT_LT(paints.lastArea(bar).width(), strip);
        }
        // The window as it stands in the backing store, the bar cut out of it (at the device
        // pixel ratio of 1 the tests run at).
        const QImage shown = QGuiApplication::primaryScreen()
                                 ->grabWindow(form.winId())
                                 .toImage()
                                 .copy(QRect(bar->mapTo(&form, QPoint(0, 0)), bar->size()))
                                 .convertToFormat(QImage::Format_RGB32);
        const QImage whole = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), whole.size());
        EXPECT_TRUE(shown == whole);
    }
}

// The pointer repaints what reacts to it: the buttons, the radio buttons and the port field
// change on the screen as it comes and show as before when it leaves, from shapes drawn on its
// first pass; the bars and the labels it crosses are not painted at all.
TEST_F(RepaintTest, ThePointerRepaintsOnlyTheControlsThatReactToIt) {
    const auto *style = qobject_cast<const RubyGraphiteStyle *>(QApplication::style());
    ASSERT_NE(style, nullptr);
    TForm1 &form = *m_form;
    // The settings panel open, held where it is: its controls are among those the pointer acts on.
    for (QTimer *timer : {form.Timer2, form.Timer3})
        timer->stop();
    form.Panel1->move(0, 0);
    form.Panel1->show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // Bare graphite under the pointer: the panel's, below its last radio button.
    const QPoint nowhere(5, 158);
    QTest::mouseMove(&form, nowhere);
    QApplication::processEvents();
    const auto shown = [&form](QWidget *widget) {
        QApplication::processEvents();
        return QGuiApplication::primaryScreen()
            ->grabWindow(form.winId())
            .toImage()
            .copy(QRect(widget->mapTo(&form, QPoint(0, 0)), widget->size()))
            .convertToFormat(QImage::Format_RGB32);
    };
    PaintCounter paints;
    const QList<QWidget *> controls = {form.Button1, form.Button2, form.ComboBox1,
                                       form.RadioButton1, form.RadioButton2};
    for (QWidget *control : controls) {
        EXPECT_TRUE(control->testAttribute(Qt::WA_Hover)) << control->objectName().toStdString();
        paints.watch(control);
    }

    int drawn = 0;
    for (const int pass : {1, 2}) {
        for (QWidget *control : controls) {
            SCOPED_TRACE(control->objectName().toStdString() + ", pass " + std::to_string(pass));
            const QImage before = shown(control);
            paints.clear();
            QTest::mouseMove(control, control->rect().center());
            ASSERT_TRUE(QTest::qWaitFor([control] { return control->underMouse(); }));
            EXPECT_FALSE(shown(control) == before);
            EXPECT_GE(paints.of(control), 1);
            QTest::mouseMove(&form, nowhere);
            ASSERT_TRUE(QTest::qWaitFor([control] { return !control->underMouse(); }));
            EXPECT_TRUE(shown(control) == before);
        }
        if (pass == 1)
            drawn = style->shapesDrawn();
        else
            EXPECT_EQ(style->shapesDrawn(), drawn);
    }

    form.Panel1->hide();
    QApplication::processEvents();
    paints.clear();
    for (QWidget *widget : QList<QWidget *>{form.ProgressBar1, form.ProgressBar2, form.Label1,
                                            form.Label2, form.Label4, form.Label5}) {
        SCOPED_TRACE(widget->objectName().toStdString());
        EXPECT_FALSE(widget->testAttribute(Qt::WA_Hover));
        paints.watch(widget);
        QTest::mouseMove(widget, widget->rect().center());
        ASSERT_TRUE(QTest::qWaitFor([widget] { return widget->underMouse(); }));
        QApplication::processEvents();
        EXPECT_EQ(paints.of(widget), 0);
    }
}

// In any other look (the plain one, when the program's style is missing) a bar that moves is
// painted whole; while the window holds its updates, it is not painted at all.
TEST_F(RepaintTest, InAnotherLookAMovingBarIsPaintedWhole) {
    TForm1 &form = *m_form;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::processEvents(); // the window painted anew in that look
    QProgressBar *bar = form.ProgressBar1;
    PaintCounter paints;
    paints.watch(bar);
    refresh(0.50, 0.60);
    EXPECT_EQ(paints.of(bar), 1);
    EXPECT_EQ(paints.lastArea(bar), bar->rect());

    paints.clear();
    form.setUpdatesEnabled(false);
    refresh(0.80, 0.60);
    EXPECT_EQ(bar->value(), 80);
    EXPECT_EQ(paints.of(bar), 0);
    EXPECT_FALSE(bar->updatesEnabled());
    form.setUpdatesEnabled(true);
    QApplication::processEvents();
    EXPECT_GE(paints.of(bar), 1);
}

// A window's controls come in few sizes, so the style keeps every shape it draws; asked for far
// more (a control resized again and again, screens of many ratios) it starts afresh instead of
// keeping them all, and draws what it forgot as it drew it before.
TEST(ShapeCache, AStyleAskedForManyShapesDoesNotKeepThemAll) {
    RubyGraphiteStyle style;
    QPushButton button(QStringLiteral("OK"));
    button.setStyle(&style);
    const auto render = [&](QSize size) {
        button.resize(size);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        button.render(&image);
        return image;
    };
    const QSize first(75, 25);
    const QImage drawn = render(first);
    const int once = style.shapesDrawn();
    ASSERT_EQ(render(first), drawn);
    ASSERT_EQ(style.shapesDrawn(), once) << "a shape drawn before is kept";

    for (int width = 76; width < 76 + 1000; ++width)
        render(QSize(width, 25));
    const int afterMany = style.shapesDrawn();
    ASSERT_EQ(afterMany, once + 1000);
    EXPECT_EQ(render(first), drawn);
    EXPECT_EQ(style.shapesDrawn(), afterMany + 1) << "every shape drawn so far was kept";
}
