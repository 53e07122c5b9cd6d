// The indicator unplugged and plugged in again behind a stable name: a symlink in a folder of
// the test's own stands for /dev/serial/by-id/..., a pseudo-terminal for the adapter. Pulling
// the plug closes the pty's master (the slave hangs up, as a USB tty does); plugging it in
// again makes a new pty and points the link at it in one step, as udev does.

#include "PortKeeper.h"
#include "LineUpdate.h"
#include "Pty.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

class PortKeeperTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_byId = m_dir.filePath(QStringLiteral("by-id"));
        ASSERT_TRUE(QDir().mkpath(m_byId));
        m_link = m_byId + QStringLiteral("/usb-Indicator_0001-if00-port0");
        m_keeper.setStableNameDirectories({m_byId});
        m_keeper.setIdentityDelay(0);
        // A pty has no USB identity: the test says which adapter each pty stands for.
        m_keeper.setIdentitySource(
            {[this](const QString &path) { return m_identities.value(path); },
             [this] { return m_identities.keys(); }});
        QObject::connect(&m_keeper, &PortKeeper::reopened, [this] { ++m_reopened; });
    }

    // Plugs an adapter in: a new pty, with an identity when one is given.
    std::unique_ptr<Pty> plug(const PortIdentity &identity = {}) {
        auto pty = std::make_unique<Pty>();
        if (identity.known())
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
    QString m_byId;
    QString m_link;
    QHash<QString, PortIdentity> m_identities;
    TBComPort m_port;
    PortKeeper m_keeper{m_port};
    int m_reopened = 0;
};

const PortIdentity kAdapter{QStringLiteral("0403"), QStringLiteral("6001"), QStringLiteral("A1")};
const PortIdentity kOtherAdapter{QStringLiteral("0403"), QStringLiteral("6001"),
                                 QStringLiteral("B2")};

TEST_F(PortKeeperTest, ADeviceGoneIsReleasedAndReopenedUnderTheSameNameWithoutAClick) {
    auto first = plug();
    openBehindLink(*first);
    ASSERT_TRUE(arrives(*first));
    const QString device = first->slavePath();
    const QString lock = tty::lockFilePath(device, tty::systemLockDirectories());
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

// The folder of the stable names may itself appear only with the first adapter.
TEST_F(PortKeeperTest, AFolderThatAppearsLaterIsWatchedToo) {
    const QString byId = m_dir.filePath(QStringLiteral("serial/by-id"));
    const QString link = byId + QStringLiteral("/usb-Indicator_0002-if00-port0");
    m_port.SetPort(link);
    m_keeper.setWanted(true);
    auto pty = plug();
    ASSERT_TRUE(QDir().mkpath(byId));
    QCoreApplication::processEvents();
    pointLink(link, pty->slavePath());
    ASSERT_TRUE(waitFor([&] { return m_port.Connected(); }, 1000));
}

TEST_F(PortKeeperTest, NothingReopensWhileTheUserHasThePortClosed) {
    auto first = plug();
    openBehindLink(*first);
    first->closeMaster();
    EXPECT_FALSE(send());
    m_keeper.setWanted(false); // the settings panel opens
    EXPECT_FALSE(m_keeper.watching());

    auto second = plug();
    pointLink(m_link, second->slavePath());
    QTest::qWait(300); // the keeper would have reopened within this time were it watching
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

TEST_F(PortKeeperTest, ADifferentAdapterUnderTheOldNameIsNotOpened) {
    openAndLose(kAdapter);

    auto stranger = plug(kOtherAdapter);
    pointLink(m_link, stranger->slavePath());
    QTest::qWait(300); // the keeper would have opened it within this time
    EXPECT_FALSE(m_port.Connected());
    EXPECT_TRUE(m_keeper.watching());

    // The user's adapter comes back elsewhere: that one is taken.
    auto back = plug(kAdapter);
    pointLink(m_byId + QStringLiteral("/moved"), back->slavePath());
    ASSERT_TRUE(waitFor([&] { return m_port.Connected(); }, 1000));
    EXPECT_EQ(m_port.devicePath(), back->slavePath());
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
