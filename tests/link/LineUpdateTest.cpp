// SPDX-License-Identifier: MIT
#include "LineUpdate.h"
#include "ErrorOf.h"
#include "Pty.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Checks the message that sets one line of the indicator: a slash, the line digit, then the value
// in decimal. The table-driven tests join the three pieces lineUpdateWrites returns and compare
// them with the expected bytes, with no port involved. The later tests send through a TBComPort
// opened on a pseudo-terminal and read the other end, so they also cover the order of the writes
// and what a refused call leaves on the wire.
struct Message {
    int line;
    int value;
    QByteArray bytes;
};

// The whole value goes out in decimal, one byte per digit.
const Message kMessages[] = {
    {1, 0, QByteArray("\x2F\x31\x30")},      {1, 7, QByteArray("\x2F\x31\x37")},
    {1, 9, QByteArray("\x2F\x31\x39")},      {1, 10, QByteArray("\x2F\x31\x31\x30")},
    {1, 57, QByteArray("\x2F\x31\x35\x37")}, {1, 100, QByteArray("\x2F\x31\x31\x30\x30")},
    {2, 0, QByteArray("\x2F\x32\x30")},      {2, 7, QByteArray("\x2F\x32\x37")},
    {2, 9, QByteArray("\x2F\x32\x39")},      {2, 10, QByteArray("\x2F\x32\x31\x30")},
    {2, 57, QByteArray("\x2F\x32\x35\x37")}, {2, 100, QByteArray("\x2F\x32\x31\x30\x30")},
    {3, 0, QByteArray("\x2F\x33\x30")},      {3, 7, QByteArray("\x2F\x33\x37")},
    {3, 9, QByteArray("\x2F\x33\x39")},      {3, 10, QByteArray("\x2F\x33\x31\x30")},
    {3, 57, QByteArray("\x2F\x33\x35\x37")}, {3, 100, QByteArray("\x2F\x33\x31\x30\x30")},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Message;
// without it a failure would dump the struct's raw bytes.
void PrintTo(const Message &message, std::ostream *out) {
    *out << "line " << message.line << ", value " << message.value << ": "
         << message.bytes.toHex(' ').toStdString();
}

class LineUpdateBytes : public ::testing::TestWithParam<Message> {};

TEST_P(LineUpdateBytes, AreTheStartTheLineDigitAndTheValue) {
    const Message &message = GetParam();
    const std::array<IndicatorWrite, 3> writes = lineUpdateWrites(message.line, message.value);
    EXPECT_EQ(writes[0].view(), "/");
    EXPECT_EQ(writes[1].view().size(), 1u);
    QByteArray sent;
    for (const IndicatorWrite &write : writes)
        sent.append(write.view().data(), qsizetype(write.view().size()));
    EXPECT_EQ(sent.toHex(' '), message.bytes.toHex(' '));
    EXPECT_EQ(writes[2].view().find('\x2F'), std::string_view::npos)
        << "only the start of a message is 0x2F";
}

INSTANTIATE_TEST_SUITE_P(Messages, LineUpdateBytes, ::testing::ValuesIn(kMessages),
                         [](const auto &info) {
                             return "Line" + std::to_string(info.param.line) + "Value" +
                                    std::to_string(info.param.value);
                         });

TEST(LineUpdateBytes, RefuseWhatWouldBreakTheFormat) {
    EXPECT_THROW(lineUpdateWrites(0, 5), Exception);
    EXPECT_THROW(lineUpdateWrites(4, 5), Exception);
    EXPECT_THROW(lineUpdateWrites(1, -1), Exception);
}

TEST(LineUpdate, TheThreeWritesArriveInOrder) {
    Pty pty;
    TBComPort port;
    port.SetPort(pty.slavePath());
    ASSERT_TRUE(port.Open());
    LineUpdate(port, 2, 10);
    LineUpdate(port, 3, 100);
    // A short value after a long one: 7 goes out as a single digit, unpadded.
    LineUpdate(port, 1, 7);
    // The marker shows where the messages end: nothing may follow them unseen.
    port.WriteStr(QStringLiteral("#"));
    EXPECT_EQ(pty.readUntil('#').toHex(' '), QByteArray("/210/3100/17").toHex(' '));
}

TEST(LineUpdateArguments, ThatWouldBreakTheFormatSendNothing) {
    Pty pty;
    TBComPort port;
    port.SetPort(pty.slavePath());
    ASSERT_TRUE(port.Open());
    EXPECT_THROW(LineUpdate(port, 0, 5), Exception);
    EXPECT_THROW(LineUpdate(port, 4, 5), Exception);
    EXPECT_THROW(LineUpdate(port, 1, -1), Exception);
    // Had a refused call already sent its slash, that byte would come before the marker and the
    // read would not be empty.
    port.WriteStr(QStringLiteral("#"));
    EXPECT_EQ(pty.readUntil('#'), QByteArray());
}

TEST(LineUpdateArguments, OnAClosedPortTheFirstWriteFails) {
    TBComPort port;
    // The arguments are valid, so the error can only come from the port, which was never opened.
    EXPECT_EQ(errorOf<EComPort>([&] { LineUpdate(port, 1, 5); }), "Ошибка записи в порт");
}

} // namespace
