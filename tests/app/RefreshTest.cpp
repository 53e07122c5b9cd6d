// SPDX-License-Identifier: MIT
#include "SampledWindowTest.h"
#include "WindowFixture.h"

#include "BCPort.h"
#include "ErrorGuard.h"
#include "MemInfo.h"
#include "ProcessorSampler.h"
#include "Pty.h"
#include "ScriptedSnapshots.h"

#include <QLabel>
#include <QProgressBar>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// The refresh cycle over scripted snapshots, with a pseudo-terminal as the indicator and a
// meminfo fixture reading 57 %.
class RefreshTest : public SampledWindowTest {
protected:
    void SetUp() override {
        SampledWindowTest::SetUp();
        const std::string meminfo = m_dir.filePath(QStringLiteral("meminfo")).toStdString();
        std::ofstream(meminfo) << "MemTotal:        1000000 kB\n"
                                  "MemFree:          100000 kB\n"
                                  "MemAvailable:     430000 kB\n";
        setMemInfoPath(meminfo);
    }
    void TearDown() override {
        SampledWindowTest::TearDown();
        setMemInfoPath("/proc/meminfo");
    }

    // A window whose settings name the pseudo-terminal, its port open, its timer held.
    TForm1 &createWithPort(int showmem) {
        writeSettings(m_pty.slavePath(), showmem);
        TForm1 &form = createForm();
        form.Timer1->stop();
        EXPECT_TRUE(form.BComPort1->Connected());
        return form;
    }
    // A window whose settings name the indicator by a link of the test's own, as the simulator's
    // --link does, so that a new pseudo-terminal can take its place; its port open, its timer
    // held. `device` is the pty the link leads to, `run` makes one refresh run.
    TForm1 &createBehindLink(std::unique_ptr<Pty> &device) {
        EXPECT_TRUE(m_links.isValid());
        m_link = m_links.filePath(QStringLiteral("indicator"));
        device = std::make_unique<Pty>();
        pointLink(m_link, device->slavePath());
        writeSettings(m_link, 1);
        TForm1 &form = createForm();
        form.Timer1->stop();
        EXPECT_TRUE(form.BComPort1->Connected());
        return form;
    }
    void run(TForm1 &form) {
        m_snapshots.queueLoads({0.0, 0.3, 0.3});
        QMetaObject::invokeMethod(form.Timer1, "timeout");
    }
    QTemporaryDir m_links{QStringLiteral("/tmp/kvXXXXXX")};
    QString m_link;

    void writeSettings(const QString &port, int showmem) {
        std::ofstream(settingsPath().toStdString())
            << "[settings]\nport=" << port.toStdString() << "\nshowmem=" << showmem << "\n";
    }
    // Two runs: the first takes the baseline snapshot, the second shows the loads.
    QByteArray runWithLoads(TForm1 &form, const std::vector<double> &loads) {
        m_snapshots.queueLoads(loads);
        form.Timer1Timer(form.Timer1);
        drain(m_pty.master());
        const qint64 before = writeCalls();
        form.Timer1Timer(form.Timer1);
        m_runWrites = writeCalls() - before;
        return drain(m_pty.master());
    }
    // The write system calls this thread has made so far, as the kernel counts them.
    static qint64 writeCalls() {
        std::ifstream io("/proc/thread-self/io");
        for (std::string key; io >> key;) {
            qint64 value = 0;
            io >> value;
            if (key == "syscw:")
                return value;
        }
        return -1;
    }

    Pty m_pty;
    qint64 m_runWrites = 0;
};

} // namespace

