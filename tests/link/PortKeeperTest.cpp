// SPDX-License-Identifier: MIT
// The indicator unplugged and plugged in again behind a stable name: a symlink in a folder of
// the test's own stands for /dev/serial/by-id/..., a pseudo-terminal for the adapter. Pulling
// the plug closes the pty's master (the slave hangs up, as a USB tty does); plugging it in
// again makes a new pty and points the link at it in one step, as udev does.

#include "PortKeeper.h"
#include "ErrorOf.h"
#include "LineUpdate.h"
#include "OtherProgram.h"
#include "Pty.h"
#include "linux/TtyDevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The keeper's slow look in these tests; the program's own is 2 s.
constexpr int kRetryMs = 50;

class PortKeeperTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(m_byId));
        m_link = m_byId + QStringLiteral("/usb-Indicator_0001-if00-port0");
        m_keeper.setIdentityDelay(0);
        m_keeper.setRetryInterval(kRetryMs);
        // A pty has no USB identity: the test says which adapter each pty stands for.
        m_keeper.setPortSource([this] { return portsWith(m_identities); });
        QObject::connect(&m_keeper, &PortKeeper::reopened, [this] { ++m_reopened; });
        QObject::connect(&m_keeper, &PortKeeper::retryFailed, [this] { ++m_failedLooks; });
    }
    // Waits until the keeper has looked `looks` more times and found nothing it may open.
    bool looksAgain(int looks) {
        const int target = m_failedLooks + looks;
        return waitFor([&] { return m_failedLooks >= target; });
    }

    // Plugs an adapter in: a new pty, with an identity when one is given.
    std::unique_ptr<Pty> plug(const PortIdentity &identity = {}) {
        auto pty = std::make_unique<Pty>();
        if (!identity.vendor.isEmpty())
            m_identities.insert(pty->slavePath(), identity);
        return pty;
    }
    void unplug(std::unique_ptr<Pty> &pty) {
        m_identities.remove(pty->slavePath());
        pty.reset();
    }
    void openBehindLink(Pty &pty) {
        pointLink(m_link, pty.slavePath());
        m_port.SetPort(m_link);
        ASSERT_TRUE(m_port.Open());
        m_keeper.setWanted(true);
        QCoreApplication::processEvents(); // the identity is read once the open is done
    }
    // The refresh cycle's side: one message, which fails once the device has gone.
    bool send() {
        try {
            LineUpdate(m_port, 1, 5);
            return true;
        } catch (const EComPort &) {
            return false;
        }
    }
    // The user's adapter, opened behind the link and unplugged.
    void openAndLose(const PortIdentity &identity) {
        auto first = plug(identity);
        openBehindLink(*first);
        unplug(first);
        EXPECT_FALSE(send());
    }
    bool arrives(Pty &pty) {
        if (!send())
            return false;
        return pty.read(3) == QByteArray("/15");
    }

    QTemporaryDir m_dir{QStringLiteral("/tmp/kvXXXXXX")};
    // The test's own folder of stable names, where the device looks for them.
    QString m_byId = m_dir.filePath(QStringLiteral("by-id"));
    QString m_link;
    QHash<QString, PortIdentity> m_identities;
    TBComPort m_port{withStableNames(m_byId)};
    PortKeeper m_keeper{m_port};
    int m_reopened = 0;
    int m_failedLooks = 0;
};

const PortIdentity kAdapter{QStringLiteral("0403"), QStringLiteral("6001"), QStringLiteral("A1"),
                            QStringLiteral("pci-0000:00:14.0-usb-0:1:1.0")};
const PortIdentity kOtherAdapter{QStringLiteral("0403"), QStringLiteral("6001"),
                                 QStringLiteral("B2"),
                                 QStringLiteral("pci-0000:00:14.0-usb-0:2:1.0")};
// CH340 clones: vendor and product, no serial number; every one of them reads the same, and only
// the USB socket each sits in tells them apart.
const PortIdentity kClone{QStringLiteral("1a86"), QStringLiteral("7523"), QString(),
                          QStringLiteral("pci-0000:00:14.0-usb-0:1:1.0")};
const PortIdentity kCloneElsewhere{QStringLiteral("1a86"), QStringLiteral("7523"), QString(),
                                   QStringLiteral("pci-0000:00:14.0-usb-0:3:1.0")};

