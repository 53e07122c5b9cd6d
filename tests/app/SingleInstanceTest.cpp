// SPDX-License-Identifier: MIT
// One copy per user and settings file: the running copy in this thread, with its event loop, and
// each later start in a thread of its own, as a second process would meet it over the socket.

#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using Kind = SingleInstance::Kind;
using Claim = SingleInstance::Claim;
using Ask = SingleInstance::Ask;

struct Meeting {
    Claim claim = Claim::Alone;
    Kind runningKind = Kind::Desktop;
    qint64 runningPid = 0;
};

// A later start: claims in a thread of its own while this thread's event loop lets the running
// copy answer.
Meeting startAgain(const QString &folder, const QString &settings, Kind kind,
                   Ask ask = Ask::Window) {
    Meeting meeting;
    QThread *thread = QThread::create([&] {
        SingleInstance later(folder, settings, kind);
        meeting.claim = later.claim(ask);
        meeting.runningKind = later.runningKind();
        meeting.runningPid = later.runningPid();
    });
    thread->start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return thread->isFinished(); }, 10000));
    delete thread;
    return meeting;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_meet.isValid());
        ASSERT_TRUE(m_copy.isValid());
        m_settings = m_copy.filePath(QStringLiteral("save.ini"));
    }

    QTemporaryDir m_meet; // private: QTemporaryDir makes it 0700
    QTemporaryDir m_copy;
    QString m_settings;
};

// A link to the copy's folder is the same copy: two spellings of one settings file must not run
// two copies that fight for the port.
TEST_F(SingleInstanceTest, ALaterStartOfTheSameCopyBringsItsWindowBackWhateverPathLeadsToIt) {
    SingleInstance running(m_meet.path(), m_settings, Kind::Desktop);
    ASSERT_EQ(running.claim(), Claim::First);
    QSignalSpy shown(&running, &SingleInstance::showRequested);

    const QString link = m_meet.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(m_copy.path(), link));
    for (const QString &settings : {m_settings, link + QStringLiteral("/save.ini")}) {
        SCOPED_TRACE(settings.toStdString());
        const int before = int(shown.count());
        EXPECT_EQ(startAgain(m_meet.path(), settings, Kind::Desktop).claim, Claim::HandedOver);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown.count() == before + 1; }, 2000));
    }

    // Another settings file is another copy.
    QTemporaryDir other;
    EXPECT_EQ(startAgain(m_meet.path(), other.filePath(QStringLiteral("save.ini")), Kind::Desktop)
                  .claim,
              Claim::First);
}

// The user unit's copy has no window to give, and a start without a screen asks for none; nor
// does a start in the notification area (the sign-in's), which must not pop up the window of the
// copy that runs: each learns who drives the indicator instead, and the running copy shows
// nothing.
TEST_F(SingleInstanceTest, NoWindowIsAskedOfOrForACopyWithoutAScreen) {
    const struct {
        const char *name;
        Kind running;
        Kind later;
        Ask ask;
    } cases[] = {
        {"desktop start, screenless copy", Kind::Screenless, Kind::Desktop, Ask::Window},
        {"screenless start, desktop copy", Kind::Desktop, Kind::Screenless, Ask::Window},
        {"screenless start, screenless copy", Kind::Screenless, Kind::Screenless, Ask::Window},
        {"start in the notification area, desktop copy", Kind::Desktop, Kind::Desktop,
         Ask::Nothing},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir meet;
        SingleInstance running(meet.path(), m_settings, c.running);
        ASSERT_EQ(running.claim(), Claim::First);
        QSignalSpy shown(&running, &SingleInstance::showRequested);
        const Meeting meeting = startAgain(meet.path(), m_settings, c.later, c.ask);
        EXPECT_EQ(meeting.claim, Claim::OtherRuns);
        EXPECT_EQ(meeting.runningKind, c.running);
        EXPECT_EQ(meeting.runningPid, QCoreApplication::applicationPid());
        // Not even an earlier version's start, which asks without listening first.
        QLocalSocket old;
        old.connectToServer(running.address());
        ASSERT_TRUE(old.waitForConnected(1000));
        old.write("show\n");
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return old.state() == QLocalSocket::UnconnectedState; }, 3000));
        EXPECT_EQ(shown.count(), c.running == Kind::Desktop ? 1 : 0);
    }
}

// A request is a few bytes: a client that floods the socket, or says nothing, is dropped within a
// second, and the copy goes on answering later starts.
TEST_F(SingleInstanceTest, AClientThatSaysTooMuchOrNothingIsDropped) {
    SingleInstance running(m_meet.path(), m_settings, Kind::Desktop);
    ASSERT_EQ(running.claim(), Claim::First);
    QSignalSpy shown(&running, &SingleInstance::showRequested);

    for (const QByteArray &request : {QByteArray(8 * 1024 * 1024, 'x'), QByteArray()}) {
        SCOPED_TRACE(request.size());
        QLocalSocket client;
        client.connectToServer(running.address());
        ASSERT_TRUE(client.waitForConnected(1000));
        client.write(request);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return client.state() == QLocalSocket::UnconnectedState; }, 3000))
            << "the copy still holds the connection";
    }
    EXPECT_EQ(shown.count(), 0);
    EXPECT_EQ(startAgain(m_meet.path(), m_settings, Kind::Desktop).claim, Claim::HandedOver);
}

// Out of descriptors for a moment, the copy cannot take a connection: it takes it once it can,
// and goes on listening for later starts.
TEST_F(SingleInstanceTest, AFailedAcceptLeavesTheCopyListening) {
    SingleInstance running(m_meet.path(), m_settings, Kind::Desktop);
    ASSERT_EQ(running.claim(), Claim::First);

    QLocalSocket client;
    client.connectToServer(running.address());
    ASSERT_TRUE(client.waitForConnected(1000));
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // As many descriptors as are open now: the next one is refused. (Not fewer: the event loop's
    // poll() may not wait on more descriptors than the limit.)
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    const rlimit none{rlim_t(lowestFree), limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    // The copy's accept fails meanwhile: no descriptor to be had.
    QTest::qWait(200);
    const qint64 early = client.bytesAvailable();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_EQ(early, 0) << "the connection was taken without a descriptor";

    EXPECT_TRUE(QTest::qWaitFor([&] { return client.bytesAvailable() > 0; }, 2000))
        << "the connection was never taken";
    EXPECT_TRUE(client.readLine().startsWith("kvelta desktop "));
    EXPECT_EQ(startAgain(m_meet.path(), m_settings, Kind::Desktop).claim, Claim::HandedOver);
}

} // namespace