TEST_F(RefreshTest, SendsTheRunOfMessagesForEachInstanceCountAndMode) {
    // Loads of instances 1, 2, 3: 37 % (d 4), 100 % (d 10), 55 % (d 6); memory 57 %.
    const struct {
        int instances;
        int showmem;
        const char *bytes;
    } cases[] = {
        {2, 1, "/14/34"},
        {2, 0, "/14/357"},
        {3, 1, "/14/34/210/310"},
        {3, 0, "/14/210/357"},
        {5, 1, "/14/34/210/310/36"},
        {5, 0, "/14/210/357"},
        {257, 1, "/14/34/210/310/36"},
        {257, 0, "/14/210/357"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.instances << " instances, showmem " << c.showmem);
        m_form.reset();
        ProcessorSamplerShutdown();
        m_snapshots = ScriptedSnapshots();
        ProcessorSamplerStartup(m_snapshots);
        TForm1 &form = createWithPort(c.showmem);
        std::vector<double> loads(c.instances, 0.25);
        loads[1] = 0.37;
        if (c.instances > 2)
            loads[2] = 1.0;
        if (c.instances > 3)
            loads[3] = 0.55;
        EXPECT_EQ(runWithLoads(form, loads), QByteArray(c.bytes));
        EXPECT_EQ(m_runWrites, 1) << "a run's messages go to the device in one write";
        EXPECT_EQ(form.ProgressBar1->value(), 37);
        EXPECT_EQ(form.ProgressBar2->value(), c.instances > 2 ? 100 : 0);
        EXPECT_EQ(form.Label5->text(), QStringLiteral("загружена на 57 %"));
        // The icon's tooltip tells the figures under the title (those of the first run: the
        // second came within the interval the tooltip keeps between changes).
        EXPECT_EQ(
            form.TrayIcon1->toolTip(),
            QStringLiteral("%1\nЯдро 1: 0 %\nЯдро 2: 0 %\nПамять: 57 %").arg(applicationTitle()));
    }
}

TEST_F(RefreshTest, BarsKeepTheirRangeAndTheIndicatorFollowsThem) {
    // Figures outside 0..1 arrive when the clock steps back; the bar holds them to its range.
    const struct {
        double load;
        int bar;
        const char *digit;
    } cases[] = {
        {-0.2, 0, "0"},  {0.0, 0, "0"},   {0.049, 5, "0"},  {0.15, 15, "2"},  {0.25, 25, "2"},
        {0.45, 45, "4"}, {0.55, 55, "6"}, {0.95, 95, "10"}, {1.0, 100, "10"}, {1.5, 100, "10"},
    };
    TForm1 &form = createWithPort(1);
    // A baseline and an idle snapshot; each case below queues one snapshot after them.
    m_snapshots.queueLoads({0.0, 0.0, 0.0});
    form.Timer1Timer(form.Timer1);
    form.Timer1Timer(form.Timer1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.load);
        m_snapshots.queueLoads({0.0, c.load, c.load});
        form.Timer1Timer(form.Timer1);
        EXPECT_EQ(form.ProgressBar1->value(), c.bar);
        const QByteArray d(c.digit);
        EXPECT_EQ(drain(m_pty.master()).right(2 + d.size() + 2 + d.size() + 2 + d.size()),
                  "/3" + d + "/2" + d + "/3" + d);
    }
}

TEST_F(RefreshTest, WithThePortClosedTheDisplayStillRefreshes) {
    TForm1 &form = createWithPort(1);
    ASSERT_TRUE(form.BComPort1->Close());
    runWithLoads(form, {0.0, 0.62, 0.18});
    EXPECT_EQ(form.ProgressBar1->value(), 62);
    EXPECT_EQ(form.ProgressBar2->value(), 18);
    EXPECT_EQ(form.Label5->text(), QStringLiteral("загружена на 57 %"));
    EXPECT_TRUE(drain(m_pty.master()).isEmpty());
}

TEST_F(RefreshTest, OneInstanceUpdatesNothing) {
    TForm1 &form = createWithPort(1);
    EXPECT_TRUE(runWithLoads(form, {0.9}).isEmpty());
    EXPECT_EQ(form.ProgressBar1->value(), 0);
    EXPECT_EQ(form.ProgressBar2->value(), 0);
    EXPECT_EQ(form.Label5->text(), QStringLiteral("Label5"));
}

