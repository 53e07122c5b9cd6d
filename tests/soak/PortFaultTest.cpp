// The indicator going wrong under the running window: it stops reading, it vanishes in the
// middle of a write, its path disappears while the port is closed. Each fault shows the port's
// message once at most, the window goes on, and the port opens again once a device is back and
// the panel is toggled.

#include "BCPort.h"
#include "Main.h"
#include "ProcessorSampler.h"
#include "Pty.h"
#include "SoakSupport.h"
#include "WindowFixture.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono;

namespace {

const QString kWriteFailed = QStringLiteral("Ошибка записи в порт.");
const QString kMissingPort = QStringLiteral("Попытка открыть несуществующий COM-порт.");

int boxesWithText(const QString &text) {
    int count = 0;
    for (QMessageBox *box : visibleBoxes())
        count += box->text() == text;
    return count;
}

// A second descriptor on the terminal's device side, opened before the port takes it
// exclusively: through it the test fills the queue towards the indicator, which never reads.
class Filler {
public:
    explicit Filler(const QString &slavePath)
        : m_fd(::open(QFile::encodeName(slavePath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        EXPECT_GE(m_fd, 0) << std::strerror(errno);
    }
    ~Filler() { close(); }
    // Writes until the terminal takes no more, not even one byte; returns the bytes it took.
    // The kernel queues in buffers of its own: a large write can be refused while the last
    // buffer still has room for the indicator's one-byte writes, so the chunks shrink to one
    // byte. Queued bytes move on in the background and may make room again, so the queue
    // counts as full once it has stayed without room for a while.
    long fill() {
        const QByteArray bytes(512, 'x');
        qsizetype chunk = bytes.size();
        long taken = 0;
        for (;;) {
            const ssize_t n = ::write(m_fd, bytes.constData(), size_t(chunk));
            if (n > 0) {
                taken += n;
                continue;
            }
            if (errno != EAGAIN) {
                ADD_FAILURE() << std::strerror(errno);
                return taken;
            }
            if (chunk > 1) {
                chunk /= 2;
                continue;
            }
            pollfd entry{m_fd, POLLOUT, 0};
            if (::poll(&entry, 1, 200) == 0)
                return taken;
            chunk = bytes.size();
        }
    }
    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// Points the link at a new target in one step, as udev re-creates a by-id link.
void pointLink(const QString &link, const QString &target) {
    const QByteArray staged = QFile::encodeName(link + QStringLiteral(".new"));
    ::unlink(staged.constData());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), staged.constData()), 0);
    ASSERT_EQ(::rename(staged.constData(), QFile::encodeName(link).constData()), 0);
}

// True while the user-interface thread waits inside a port write: a poll on one descriptor
// with the write's time limit, where the event loop would wait for its 5 ms timer.
bool mainThreadBlockedInWrite() {
    std::ifstream file("/proc/self/task/" + std::to_string(::getpid()) + "/syscall");
    long number = -1;
    std::string fds, nfds, timeout;
    if (!(file >> number >> fds >> nfds >> timeout))
        return false;
    return number == 7 /* poll */ && std::stoul(nfds, nullptr, 16) == 1 &&
           std::stoul(timeout, nullptr, 16) >= 200;
}

class PortFaultTest : public SamplingWindowTest {
protected:
    TForm1 &createWithPort(const QString &port) {
        writeSettingsFile(settingsPath(), "[settings]\nport=" + port.toUtf8() + "\nshowmem=1\n");
        TForm1 &form = createForm();
        EXPECT_TRUE(form.BComPort1->Connected());
        m_runs = std::make_unique<RunCounter>(form);
        return form;
    }
    // Waits for `count` more runs of the running refresh timer.
    // The bound allows for stalled runs and for a build with the shipped interval.
    bool waitRuns(int count) {
        const int target = m_runs->runs() + count;
        const int bound = 20000 + count * m_form->Timer1->interval();
        return QTest::qWaitFor([&] { return m_runs->runs() >= target; }, bound);
    }
    // Reads the indicator until `count` messages have come; checks each of them.
    long readMessages(Pty &pty, long count) {
        IndicatorStream stream;
        const bool came = QTest::qWaitFor(
            [&] {
                stream.feed(drain(pty.master()));
                return stream.messages() >= count;
            },
            10000);
        EXPECT_TRUE(came) << stream.messages() << " of " << count << " messages came";
        EXPECT_EQ(stream.malformed(), QByteArray());
        return stream.messages();
    }