TEST_F(PortKeeperTest, ADeviceGoneIsReleasedAndReopenedUnderTheSameNameWithoutAClick) {
    auto first = plug();
    openBehindLink(*first);
    ASSERT_TRUE(arrives(*first));
    const QString device = first->slavePath();
    const QString lock = tty::lockFilePath(device, tty::systemLockFolders().ours);
    ASSERT_TRUE(QFile::exists(lock));

    first->closeMaster();
    EXPECT_FALSE(send());
    EXPECT_FALSE(m_port.Connected());
    EXPECT_FALSE(holdsDevice(device)) << "no later write may go to a dead descriptor";
    EXPECT_FALSE(QFile::exists(lock)) << "our lock file would keep other programs out";
    EXPECT_TRUE(m_keeper.watching());
    QCoreApplication::processEvents();
    EXPECT_EQ(m_reopened, 0);

    auto second = plug();
    const auto pluggedAt = Clock::now();
    pointLink(m_link, second->slavePath());
    ASSERT_TRUE(waitFor([&] { return m_reopened == 1; }, 1000)) << "not back within a second";
    std::cout
        << "reopened after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pluggedAt).count()
        << " ms" << std::endl;
    EXPECT_TRUE(m_port.Connected());
    EXPECT_EQ(m_port.Port(), m_link) << "the user's name stays";
    EXPECT_EQ(m_port.devicePath(), second->slavePath());
    EXPECT_FALSE(m_keeper.watching()) << "nothing is watched while the port is open";
    EXPECT_TRUE(arrives(*second));
}

TEST_F(PortKeeperTest, APortMissingFromTheStartOpensWhenItAppears) {
    m_port.SetPort(m_link);
    EXPECT_THROW(m_port.Open(), EComPort);
    m_keeper.setWanted(true);
    EXPECT_TRUE(m_keeper.watching());

    auto pty = plug();
    pointLink(m_link, pty->slavePath());
    ASSERT_TRUE(waitFor([&] { return m_port.Connected(); }, 1000));
    EXPECT_TRUE(arrives(*pty));
}

// The folder of the stable names may itself appear only with the first adapter, its link
// right after it: the link may come between the keeper's look and its watch of the new folder.
// No slow look helps here, so only the folder's own events can bring the port back.
TEST_F(PortKeeperTest, AFolderThatAppearsLaterIsWatchedToo) {
    m_keeper.setRetryInterval(3600 * 1000);
    const QString byId = m_dir.filePath(QStringLiteral("serial/by-id"));
    const QString link = byId + QStringLiteral("/usb-Indicator_0002-if00-port0");
    m_port.SetPort(link);
    m_keeper.setWanted(true);
    ASSERT_TRUE(looksAgain(1)); // the first look, before the folder exists
    auto pty = plug();
    bool linked = false;
    QObject::connect(&m_keeper, &PortKeeper::retryFailed, [&] {
        if (!linked && QFileInfo(byId).isDir()) {
            linked = true;
            pointLink(link, pty->slavePath());
        }
    });
    ASSERT_TRUE(QDir().mkpath(byId));
    ASSERT_TRUE(waitFor([&] { return m_port.Connected(); }, 1000));
    EXPECT_TRUE(linked) << "the link was to appear right after a look into the new folder";
}

TEST_F(PortKeeperTest, NothingReopensWhileTheUserHasThePortClosed) {
    auto first = plug();
    openBehindLink(*first);
    first->closeMaster();
    EXPECT_FALSE(send());
    EXPECT_TRUE(m_keeper.retrying());
    m_keeper.setWanted(false); // the settings panel opens
    EXPECT_FALSE(m_keeper.watching());
    EXPECT_FALSE(m_keeper.retrying());

    auto second = plug();
    pointLink(m_link, second->slavePath());
    // Ten of the keeper's periods: it would have looked, and found the port, in each.
    QTest::qWait(10 * kRetryMs);
    EXPECT_EQ(m_failedLooks, 0);
    EXPECT_FALSE(m_port.Connected());
    m_keeper.setWanted(true); // the panel closes without the user's own open
    ASSERT_TRUE(waitFor([&] { return m_port.Connected(); }, 1000));
}

