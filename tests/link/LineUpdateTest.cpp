#include "LineUpdate.h"
#include "Pty.h"

#include <gtest/gtest.h>

namespace {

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

class LineUpdateTest : public ::testing::TestWithParam<Message> {
protected:
    void SetUp() override {
        m_port.SetPort(m_pty.slavePath());
        ASSERT_TRUE(m_port.Open());
    }
    Pty m_pty;
    TBComPort m_port;
};

TEST_P(LineUpdateTest, SendsTheExactBytes) {
    const Message &message = GetParam();
    LineUpdate(m_port, message.line, message.value);
    // The marker shows where the message ends: nothing may follow it unseen.
    m_port.WriteStr(QStringLiteral("#"));
    const QByteArray got = m_pty.readUntil('#');
    EXPECT_EQ(got.toHex(' '), message.bytes.toHex(' '));
    EXPECT_EQ(got.count('\x2F'), 1) << "only the start of a message is 0x2F";
}

INSTANTIATE_TEST_SUITE_P(Messages, LineUpdateTest, ::testing::ValuesIn(kMessages),
                         [](const auto &info) {
                             return "Line" + std::to_string(info.param.line) + "Value" +
                                    std::to_string(info.param.value);
                         });

TEST(LineUpdateArguments, ThatWouldBreakTheFormatSendNothing) {
    Pty pty;
    TBComPort port;
    port.SetPort(pty.slavePath());
    ASSERT_TRUE(port.Open());
    EXPECT_THROW(LineUpdate(port, 0, 5), Exception);
    EXPECT_THROW(LineUpdate(port, 4, 5), Exception);
    EXPECT_THROW(LineUpdate(port, 1, -1), Exception);
    port.WriteStr(QStringLiteral("#"));
    EXPECT_EQ(pty.readUntil('#'), QByteArray());
}

TEST(LineUpdateArguments, OnAClosedPortTheFirstWriteFails) {
    TBComPort port;
    EXPECT_EQ(comPortError([&] { LineUpdate(port, 1, 5); }), "Ошибка записи в порт");
}

} // namespace
