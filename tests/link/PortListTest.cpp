// SPDX-License-Identifier: MIT
#include "BCPort.h"
#include "ErrorOf.h"
#include "Pty.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

PortNameSource names(const QStringList &list) {
    return [list] { return std::optional<QStringList>(list); };
}

TEST(ListPortNames, SortsCaseInsensitively) {
    QStringList strings{QStringLiteral("old entry")};
    ListPortNames(strings, names({"ttyS0", "COM2", "ttyUSB0", "COM10", "ttyacm1", "ttyACM0",
                                  "ttyB0", "ttyS10", "ttyS2"}));
    // Case-sensitive order would put "ttyB0" before "ttyacm1".
    EXPECT_EQ(strings, QStringList({"COM10", "COM2", "ttyACM0", "ttyacm1", "ttyB0", "ttyS0",
                                    "ttyS10", "ttyS2", "ttyUSB0"}));
}

TEST(ListPortNames, AnEmptyListEmptiesTheStrings) {
    QStringList strings{QStringLiteral("COM1"), QStringLiteral("COM2")};
    ListPortNames(strings, names({}));
    EXPECT_TRUE(strings.isEmpty());
}

TEST(ListPortNames, NoListAtAllFailsAndKeepsTheStrings) {
    QStringList strings{QStringLiteral("COM1"), QStringLiteral("COM2")};
    EXPECT_EQ(errorOf<EComPort>(
                  [&] { ListPortNames(strings, [] { return std::optional<QStringList>(); }); }),
              "Ошибка обращения к системному реестру");
    EXPECT_EQ(strings, QStringList({"COM1", "COM2"}));
}

TEST(ListPortNames, TheSystemHasNoListWhenItsTtyDirectoryCannotBeRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(systemPortNames(dir.filePath(QStringLiteral("class/tty"))).has_value());
    EXPECT_TRUE(systemPortNames(dir.path()).has_value());

    QStringList strings{QStringLiteral("kept")};
    EXPECT_EQ(errorOf<EComPort>([&] {
                  ListPortNames(strings,
                                [&] { return systemPortNames(dir.filePath("class/tty")); });
              }),
              "Ошибка обращения к системному реестру");
    EXPECT_EQ(strings, QStringList({"kept"}));
}

} // namespace

namespace {

struct DetailsCase {
    const char *name;
    PortDescription port;
    const char *details;
};

void PrintTo(const DetailsCase &c, std::ostream *out) {
    *out << c.name;
}

class PortDetails : public ::testing::TestWithParam<DetailsCase> {};

TEST_P(PortDetails, TellWhatThePortIs) {
    EXPECT_EQ(portDetails(GetParam().port), QString::fromUtf8(GetParam().details));
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortDetails,
    ::testing::Values(
        DetailsCase{"UsbAdapter",
                    {QStringLiteral("FT232R USB UART"), QStringLiteral("FTDI"), 0x0403, 0x6001},
                    "FT232R USB UART, FTDI, 0403:6001"},
        DetailsCase{"SameTextTwice",
                    {QStringLiteral("CP2102"), QStringLiteral(" CP2102 "), 0x10c4, 0xea60},
                    "CP2102, 10c4:ea60"},
        DetailsCase{"NumbersOnly", {QString(), QString(), 0x1a86, 0x7523}, "1a86:7523"},
        DetailsCase{"VendorWithoutProduct", {QStringLiteral("x"), QString(), 0x1a86, {}}, "x"},
        DetailsCase{"BuiltInUart", {}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PortEntries, KeepTheListedNamesInOrderAndAddTheStableNamesOfTheirAdapters) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString dev = dir.filePath(QStringLiteral("dev"));
    const QString byId = dir.filePath(QStringLiteral("dev/serial/by-id"));
    ASSERT_TRUE(QDir().mkpath(byId));
    for (const char *node : {"ttyUSB0", "ttyACM0", "ttyUSB9"})
        QFile(dev + QLatin1Char('/') + QLatin1String(node)).open(QIODevice::WriteOnly);
    const QString adapter = byId + QStringLiteral("/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    ASSERT_TRUE(QFile::link(dev + QStringLiteral("/ttyUSB0"), adapter));
    // Neither a link to a port that is not listed nor a dangling one is offered.
    ASSERT_TRUE(QFile::link(dev + QStringLiteral("/ttyUSB9"), byId + QStringLiteral("/usb-gone")));
    ASSERT_TRUE(QFile::link(dev + QStringLiteral("/none"), byId + QStringLiteral("/usb-dangling")));

    const QHash<QString, PortDescription> descriptions{
        {QStringLiteral("ttyUSB0"),
         {QStringLiteral("FT232R USB UART"), QStringLiteral("FTDI"), 0x0403, 0x6001}}};
    const QList<PortEntry> entries =
        portEntries({QStringLiteral("ttyACM0"), QStringLiteral("ttyS0"), QStringLiteral("ttyUSB0")},
                    descriptions, byId);
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].name, QStringLiteral("ttyACM0"));
    EXPECT_EQ(entries[0].details, QString());
    EXPECT_EQ(entries[1].name, QStringLiteral("ttyS0"));
    EXPECT_EQ(entries[2].name, QStringLiteral("ttyUSB0"));
    EXPECT_EQ(entries[2].details, QStringLiteral("FT232R USB UART, FTDI, 0403:6001"));
    EXPECT_EQ(entries[3].name, adapter);
    EXPECT_EQ(entries[3].details, QStringLiteral("FT232R USB UART, FTDI, 0403:6001 (ttyUSB0)"));
}

TEST(PortEntries, WithoutAByIdFolderAreJustTheNames) {
    const QList<PortEntry> entries =
        portEntries({QStringLiteral("ttyS0")}, {}, QStringLiteral("/nonexistent/by-id"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].name, QStringLiteral("ttyS0"));
}

} // namespace