TEST_F(RefreshTest, NoInstanceAtAllIsAnIndexOutOfBounds) {
    TForm1 &form = createWithPort(1);
    m_snapshots.queueCounters({}, ScriptedSnapshots::kBaseStamp);
    try {
        form.Timer1Timer(form.Timer1);
        ADD_FAILURE() << "no error";
    } catch (const std::exception &error) {
        EXPECT_STREQ(error.what(), "CPU index out of bounds");
    }
    EXPECT_TRUE(drain(m_pty.master()).isEmpty());
}

TEST_F(RefreshTest, ASamplerErrorIsShownOnceAndTheNextTickRunsAgain) {
    TForm1 &form = createWithPort(1);
    m_snapshots.queueLoads({0.0, 0.3, 0.3});
    form.Timer1Timer(form.Timer1); // baseline
    drain(m_pty.master());

    // Three ticks in a row fail; each ends its run before anything is sent.
    m_snapshots.failSnapshots(3, "Unable to read /proc/stat: Input/output error (5)");
    for (int tick = 0; tick < 3; ++tick)
        QMetaObject::invokeMethod(form.Timer1, "timeout");
    const QList<QMessageBox *> boxes = visibleBoxes();
    ASSERT_EQ(boxes.size(), 1);
    // The text ends in ")", which lies below ".": no full stop is added.
    EXPECT_EQ(boxes.front()->text().toStdString(),
              "Unable to read /proc/stat: Input/output error (5)");
    EXPECT_TRUE(drain(m_pty.master()).isEmpty());

    // The next tick runs the whole cycle again.
    QMetaObject::invokeMethod(form.Timer1, "timeout");
    EXPECT_EQ(drain(m_pty.master()), QByteArray("/13/33/23/33"));
    EXPECT_EQ(visibleBoxes().size(), 1);
}

TEST_F(RefreshTest, ErrorsQuotingChangingDataShowOneBoxAtATime) {
    TForm1 &form = createWithPort(1);
    const std::string meminfo = m_dir.filePath(QStringLiteral("meminfo")).toStdString();
    auto tickWithMemTotal = [&](const std::string &value) {
        std::ofstream(meminfo) << "MemTotal: " << value << "\nMemFree: 100000 kB\n";
        m_snapshots.queueLoads({0.0, 0.3, 0.3});
        QMetaObject::invokeMethod(form.Timer1, "timeout");
    };
    const QString first = QStringLiteral(
        "Unable to parse the memory information: the MemTotal line reads \"MemTotal: 1x kB\"");

    // The text ends in a quote, which lies below ".": no full stop is added.
    // Each run's error quotes another line; the first box stays the only one.
    for (int run = 1; run <= 5; ++run)
        tickWithMemTotal(std::to_string(run) + "x kB");
    QList<QMessageBox *> boxes = visibleBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.front()->text(), first);

    // Once it is dismissed, the next error opens the next box.
    closeBoxes();
    tickWithMemTotal("6x kB");
    boxes = visibleBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.front()->text(), QString(first).replace(QStringLiteral("1x"), "6x"));

    // An error of another handler still has its own box.
    guarded([] { throw std::runtime_error("another handler"); }, form.Button1);
    EXPECT_EQ(visibleBoxes().size(), 2);
}

TEST_F(RefreshTest, AVanishedDeviceIsReportedOnceWhileTheDisplayGoesOn) {
    TForm1 &form = createWithPort(1);
    m_snapshots.queueLoads({0.0, 0.3, 0.3});
    form.Timer1Timer(form.Timer1);
    m_pty.closeMaster();
    QMetaObject::invokeMethod(form.Timer1, "timeout");
    // The first write failed; the display is refreshed all the same.
    EXPECT_EQ(form.ProgressBar1->value(), 30);
    EXPECT_EQ(form.ProgressBar2->value(), 30);
    EXPECT_EQ(form.Label5->text(), QStringLiteral("загружена на 57 %"));
    QMetaObject::invokeMethod(form.Timer1, "timeout");
    const QList<QMessageBox *> boxes = visibleBoxes();
    ASSERT_EQ(boxes.size(), 1);
    // The pseudo-terminal is named by its number, which the system gives to the next terminal:
    // the box says it is not waited for, and how to name it so that it is.
    EXPECT_EQ(boxes.front()->text(),
              QStringLiteral("Ошибка записи в порт. Порт %1 отключён или не отвечает. "
                             "Псевдотерминал, названный по номеру, Kvelta не ждёт: система отдаёт "
                             "этот номер следующему терминалу. Чтобы Kvelta следовала за "
                             "устройством, назовите его ссылкой: indicator-sim --link ПУТЬ или "
                             "link=ПУТЬ у socat.")
                  .arg(m_pty.slavePath()));
    EXPECT_FALSE(form.BComPort1->Connected()) << "a vanished device is released at once";
    EXPECT_TRUE(form.BComPort1->Close());
}

