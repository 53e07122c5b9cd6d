#include "RefreshMath.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <limits>

TEST(LoadPercent, RoundsHalvesAwayFromZeroWithoutLimits) {
    const struct {
        double fraction;
        int32_t percent;
    } cases[] = {
        {0.0, 0},     {0.374, 37},   {0.375, 38},   {0.37499, 37}, {-0.125, -13},
        {-0.00390625, 0}, {1.0, 100}, {1.234, 123}, {-0.5, -50},   {0.125, 13},
        {1e300, std::numeric_limits<int32_t>::max()},
        {-1e300, std::numeric_limits<int32_t>::min()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LoadPercent(c.fraction), c.percent) << c.fraction;
}

TEST(IndicatorValue, DividesByTenWithHalvesToEven) {
    const struct {
        int32_t position, value;
    } cases[] = {{0, 0},  {4, 0},  {5, 0},   {6, 1},   {14, 1},  {15, 2},  {25, 2},
                 {35, 4}, {45, 4}, {55, 6},  {65, 6},  {75, 8},  {85, 8},  {95, 10},
                 {96, 10}, {100, 10}, {50, 5}, {51, 5}, {94, 9}};
    for (const auto &c : cases)
        EXPECT_EQ(IndicatorValue(c.position), c.value) << c.position;
}

TEST(CutPortName, KeepsAtMost23BytesAndWholeCharacters) {
    EXPECT_EQ(CutPortName(QStringLiteral("COM1")), QByteArray("COM1"));
    EXPECT_EQ(CutPortName(QString(30, QLatin1Char('x'))), QByteArray(23, 'x'));
    // 22 ASCII bytes then a two-byte letter: the letter would straddle the cut, so it goes.
    const QString straddling = QString(22, QLatin1Char('a')) + QStringLiteral("ж");
    EXPECT_EQ(CutPortName(straddling), QByteArray(22, 'a'));
    // Eleven two-byte letters and a third of the twelfth fit: the cut falls after the eleventh.
    const QByteArray cyrillic = CutPortName(QString(12, QChar(0x0436)));
    EXPECT_EQ(cyrillic.size(), 22);
    EXPECT_EQ(QString::fromUtf8(cyrillic), QString(11, QChar(0x0436)));
    // A character outside the basic plane (four bytes) is kept whole or dropped whole.
    const QString emoji = QString(20, QLatin1Char('b')) + QString::fromUcs4(U"\U0001F600");
    EXPECT_EQ(CutPortName(emoji), QByteArray(20, 'b'));
}
