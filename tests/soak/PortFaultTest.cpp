// SPDX-License-Identifier: MIT
// The indicator going wrong under the running window: it stops reading, it is unplugged in the
// middle of a run and plugged in again, it is missing at start-up, its path disappears while the
// port is closed. Each outage shows the port's message once at most, the window goes on
// answering, and the stream comes back by itself once the device can take it again.

#include "BCPort.h"
#include "Main.h"
#include "PortKeeper.h"
#include "ProcessorSampler.h"
#include "Pty.h"
#include "SoakSupport.h"
#include "WindowFixture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono;

namespace {

const QString kWriteFailed = QStringLiteral("Ошибка записи в порт");
const QString kMissingPort = QStringLiteral("Попытка открыть несуществующий COM-порт");

// The boxes that begin with this sentence: what happened, before which port and what next.
int boxesWithText(const QString &headline) {
    int count = 0;
    for (QMessageBox *box : visibleBoxes())
        count += box->text().startsWith(headline + QLatin1Char('.'));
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
    static constexpr char kByte = 'x';
    long fill() {
        const QByteArray bytes(512, kByte);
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
    // Reads the indicator until `count` messages have come; checks each of them. Bytes a
    // Filler queued ahead of them are passed over.
    long readMessages(Pty &pty, long count, char filler = 0) {
        IndicatorStream stream;
        const bool came = QTest::qWaitFor(
            [&] {
                QByteArray bytes = drain(pty.master());
                if (filler)
                    bytes.replace(filler, QByteArray());
                stream.feed(bytes);
                return stream.messages() >= count;
            },
            10000);
        EXPECT_TRUE(came) << stream.messages() << " of " << count << " messages came";
        EXPECT_EQ(stream.malformed(), QByteArray());
        return stream.messages();
    }

    // A link in the place of /dev/serial/by-id/..., as long as such names run.
    QString byIdLink() {
        EXPECT_TRUE(m_linkDir.isValid());
        const QString folder = m_linkDir.filePath(QStringLiteral("serial/by-id"));
        EXPECT_TRUE(QDir().mkpath(folder));
        QString link = folder + QStringLiteral("/usb-FTDI_FT232R_USB_UART_");
        return link + QString(std::max<qsizetype>(70 - link.size(), 1), QLatin1Char('A'));
    }

    // A link whose path fits the 23 characters a name other than an absolute path keeps.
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

TEST_F(PortFaultTest,
       AStalledIndicatorCostsTheWindowOneWriteLimitShowsOneBoxAndResumesOnceDrained) {
    Pty pty;
    Filler filler(pty.slavePath());
    // The shipped limits: 1.1 s for a one-byte write.
    TForm1 &form = createWithPort(pty.slavePath());
    ASSERT_TRUE(waitRuns(3));
    EXPECT_GT(readMessages(pty, 4), 0);

    // While a write waits on the full queue, the user clicks: the event loop gets to the click
    // once that one write has given up, not after a run of them.
    std::atomic<bool> blocked{false};
    std::atomic<steady_clock::rep> postedAt{0};
    steady_clock::time_point answeredAt;
    QObject context;
    std::thread user([&] {
        const auto deadline = steady_clock::now() + seconds(10);
        while (steady_clock::now() < deadline && !(blocked = mainThreadBlockedInWrite()))
            std::this_thread::yield();
        postedAt = steady_clock::now().time_since_epoch().count();
        QMetaObject::invokeMethod(
            &context, [&] { answeredAt = steady_clock::now(); }, Qt::QueuedConnection);
    });
    ASSERT_GT(filler.fill(), 0);
    const bool answered =
        QTest::qWaitFor([&] { return answeredAt != steady_clock::time_point(); }, 20000);
    user.join();
    ASSERT_TRUE(blocked) << "no write waited on the full queue";
    ASSERT_TRUE(answered);
    const auto waited = answeredAt - steady_clock::time_point(steady_clock::duration(postedAt));
    std::cout << "the window answered after " << duration_cast<milliseconds>(waited).count()
              << " ms" << std::endl;
    EXPECT_LT(waited, milliseconds(1500));

    // One box for the outage; after its OK, further stalled runs show none and wait for nothing.
    ASSERT_TRUE(QTest::qWaitFor([] { return boxesWithText(kWriteFailed) == 1; }, 5000));
    closeBoxes();
    const int from = m_runs->runs();
    ASSERT_TRUE(waitRuns(40));
    EXPECT_LT(m_runs->end(m_runs->runs()) - m_runs->end(from + 1), seconds(2))
        << "stalled runs waited on the device";
    EXPECT_TRUE(visibleBoxes().isEmpty());
    EXPECT_TRUE(form.BComPort1->Connected()) << "a stalled device is still there";

    // The indicator reads again: the stream resumes with no click.
    filler.close();
    const long resumed = readMessages(pty, 8, Filler::kByte);
    EXPECT_GE(resumed, 8);
    EXPECT_TRUE(visibleBoxes().isEmpty());
}

TEST_F(PortFaultTest, AnIndicatorUnpluggedMidRunIsReleasedReportedOnceAndBackWithinASecond) {
    auto first = std::make_unique<Pty>();
    const QString link = byIdLink();
    pointLink(link, first->slavePath());
    TForm1 &form = createWithPort(link);
    ASSERT_TRUE(waitRuns(2));
    EXPECT_GT(readMessages(*first, 4), 0);
    const QString device = first->slavePath();
    const QString lock = tty::lockFilePath(device, tty::systemLockFolders().ours);
    EXPECT_TRUE(QFile::exists(lock));

    first->closeMaster();
    ASSERT_TRUE(QTest::qWaitFor([] { return boxesWithText(kWriteFailed) == 1; }, 5000));
    EXPECT_FALSE(form.BComPort1->Connected());
    EXPECT_FALSE(QFile::exists(lock)) << "our lock file would keep other programs out";
    EXPECT_FALSE(holdsDevice(device)) << "a later write would go to a dead descriptor";
    closeBoxes();
    ASSERT_TRUE(waitRuns(20));
    EXPECT_TRUE(visibleBoxes().isEmpty()) << "the outage was reported already";

    // Plugged in again under the same name: no click, the stream is back within a second.
    Pty second;
    const auto pluggedAt = steady_clock::now();
    pointLink(link, second.slavePath());
    const bool back = QTest::qWaitFor([&] { return !drain(second.master()).isEmpty(); }, 1000);
    std::cout << "stream back after "
              << duration_cast<milliseconds>(steady_clock::now() - pluggedAt).count() << " ms"
              << std::endl;
    EXPECT_TRUE(back);
    EXPECT_GE(readMessages(second, 8), 8);
    EXPECT_EQ(form.BComPort1->Port(), link);
    EXPECT_EQ(SettingsPanelOpen, 0);
    EXPECT_TRUE(visibleBoxes().isEmpty());
}

TEST_F(PortFaultTest, AnIndicatorMissingAtStartOpensWhenItIsPluggedIn) {
    const QString link = byIdLink();
    writeSettingsFile(settingsPath(), "[settings]\nport=" + link.toUtf8() + "\nshowmem=1\n");
    TForm1 &form = createForm();
    m_runs = std::make_unique<RunCounter>(form);
    EXPECT_FALSE(form.BComPort1->Connected());
    EXPECT_EQ(boxesWithText(kMissingPort), 1);
    closeBoxes();

    Pty pty;
    pointLink(link, pty.slavePath());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.BComPort1->Connected(); }, 1000));
    EXPECT_GE(readMessages(pty, 8), 8);
    EXPECT_TRUE(visibleBoxes().isEmpty());
}