    // A link in the place of /dev/serial/by-id/...: its path has to fit the 23 characters the
    // stored port name keeps.
    QString shortLink() {
        EXPECT_TRUE(m_linkDir.isValid());
        const QString link = m_linkDir.filePath(QStringLiteral("ind"));
        EXPECT_LE(link.size(), 23) << link.toStdString();
        return link;
    }

    std::unique_ptr<RunCounter> m_runs;
    QTemporaryDir m_linkDir{QStringLiteral("/tmp/kvXXXXXX")};
};

} // namespace

TEST_F(PortFaultTest, AStalledIndicatorHoldsEachWriteToItsLimitAndTheWindowAnswersBetweenRuns) {
    Pty pty;
    Filler filler(pty.slavePath());
    TForm1 &form = createWithPort(pty.slavePath());
    // Short limits keep the stalled runs brief; the limits' own arithmetic is the link's test.
    form.BComPort1->Timeouts().WriteTotalMultiplier = 20;
    form.BComPort1->Timeouts().WriteTotalConstant = 100;
    constexpr milliseconds kOneByteLimit(120);
    constexpr int kWritesPerRunAtMost = 4 * 3;
    ASSERT_TRUE(waitRuns(3));
    EXPECT_GT(readMessages(pty, 4), 0);

    const long queued = filler.fill();
    std::cout << "pseudo-terminal took " << queued << " bytes before it blocked" << std::endl;
    EXPECT_GT(queued, 0);
    const int stalledFrom = m_runs->runs() + 1;
    ASSERT_TRUE(waitRuns(3));
    for (int k = stalledFrom + 1; k <= stalledFrom + 2; ++k) {
        const auto took = m_runs->end(k) - m_runs->end(k - 1);
        EXPECT_GE(took, kOneByteLimit) << "run " << k << " did not wait for the indicator";
        EXPECT_LT(took, kWritesPerRunAtMost * kOneByteLimit + seconds(2)) << "run " << k;
    }
    EXPECT_TRUE(form.BComPort1->Connected());
    EXPECT_TRUE(visibleBoxes().isEmpty()) << "a write that runs out of time is no failure";

    // A click made during a stalled run is handled at the next break between runs, not after
    // the indicator has recovered.
    int postedAt = -1, handledAt = -1;
    QObject context;
    QObject::connect(form.Button1, &QPushButton::clicked, &context,
                     [&] { handledAt = m_runs->runs(); });
    m_runs->onRun([&](int run) {
        if (postedAt < 0) {
            postedAt = run;
            QMetaObject::invokeMethod(form.Button1, &QPushButton::click, Qt::QueuedConnection);
        }
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return handledAt >= 0; }, 20000));
    m_runs->onRun(nullptr);
    EXPECT_LE(handledAt, postedAt + 1);
    EXPECT_EQ(SettingsPanelOpen, 1);
    EXPECT_FALSE(form.BComPort1->Connected());

    // The indicator reads again: closing the panel reopens the port and messages flow.
    drain(pty.master());
    form.Button1->click();
    EXPECT_TRUE(form.BComPort1->Connected());
    EXPECT_EQ(SettingsPanelOpen, 0);
    EXPECT_GE(readMessages(pty, 8), 8);
    EXPECT_TRUE(visibleBoxes().isEmpty());
}