// A kernel name such as /dev/ttyUSB0: the link stands for it here. The adapter returns under
// another name because another one took the first.
TEST_F(PortKeeperTest, TheSameAdapterUnderAnotherNameIsFollowed) {
    openAndLose(kAdapter);

    auto back = plug(kAdapter);
    pointLink(m_byId + QStringLiteral("/other-name"), back->slavePath());
    ASSERT_TRUE(waitFor([&] { return m_port.Connected(); }, 1000));
    EXPECT_EQ(m_port.devicePath(), back->slavePath());
    EXPECT_EQ(m_port.Port(), m_link);
    EXPECT_TRUE(arrives(*back));
}

// Another adapter under the indicator's name is told of once, naming both, and waits for the
// user: it is never opened on its own.
// Reading the system's port list takes milliseconds (SetupAPI on Windows): a look during an
// outage reads it once, however many ports there are to compare.
TEST_F(PortKeeperTest, ALookReadsTheSystemsPortsOnce) {
    int readings = 0;
    m_keeper.setPortSource([&] {
        ++readings;
        return portsWith(m_identities);
    });
    openAndLose(kAdapter);
    auto stranger = plug(kOtherAdapter);
    auto clone = plug(kClone);
    auto another = plug(kCloneElsewhere);
    pointLink(m_link, stranger->slavePath());
    ASSERT_TRUE(looksAgain(1));
    const int looks = m_failedLooks;
    const int before = readings;
    ASSERT_TRUE(looksAgain(3));
    EXPECT_EQ(readings - before, m_failedLooks - looks) << "readings per look";
    EXPECT_FALSE(m_port.Connected());
}

TEST_F(PortKeeperTest, ADifferentAdapterUnderTheOldNameIsNotOpened) {
    QStringList told;
    QObject::connect(&m_keeper, &PortKeeper::strangerFound,
                     [&](const QString &text) { told << text; });
    openAndLose(kAdapter);

    auto stranger = plug(kOtherAdapter);
    pointLink(m_link, stranger->slavePath());
    ASSERT_TRUE(looksAgain(3)); // three looks, each of which found the stranger under the name
    EXPECT_FALSE(m_port.Connected());
    EXPECT_FALSE(holdsDevice(stranger->slavePath()));
    EXPECT_TRUE(m_keeper.watching());
    EXPECT_EQ(told, QStringList{
                        QStringLiteral(
                            "Порт %1: вместо индикатора (0403:6001, серийный номер A1) подключено "
                            "другое устройство (0403:6001, серийный номер B2). Если это индикатор, "
                            "подтвердите порт кнопкой «Открыть» на панели настроек")
                            .arg(m_link)});

    // The user's adapter comes back elsewhere: that one is taken.
    auto back = plug(kAdapter);
    pointLink(m_byId + QStringLiteral("/moved"), back->slavePath());
    ASSERT_TRUE(waitFor([&] { return m_port.Connected(); }, 1000));
    EXPECT_EQ(m_port.devicePath(), back->slavePath());
}

// The system's port list tells what is plugged in. A name may still lead to a device it does not
// list (on Windows a COM name leads to its device path whether or not its adapter is there): that
// is no other adapter, and no box says so; the user's adapter is taken when it is back.
TEST_F(PortKeeperTest, ANameThePortListDoesNotHoldIsMissingNotAnotherAdapter) {
    int told = 0;
    QObject::connect(&m_keeper, &PortKeeper::strangerFound, [&] { ++told; });
    openAndLose(kAdapter);

    auto unlisted = plug();
    pointLink(m_link, unlisted->slavePath());
    ASSERT_TRUE(looksAgain(3));
    EXPECT_EQ(told, 0);
    EXPECT_FALSE(holdsDevice(unlisted->slavePath()));
    EXPECT_TRUE(m_keeper.watching());

    auto back = plug(kAdapter);
    pointLink(m_link, back->slavePath());
    ASSERT_TRUE(waitFor([&] { return m_port.Connected(); }, 1000));
    EXPECT_EQ(m_port.devicePath(), back->slavePath());
}

