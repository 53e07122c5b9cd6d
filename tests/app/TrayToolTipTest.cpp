// SPDX-License-Identifier: MIT
// What the notification-area icon says, and when it is told anew.
#include "TrayToolTip.h"

#include <gtest/gtest.h>

namespace {

const QStringList kCaptions = {QStringLiteral("Ядро 1"), QStringLiteral("Ядро 2"),
                               QStringLiteral("Память")};

TEST(TrayToolTip, TheTitleAloneUntilTheFiguresComeThenOneLineEach) {
    TrayToolTip tip(QStringLiteral("kvelta"), kCaptions);
    EXPECT_EQ(tip.text(), QStringLiteral("kvelta"));
    EXPECT_TRUE(tip.show({12, 100, 45}));
    EXPECT_EQ(tip.text(), QStringLiteral("kvelta\nЯдро 1: 12 %\nЯдро 2: 100 %\nПамять: 45 %"));
}

TEST(TrayToolTip, TheSameFiguresAgainAreNoChange) {
    TrayToolTip tip(QStringLiteral("kvelta"), kCaptions);
    ASSERT_TRUE(tip.show({0, 0, 30}));
    const QString shown = tip.text();
    EXPECT_FALSE(tip.show({0, 0, 30}));
    EXPECT_EQ(tip.text(), shown);
    // Any one figure that moves is a change.
    EXPECT_TRUE(tip.show({0, 0, 31}));
    EXPECT_TRUE(tip.text().endsWith(QStringLiteral("Память: 31 %")));
}

} // namespace
