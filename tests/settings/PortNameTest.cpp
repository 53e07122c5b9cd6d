// SPDX-License-Identifier: MIT
// The port name's cut: 23 bytes for a name, the path limit for an absolute path.

#include "PortName.h"
#include "TestFiles.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace {

struct CutCase {
    const char *name;
    QString portName;
    QByteArray stored;
};

void PrintTo(const CutCase &c, std::ostream *os) {
    *os << c.name;
}

class PortNameCut : public testing::TestWithParam<CutCase> {};

TEST_P(PortNameCut, KeepsWhatTheNameNeeds) {
    EXPECT_EQ(cutPortName(GetParam().portName), GetParam().stored);
}

const QString kById =
    QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0-indicator");

INSTANTIATE_TEST_SUITE_P(
    Names, PortNameCut,
    testing::Values(
        CutCase{"ShortNameKept", QStringLiteral("COM1"), "COM1"},
        CutCase{"NameCutTo23", QString(30, u'x'), QByteArray(23, 'x')},
        CutCase{"Exactly23Kept", QString(23, u'y'), QByteArray(23, 'y')},
        // 22 ASCII bytes then a two-byte letter that would straddle the cut: the letter goes.
        CutCase{"StraddlingLetterDropped", QString(22, u'a') + QStringLiteral("ж"),
                QByteArray(22, 'a')},
        // Eleven two-byte letters and a third of the twelfth fit: the cut falls after eleven.
        CutCase{"CyrillicCutAfterEleven", QString(12, QChar(0x0436)),
                QString(11, QChar(0x0436)).toUtf8()},
        // A character outside the basic plane (four bytes) is kept whole or dropped whole.
        CutCase{"AstralCharacterDroppedWhole", QString(20, u'b') + QString::fromUcs4(U"\U0001F600"),
                QByteArray(20, 'b')},
        CutCase{"ByIdPathWhole", kById, kById.toUtf8()},
        CutCase{"PseudoTerminalWhole", QStringLiteral("/dev/pts/12"), "/dev/pts/12"},
        CutCase{"RelativePathCut", QStringLiteral("dev/serial/by-id/usb-indicator-0001"),
                "dev/serial/by-id/usb-in"},
        CutCase{"PathAtTheLimitWhole", u'/' + QString(4094, u'p'), '/' + QByteArray(4094, 'p')},
        CutCase{"PathBeyondTheLimitCut", u'/' + QString(5000, u'p'), '/' + QByteArray(4094, 'p')},
        CutCase{"PathCutBetweenCharacters", u'/' + QString(4093, u'p') + QStringLiteral("ж"),
                '/' + QByteArray(4093, 'p')}),
    caseName<CutCase>);

} // namespace
