// SPDX-License-Identifier: MIT
// A start in the notification area: the window stays unshown where the icon can bring it back,
// and comes up minimized the ordinary way where nothing could, until a notification area comes.

#include "TrayStart.h"
#include "WindowFixture.h"

#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <atomic>

namespace {

// A notification area that the test brings up when it likes, as a panel that starts late.
struct Tray {
    std::shared_ptr<std::atomic<bool>> up = std::make_shared<std::atomic<bool>>(false);
    std::function<bool()> answer() const {
        return [up = up] { return up->load(); };
    }
};

// The look for a notification area comes once a second: a few of them.
constexpr int kLooksMs = 3500;

class TrayStartTest : public WindowTest {
protected:
    // A window started in the notification area of a desktop that has none yet.
    TForm1 &startWithoutTray() {
        TForm1 &form = createForm();
        form.Timer1->stop();
        form.trayAvailable = m_tray.answer();
        startInNotificationArea(form);
        return form;
    }
    Tray m_tray;
};

TEST_F(TrayStartTest, WithANotificationAreaTheWindowIsNotShownUntilTheIconIsClicked) {
    TForm1 &form = createForm();
    form.Timer1->stop();
    form.trayAvailable = [] { return true; };
    startInNotificationArea(form);
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(ShowMainForm);
    EXPECT_TRUE(form.TrayIcon1->isVisible());

    emit form.TrayIcon1->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isMinimized());
    EXPECT_TRUE(ShowMainForm);
}

TEST_F(TrayStartTest, WithoutOneTheWindowIsMinimizedUntilANotificationAreaTakesIt) {
    TForm1 &form = startWithoutTray();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.isMinimized());
    EXPECT_TRUE(ShowMainForm);

    m_tray.up->store(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, kLooksMs))
        << "the notification area that came did not take the window";
    EXPECT_FALSE(ShowMainForm);
    emit form.TrayIcon1->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isMinimized());
}

TEST_F(TrayStartTest, AWindowTheUserBroughtUpStaysWhenANotificationAreaComes) {
    TForm1 &form = startWithoutTray();
    ASSERT_TRUE(form.isMinimized());

    form.showNormal();
    m_tray.up->store(true);
    // Something that must not happen: watched over several looks.
    QDeadlineTimer watched(kLooksMs);
    while (!watched.hasExpired() && form.isVisible())
        QTest::qWait(50);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isMinimized());
}

} // namespace