TEST_F(PortFaultTest, AnIndicatorVanishingMidWriteShowsTheWriteErrorOnceAndComesBackByItsLink) {
    auto first = std::make_unique<Pty>();
    const QString link = shortLink();
    pointLink(link, first->slavePath());
    Filler filler(first->slavePath());
    TForm1 &form = createWithPort(link);
    ASSERT_TRUE(waitRuns(2));
    ASSERT_GT(filler.fill(), 0);

    // With the queue full, the next write waits out its limit (1.1 s for one byte); the
    // indicator goes away while it waits.
    std::atomic<bool> sawWriteWaiting{false};
    std::thread unplug([&] {
        const auto deadline = steady_clock::now() + seconds(10);
        while (steady_clock::now() < deadline && !sawWriteWaiting) {
            sawWriteWaiting = mainThreadBlockedInWrite();
            std::this_thread::yield();
        }
        first->closeMaster(); // the user-interface thread leaves this pty alone meanwhile
    });
    const bool shown = QTest::qWaitFor([] { return boxesWithText(kWriteFailed) == 1; }, 20000);
    unplug.join();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(sawWriteWaiting) << "the device went away between writes, not during one";
    filler.close();

    // Every further run fails at its first write; the one box stays the only one.
    ASSERT_TRUE(waitRuns(20));
    EXPECT_EQ(boxesWithText(kWriteFailed), 1);
    EXPECT_EQ(visibleBoxes().size(), 1);
    EXPECT_TRUE(form.BComPort1->Connected()) << "a failed write leaves the port open";

    // The device comes back under the same link; a toggle of the panel closes the dead port
    // and opens the new one.
    Pty second;
    pointLink(link, second.slavePath());
    form.Button1->click();
    EXPECT_EQ(SettingsPanelOpen, 1);
    EXPECT_FALSE(form.BComPort1->Connected());
    form.Button1->click();
    EXPECT_EQ(SettingsPanelOpen, 0);
    ASSERT_TRUE(form.BComPort1->Connected());
    EXPECT_GE(readMessages(second, 8), 8);
    EXPECT_EQ(visibleBoxes().size(), 1);
}

TEST_F(PortFaultTest, APortPathVanishingWhileClosedShowsTheMissingPortOnceUntilADeviceIsBack) {
    // The link the port is named by goes, or the device node behind it does.
    for (const bool nodeGoes : {false, true}) {
        SCOPED_TRACE(nodeGoes ? "device node removed" : "link removed");
        m_form.reset();
        closeBoxes();
        auto first = std::make_unique<Pty>();
        const QString link = shortLink();
        pointLink(link, first->slavePath());
        TForm1 &form = createWithPort(link);
        form.Button1->click();
        ASSERT_EQ(SettingsPanelOpen, 1);
        ASSERT_FALSE(form.BComPort1->Connected());

        if (nodeGoes) {
            const QString node = first->slavePath();
            first.reset(); // with no side open, the kernel removes the node
            ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(node); }, 5000));
        } else {
            ASSERT_EQ(::unlink(QFile::encodeName(link).constData()), 0);
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            form.Button1->click();
            ASSERT_TRUE(waitRuns(2));
        }
        EXPECT_EQ(boxesWithText(kMissingPort), 1);
        EXPECT_EQ(visibleBoxes().size(), 1);
        EXPECT_EQ(SettingsPanelOpen, 1);
        EXPECT_EQ(form.Button1->text(), QStringLiteral("<< Настройки"));
        EXPECT_FALSE(form.BComPort1->Connected());

        // A new device, typed into the box and confirmed; closing the panel opens it.
        Pty second;
        form.ComboBox1->setEditText(second.slavePath());
        form.Button2->click();
        EXPECT_FALSE(form.BComPort1->Connected());
        EXPECT_EQ(form.BComPort1->Port(), second.slavePath());
        form.Button1->click();
        EXPECT_EQ(SettingsPanelOpen, 0);
        ASSERT_TRUE(form.BComPort1->Connected());
        EXPECT_GE(readMessages(second, 8), 8);
        EXPECT_EQ(visibleBoxes().size(), 1);
        m_form.reset();
    }
}
