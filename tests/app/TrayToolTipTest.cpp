// SPDX-License-Identifier: MIT
// What the notification-area icon says, and when it is told anew.
#include "TrayToolTip.h"

#include <gtest/gtest.h>

namespace {

const QStringList kCaptions = {QStringLiteral("Ядро 1"), QStringLiteral("Ядро 2"),
                               QStringLiteral("Память")};
constexpr int64_t kLater = TrayToolTip::kMinIntervalMs;

TEST(TrayToolTip, TheTitleAloneUntilTheFiguresComeThenOneLineEach) {
    TrayToolTip tip(QStringLiteral("kvelta"), kCaptions);
    EXPECT_EQ(tip.text(), QStringLiteral("kvelta"));
    EXPECT_TRUE(tip.show({12, 100, 45}, 0));
    EXPECT_EQ(tip.text(), QStringLiteral("kvelta\nЯдро 1: 12 %\nЯдро 2: 100 %\nПамять: 45 %"));
}

TEST(TrayToolTip, TheSameFiguresAgainAreNoChange) {
    TrayToolTip tip(QStringLiteral("kvelta"), kCaptions);
    ASSERT_TRUE(tip.show({0, 0, 30}, 0));
    const QString shown = tip.text();
    EXPECT_FALSE(tip.show({0, 0, 30}, 10 * kLater));
    EXPECT_EQ(tip.text(), shown);
    // Any one figure that moves is a change.
    EXPECT_TRUE(tip.show({0, 0, 31}, 11 * kLater));
    EXPECT_TRUE(tip.text().endsWith(QStringLiteral("Память: 31 %")));
}

TEST(TrayToolTip, ChangesComeAtMostOncePerIntervalTheLatestFiguresFirst) {
    TrayToolTip tip(QStringLiteral("kvelta"), kCaptions);
    ASSERT_TRUE(tip.show({10, 10, 30}, 1000));
    // Refreshes within the interval change the figures but not the icon.
    EXPECT_FALSE(tip.show({20, 10, 30}, 1500));
    EXPECT_FALSE(tip.show({30, 10, 30}, 1000 + kLater - 1));
    EXPECT_TRUE(tip.text().contains(QStringLiteral("Ядро 1: 10 %")));
    // The first refresh past it shows the latest figures, even when they changed no more.
    EXPECT_TRUE(tip.show({30, 10, 30}, 1000 + kLater));
    EXPECT_TRUE(tip.text().contains(QStringLiteral("Ядро 1: 30 %")));
    // Figures that went back to what is shown need nothing.
    EXPECT_FALSE(tip.show({30, 10, 30}, 1000 + 3 * kLater));
}

} // namespace