// Two adapters of the same make without serial numbers differ only in the USB socket each sits in
// (their by-id names are the same): once the user's is unplugged, the other is never taken for it,
// and the user's is taken again when it comes back to its socket.
TEST_F(PortKeeperTest, AdaptersWithoutASerialNumberAreKnownByTheirSocket) {
    int told = 0;
    QObject::connect(&m_keeper, &PortKeeper::strangerFound, [&] { ++told; });
    openAndLose(kClone);

    auto twin = plug(kCloneElsewhere);
    pointLink(m_link, twin->slavePath());
    ASSERT_TRUE(looksAgain(3));
    EXPECT_FALSE(m_port.Connected());
    EXPECT_FALSE(holdsDevice(twin->slavePath())) << "the twin was opened: its DTR raised";
    EXPECT_EQ(twin->drain(), QByteArray());
    EXPECT_EQ(told, 1);

    auto back = plug(kClone);
    pointLink(m_link, back->slavePath());
    ASSERT_TRUE(waitFor([&] { return m_port.Connected(); }, 1000));
    EXPECT_EQ(m_port.devicePath(), back->slavePath());
}

// Whoever reopens an unchanged name (the settings panel closing, not only the keeper) gets the
// adapter that was followed, not a stranger that has since taken its old name; a name the user
// confirms anew is opened as given.
TEST_F(PortKeeperTest, EveryReopenOfAnUnchangedNameFollowsTheAdapter) {
    openAndLose(kAdapter);
    auto moved = plug(kAdapter);
    pointLink(m_byId + QStringLiteral("/moved"), moved->slavePath());
    ASSERT_TRUE(waitFor([&] { return m_port.Connected(); }, 1000));
    auto stranger = plug(kOtherAdapter);
    pointLink(m_link, stranger->slavePath());

    // The panel opens and closes.
    m_keeper.setWanted(false);
    ASSERT_TRUE(m_port.Close());
    m_keeper.open();
    EXPECT_EQ(m_port.devicePath(), moved->slavePath());
    EXPECT_TRUE(arrives(*moved));

    // The adapter is gone for good: the open fails rather than take the stranger, and says what
    // is there instead.
    ASSERT_TRUE(m_port.Close());
    unplug(moved);
    EXPECT_EQ(errorOf<EComPort>([&] { m_keeper.open(); }),
              "Порт " + m_link.toStdString() +
                  ": вместо индикатора (0403:6001, серийный номер A1) подключено другое "
                  "устройство (0403:6001, серийный номер B2). Если это индикатор, подтвердите "
                  "порт кнопкой «Открыть» на панели настроек");
    EXPECT_FALSE(holdsDevice(stranger->slavePath()));

    // The user confirms the name: whatever is there now is the indicator.
    m_keeper.nameConfirmed();
    m_keeper.open();
    EXPECT_EQ(m_port.devicePath(), stranger->slavePath());
    EXPECT_TRUE(arrives(*stranger));
}

// The indicator was a pseudo-terminal (the simulator's) named by its number; after it has gone,
// the system gives that number to the next terminal anyone opens. Such a name is not waited for:
// whatever comes under it is somebody else's, and nothing reaches it. Reached through a link of
// the user's own, a pseudo-terminal is followed as an adapter is, and a terminal a session runs in
// behind the link is still never opened: nothing reaches the shell's screen.
TEST_F(PortKeeperTest, APseudoTerminalKnownByItsNumberIsNotWaitedFor) {
    auto first = plug();
    const QString name = first->slavePath();
    m_port.SetPort(name);
    ASSERT_TRUE(m_port.Open());
    m_keeper.setWanted(true);
    first->closeMaster();
    const std::string lost = errorOf<EComPort>([&] { LineUpdate(m_port, 1, 5); });
    EXPECT_NE(lost.find("Псевдотерминал, названный по номеру, Kvelta не ждёт"), std::string::npos)
        << lost;
    EXPECT_FALSE(m_keeper.watching());
    EXPECT_FALSE(m_keeper.retrying());

    // New terminals until one has the old name, as the next terminal window would.
    std::vector<std::unique_ptr<Pty>> terminals;
    while (terminals.size() < 64 && (terminals.empty() || terminals.back()->slavePath() != name))
        terminals.push_back(std::make_unique<Pty>());
    ASSERT_EQ(terminals.back()->slavePath(), name) << "the name was not given out again";
    Pty &next = *terminals.back();
    // Three of the keeper's looks would have passed.
    EXPECT_FALSE(waitFor([&] { return m_port.Connected(); }, 3 * kRetryMs));
    EXPECT_EQ(next.drain(), QByteArray()) << "written to another program's terminal";

    // Behind a link, a new terminal that a shell runs in is looked at, never opened.
    m_keeper.setWanted(false);
    pointLink(m_link, next.slavePath());
    m_port.SetPort(m_link);
    TerminalSession session(next.slavePath());
    ASSERT_TRUE(session.running());
    const termios before = next.attributes();
    m_keeper.setWanted(true);
    ASSERT_TRUE(looksAgain(3));
    EXPECT_FALSE(m_port.Connected());
    EXPECT_EQ(next.drain(), QByteArray()) << "written onto the shell's screen";
    const termios after = next.attributes();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_TRUE(m_keeper.watching());
}