// An outage is one report, however the device comes and goes within it: an adapter that is
// back for a moment and gone again before a whole run reached it is still the same outage. A
// run carried whole ends it.
TEST_F(RefreshTest, AnIndicatorThatFlickersIsReportedOncePerOutage) {
    std::unique_ptr<Pty> device;
    TForm1 &form = createBehindLink(device);
    const QString &link = m_link;
    const auto run = [&] { this->run(form); };
    const auto plugAgain = [&] {
        device = std::make_unique<Pty>();
        pointLink(link, device->slavePath());
        return waitFor([&] { return form.BComPort1->Connected(); });
    };
    run();
    ASSERT_FALSE(drain(device->master()).isEmpty());

    device->closeMaster();
    run();
    ASSERT_EQ(visibleBoxes().size(), 1);
    closeBoxes(); // the user has read it

    ASSERT_TRUE(plugAgain());
    device->closeMaster(); // gone again before any run reached it
    run();
    EXPECT_TRUE(visibleBoxes().isEmpty()) << "the same outage was reported twice";

    ASSERT_TRUE(plugAgain());
    run();
    ASSERT_FALSE(drain(device->master()).isEmpty());
    device->closeMaster();
    run();
    EXPECT_EQ(visibleBoxes().size(), 1) << "a new outage after a carried run is news";
}

// The box about an unplugged indicator goes by itself once the indicator is back and carries a
// whole run; a box about anything else stays until it is answered.
TEST_F(RefreshTest, TheOutagesBoxGoesOnceTheStreamIsBack) {
    std::unique_ptr<Pty> device;
    TForm1 &form = createBehindLink(device);
    const QString &link = m_link;
    const auto run = [&] { this->run(form); };
    run();
    device->closeMaster();
    run();
    ASSERT_EQ(visibleBoxes().size(), 1);
    EXPECT_EQ(visibleBoxes().front()->text(),
              QStringLiteral("Ошибка записи в порт. Порт %1 отключён или не отвечает. Kvelta "
                             "откроет его снова сама, как только устройство вернётся.")
                  .arg(link));
    guarded([] { throw std::runtime_error("another handler's error"); }, form.Button1);

    device = std::make_unique<Pty>();
    pointLink(link, device->slavePath());
    ASSERT_TRUE(waitFor([&] { return form.BComPort1->Connected(); }));
    EXPECT_EQ(visibleBoxes().size(), 2) << "the stream is not back before a run has reached it";
    run();
    ASSERT_FALSE(drain(device->master()).isEmpty());
    ASSERT_TRUE(waitFor([&] { return visibleBoxes().size() == 1; }));
    EXPECT_EQ(visibleBoxes().front()->text(), QStringLiteral("another handler's error."));
}

TEST_F(RefreshTest, TheRunningTimerRefreshesEveryHalfSecond) {
    TForm1 &form = createWithPort(1);
    // A steady stream of snapshots; the timer's own ticks drive the cycle.
    for (int i = 0; i < 8; ++i)
        m_snapshots.queueLoads({0.0, 0.8, 0.2});
    form.Timer1->start();
    const QByteArray run("/18/38/22/32");
    QByteArray got;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            got += drain(m_pty.master());
            return got.count(run) >= 2;
        },
        5000));
    EXPECT_EQ(form.Timer1->interval(), 500);
}
