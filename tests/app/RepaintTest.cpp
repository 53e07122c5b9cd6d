// SPDX-License-Identifier: MIT
// What the window repaints as it refreshes: only what changed, from shapes drawn once.

#include "WindowFixture.h"

#include "FakeSamplerPlatform.h"
#include "MemoryStatus.h"
#include "ProcessorSampler.h"
#include "Pty.h"
#include "RubyGraphiteStyle.h"
#include "Style.h"

#include <QLabel>
#include <QProgressBar>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <map>

namespace {

// Counts the paint events each watched widget receives.
class PaintCounter : public QObject {
public:
    void watch(QWidget *widget) { widget->installEventFilter(this); }
    int of(QWidget *widget) const {
        const auto found = m_counts.find(widget);
        return found == m_counts.end() ? 0 : found->second;
    }
    void clear() { m_counts.clear(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            ++m_counts[watched];
        return false;
    }

private:
    std::map<QObject *, int> m_counts;
};

// The window in the program's look, shown, its timer held; loads come from the fake sampler and
// the memory figure from a meminfo file the test writes.
class RepaintTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(selectStyle(QStringLiteral("Ruby Graphite")));
        fake::reset();
        ProcessorSamplerStartup();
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
        fake::queueLoads({0.0, 0.0, 0.0});
        form.Timer1Timer(form.Timer1);
        form.Timer1Timer(form.Timer1);
    }
    void TearDown() override {
        WindowTest::TearDown();
        ProcessorSamplerShutdown();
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
        fake::queueLoads({0.0, first, second});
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