// Nor is a pseudo-terminal's number that is not there when the port is wanted (the simulator not
// started yet, a number left from an earlier run): the first look gives up on it.
TEST_F(PortKeeperTest, APseudoTerminalNumberThatIsNotThereIsNotWaitedFor) {
    // Far beyond the terminals any system hands out: no other terminal takes it meanwhile.
    m_port.SetPort(QStringLiteral("/dev/pts/999999"));
    m_keeper.setWanted(true);
    ASSERT_TRUE(looksAgain(1));
    EXPECT_FALSE(m_keeper.watching());
    EXPECT_FALSE(m_keeper.retrying());
}

// Another program that held the port lets it go: nothing changes in any folder, so only the
// keeper's slow look finds it free. At the program's own pace the stream is back within 3 s.
TEST_F(PortKeeperTest, APortAnotherProgramLetsGoIsTakenWithoutAnyEvent) {
    m_keeper.setRetryInterval(2000);
    auto pty = plug();
    pointLink(m_link, pty->slavePath());
    ExclusiveHolder holder(pty->slavePath());
    ASSERT_TRUE(holder.holding());
    m_port.SetPort(m_link);
    EXPECT_EQ(comPortHeadline([&] { m_port.Open(); }), "Порт занят другой программой");
    m_keeper.setWanted(true);
    EXPECT_TRUE(m_keeper.retrying());
    ASSERT_TRUE(looksAgain(1));

    holder.letGo();
    ASSERT_TRUE(waitFor([&] { return m_port.Connected(); }, 3000));
    EXPECT_FALSE(m_keeper.retrying()) << "an open port wakes nobody";
    EXPECT_FALSE(m_keeper.watching());
    EXPECT_TRUE(arrives(*pty));
}

TEST_F(PortKeeperTest, FiftyUnplugsAndReplugsLeaveNoDescriptorBehind) {
    auto pty = plug();
    openBehindLink(*pty);
    pty->closeMaster();
    EXPECT_FALSE(send());
    pty = plug();
    pointLink(m_link, pty->slavePath());
    ASSERT_TRUE(waitFor([&] { return m_port.Connected(); }));

    const int fds = countEntries("/proc/self/fd");
    for (int cycle = 0; cycle < 50; ++cycle) {
        ASSERT_TRUE(arrives(*pty)) << "cycle " << cycle;
        pty->closeMaster();
        ASSERT_FALSE(send());
        pty = plug();
        pointLink(m_link, pty->slavePath());
        ASSERT_TRUE(waitFor([&] { return m_port.Connected(); }, 1000)) << "cycle " << cycle;
    }
    EXPECT_EQ(countEntries("/proc/self/fd"), fds);
    EXPECT_EQ(m_reopened, 51);
}

TEST(OutageReport, OnceUntilARunIsCarriedOrTheUserOpens) {
    TBComPort port;
    PortKeeper keeper(port);
    EXPECT_TRUE(keeper.reportOutage());
    EXPECT_FALSE(keeper.reportOutage());
    EXPECT_FALSE(keeper.reportOutage());
    keeper.runCarried();
    EXPECT_TRUE(keeper.reportOutage());
    EXPECT_FALSE(keeper.reportOutage());
    keeper.userOpened();
    EXPECT_TRUE(keeper.reportOutage());
}

} // namespace
