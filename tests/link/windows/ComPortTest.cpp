// SPDX-License-Identifier: MIT
// The port object on real COM ports, run under Wine by com_port_harness.py, which maps each port
// to a pseudo-terminal (or a file) on the Linux side, reads what arrives there and checks the
// line's settings afterwards. This side opens, writes and closes, and checks what the program
// sees: the port list, the texts of the errors, the state after each.
//
// The harness names the ports in the environment: KVELTA_TEST_PORT (a pseudo-terminal),
// KVELTA_TEST_HIGH_PORT (another, numbered 10 or more), KVELTA_TEST_FILE_PORT and
// KVELTA_TEST_FILE (a COM name mapped to a plain file), KVELTA_TEST_MISSING_PORT (mapped to
// nothing); and KVELTA_TEST_LOOKED and KVELTA_TEST_HIGH_SEEN, files it makes once it has read a
// port's bytes (and looked at the first port's line).

#include "BCPort.h"
#include "ErrorOf.h"
#include "LineUpdate.h"
#include "PortList.h"
#include "SerialPorts.h"
#include "windows/SerialComm.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <ostream>

inline std::ostream &operator<<(std::ostream &os, const QString &s) {
    return os << s.toStdString();
}

namespace {

QString env(const char *name) {
    return qEnvironmentVariable(name);
}

// Closing a port discards what is still queued for it, so a test waits for the harness to have
// read its bytes before it closes.
bool harnessSaw(const char *file) {
    QDeadlineTimer deadline(30000);
    while (!QFile::exists(env(file)) && !deadline.hasExpired())
        QThread::msleep(10);
    return QFile::exists(env(file));
}

const std::string kMissing = "Попытка открыть несуществующий COM-порт";

TEST(ComPort, TheRegistrysListHasTheMappedPortsSortedAsText) {
    const std::optional<QStringList> registry = serialcomm::portNames();
    ASSERT_TRUE(registry.has_value());
    EXPECT_TRUE(registry->contains(env("KVELTA_TEST_PORT"))) << registry->join(' ');
    EXPECT_TRUE(registry->contains(env("KVELTA_TEST_HIGH_PORT"))) << registry->join(' ');

    QStringList listed{QStringLiteral("left over")};
    ListPortNames(listed);
    EXPECT_EQ(QStringList(*registry).size(), listed.size()) << "the whole list is replaced";
    // Text order, case ignored: "COM12" before "COM5".
    EXPECT_LT(listed.indexOf(env("KVELTA_TEST_HIGH_PORT")), listed.indexOf(env("KVELTA_TEST_PORT")))
        << listed.join(' ');
    QStringList sorted = listed;
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    EXPECT_EQ(listed, sorted);

    const std::optional<QList<SystemPort>> ports = systemPorts();
    ASSERT_TRUE(ports.has_value());
    for (const SystemPort &port : *ports) {
        if (port.name == env("KVELTA_TEST_HIGH_PORT")) {
            EXPECT_EQ(port.devicePath, QStringLiteral("\\\\.\\") + port.name);
        }
    }
}

TEST(ComPort, MessagesReachTheLineAndClosingGivesThePortBack) {
    TBComPort port;
    EXPECT_EQ(port.Port(), QStringLiteral("COM2"));
    port.SetPort(env("KVELTA_TEST_PORT"));
    ASSERT_TRUE(port.Open());
    EXPECT_TRUE(port.Connected());
    EXPECT_TRUE(port.Open()) << "open again: nothing changes";
    LineUpdate(port, 1, 7);
    LineUpdate(port, 2, 10);
    LineUpdate(port, 3, 100);
    // The harness reads them and looks at the line while the port is open.
    EXPECT_TRUE(harnessSaw("KVELTA_TEST_LOOKED"));
    EXPECT_EQ(errorOf<EComPort>([&] { port.SetPort(QStringLiteral("COM1")); }),
              "Нельзя менять свойство, пока порт открыт");
    EXPECT_EQ(port.Port(), env("KVELTA_TEST_PORT"));
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.Connected());
    EXPECT_TRUE(port.Close()) << "close again: nothing changes";

    // Given back: the next open, ours or another program's, has it.
    TBComPort other;
    other.SetPort(env("KVELTA_TEST_PORT"));
    EXPECT_TRUE(other.Open());
    other.Close();
}

TEST(ComPort, PortsAboveNineOpenToo) {
    TBComPort port;
    port.SetPort(env("KVELTA_TEST_HIGH_PORT"));
    ASSERT_TRUE(port.Open());
    LineUpdate(port, 3, 5);
    EXPECT_TRUE(harnessSaw("KVELTA_TEST_HIGH_SEEN"));
    port.Close();
}

TEST(ComPort, AMissingPortFailsWithItsTextAndTheNextNameOpens) {
    TBComPort port;
    port.SetPort(env("KVELTA_TEST_MISSING_PORT"));
    const std::string missing = env("KVELTA_TEST_MISSING_PORT").toStdString();
    EXPECT_EQ(errorOf<EComPort>([&] { port.Open(); }),
              kMissing + ". Порта " + missing +
                  " сейчас нет. Подключите устройство или выберите "
                  "другой порт");
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(errorOf<EComPort>([&] { port.WriteStr(QStringLiteral("/")); }),
              "Ошибка записи в порт");
    port.SetPort(env("KVELTA_TEST_PORT"));
    EXPECT_TRUE(port.Open());
    port.Close();
}

// A COM name mapped to a file is told as what it is, never as a missing port.
TEST(ComPort, ACommNameMappedToAFileIsNoPortAndTheFileIsLeftAlone) {
    TBComPort port;
    port.SetPort(env("KVELTA_TEST_FILE_PORT"));
    EXPECT_EQ(errorOf<EComPort>([&] {
                  port.Open();
                  LineUpdate(port, 1, 7);
              }),
              env("KVELTA_TEST_FILE_PORT").toStdString() +
                  " — не последовательный порт: это имя, которое система отдала файлу или "
                  "устройству без линии последовательного порта. Выберите порт индикатора на "
                  "панели настроек");
    EXPECT_FALSE(port.Connected());
    QFile file(env("KVELTA_TEST_FILE"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("untouched\n"));
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