TEST_F(PortFaultTest, FiftyUnplugsAndReplugsKeepTheDescriptorsAndTheBoxes) {
    auto pty = std::make_unique<Pty>();
    const QString link = byIdLink();
    pointLink(link, pty->slavePath());
    TForm1 &form = createWithPort(link);
    auto cycle = [&] {
        if (readMessages(*pty, 4) < 4)
            return false;
        pty->closeMaster();
        if (!QTest::qWaitFor([&] { return !form.BComPort1->Connected(); }, 5000))
            return false;
        pty = std::make_unique<Pty>();
        pointLink(link, pty->slavePath());
        return QTest::qWaitFor([&] { return form.BComPort1->Connected(); }, 1000);
    };
    ASSERT_TRUE(cycle());
    const int fds = countEntries("/proc/self/fd");
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(cycle()) << "cycle " << i;
    EXPECT_GE(readMessages(*pty, 4), 4);
    EXPECT_EQ(countEntries("/proc/self/fd"), fds);
    // Each outage's box went once the stream was back: none piles up.
    EXPECT_TRUE(QTest::qWaitFor([] { return visibleBoxes().isEmpty(); }, 2000))
        << visibleBoxes().size() << " boxes";
}

// A kernel name such as /dev/ttyUSB0, here a link standing for one. A pseudo-terminal has no USB
// identity: the test tells the window's port keeper which adapter each pty stands for.
TEST_F(PortFaultTest, TheAdapterIsFollowedToAnotherNameAndAnotherOneUnderTheOldNameIsLeftAlone) {
    const PortIdentity adapter{QStringLiteral("0403"), QStringLiteral("6001"), QStringLiteral("A1"),
                               QStringLiteral("usb-0:1")};
    const PortIdentity stranger{QStringLiteral("0403"), QStringLiteral("6001"),
                                QStringLiteral("B2"), QStringLiteral("usb-0:2")};
    QHash<QString, PortIdentity> identities;
    const QString folder = m_linkDir.filePath(QStringLiteral("dev"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString name = folder + QStringLiteral("/ttyUSB0");
    auto first = std::make_unique<Pty>();
    identities.insert(first->slavePath(), adapter);
    pointLink(name, first->slavePath());
    TForm1 &form = createWithPort(name);
    PortKeeper &keeper = form.portKeeper();
    keeper.setPortSource([&] { return portsWith(identities); });
    keeper.setIdentityDelay(0);
    // The user closes and opens the port: the keeper takes the adapter's identity.
    form.Button1->click();
    form.Button1->click();
    ASSERT_TRUE(form.BComPort1->Connected());
    ASSERT_TRUE(waitRuns(2));
    EXPECT_GT(readMessages(*first, 4), 0);

    identities.remove(first->slavePath());
    first->closeMaster();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.BComPort1->Connected(); }, 5000));
    Pty other;
    identities.insert(other.slavePath(), stranger);
    pointLink(name, other.slavePath());
    ASSERT_TRUE(waitRuns(40));
    EXPECT_FALSE(form.BComPort1->Connected()) << "another adapter took the old name";
    EXPECT_TRUE(drain(other.master()).isEmpty());
    // The outage's box, and one for the adapter that took the name, naming both.
    QStringList texts;
    for (const QMessageBox *box : visibleBoxes())
        texts << box->text();
    EXPECT_EQ(texts.size(), 2) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(texts
                  .filter(QStringLiteral("вместо индикатора (0403:6001, серийный номер A1) "
                                         "подключено другое устройство (0403:6001, серийный "
                                         "номер B2)"))
                  .size(),
              1)
        << texts.join(QLatin1Char('|')).toStdString();

    Pty back;
    identities.insert(back.slavePath(), adapter);
    pointLink(folder + QStringLiteral("/ttyUSB1"), back.slavePath());
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.BComPort1->Connected(); }, 1000));
    EXPECT_EQ(form.BComPort1->devicePath(), back.slavePath());
    EXPECT_EQ(form.BComPort1->Port(), name) << "the user's name stays";
    EXPECT_GE(readMessages(back, 8), 8);
    EXPECT_TRUE(drain(other.master()).isEmpty());
    // The indicator carries its readings again: both boxes have had their day.
    EXPECT_TRUE(QTest::qWaitFor([] { return visibleBoxes().isEmpty(); }, 2000));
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
