// SPDX-License-Identifier: MIT
#include "PortList.h"
#include "ErrorOf.h"
#include "Pty.h"
#include "linux/TtyDevice.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Checks how port names reach the user: the sorted list of names, the one-line description of a
// port, and the entries that join both. ListPortNames takes its names from a callable returning an
// optional list, so these tests feed it fixed lists, an empty one or none at all without touching
// the machine's ports. The description and entry tests pass hand-built port records straight to
// portDetails and portEntries.
PortNameSource names(const QStringList &list) {
    return [list] { return std::optional<QStringList>(list); };
}

TEST(ListPortNames, SortsCaseInsensitively) {
    // Present beforehand to show that the result replaces the old contents instead of being added
    // to them.
    QStringList strings{QStringLiteral("old entry")};
    // Digits compare as characters, not as numbers: "COM10" comes before "COM2" because '1' is
    // less than '2', and "ttyS10" before "ttyS2" likewise.
    ListPortNames(strings, names({"ttyS0", "COM2", "ttyUSB0", "COM10", "ttyacm1", "ttyACM0",
                                  "ttyB0", "ttyS10", "ttyS2"}));
    // Case-sensitive order would put "ttyB0" before "ttyacm1".
    EXPECT_EQ(strings, QStringList({"COM10", "COM2", "ttyACM0", "ttyacm1", "ttyB0", "ttyS0",
                                    "ttyS10", "ttyS2", "ttyUSB0"}));
}

TEST(ListPortNames, AnEmptyListEmptiesTheStrings) {
    QStringList strings{QStringLiteral("COM1"), QStringLiteral("COM2")};
    // An optional holding an empty list is a successful answer, unlike an optional without a
    // value, which is an error.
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
    // Nothing was created below the fresh temporary directory, so this path does not exist; the
    // directory itself, though empty, does give a list.
    EXPECT_FALSE(tty::systemPorts(dir.filePath(QStringLiteral("class/tty")), {}).has_value());
    EXPECT_TRUE(tty::systemPorts(dir.path(), {}).has_value());

    QStringList strings{QStringLiteral("kept")};
    EXPECT_EQ(errorOf<EComPort>([&] {
                  ListPortNames(strings, [&]() -> std::optional<QStringList> {
                      if (!tty::systemPorts(dir.filePath("class/tty"), {}))
                          return std::nullopt;
                      // Reached only if the directory could be read; the strings would then be
                      // emptied without an error, and both checks below would fail.
                      return QStringList();
                  });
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

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const DetailsCase &c, std::ostream *out) {
    *out << c.name;
}

class PortDetails : public ::testing::TestWithParam<DetailsCase> {};

TEST_P(PortDetails, TellWhatThePortIs) {
    EXPECT_EQ(portDetails(GetParam().port), QString::fromUtf8(GetParam().details));
}

// Vendor and product numbers appear as four lowercase hex digits each, zero-padded (0x0403 gives
// "0403"), and only as a pair: with the product number missing, "x" stands alone. " CP2102 "
// equals the description once trimmed, so it is not repeated.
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
    const QString adapter =
        QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    SystemPort usb;
    usb.name = QStringLiteral("ttyUSB0");
    usb.devicePath = QStringLiteral("/dev/ttyUSB0");
    usb.description = QStringLiteral("FT232R USB UART");
    usb.manufacturer = QStringLiteral("FTDI");
    usb.vendor = 0x0403;
    usb.product = 0x6001;
    usb.stableNames = {adapter};
    // With no description, maker or numbers, this port has empty details, so its stable name is
    // described by "ttyACM0" alone, without parentheses.
    SystemPort acm;
    acm.name = QStringLiteral("ttyACM0");
    acm.devicePath = QStringLiteral("/dev/ttyACM0");
    acm.stableNames = {QStringLiteral("/dev/serial/by-id/usb-Arduino")};
    // A port the list does not name offers none of its names.
    SystemPort unlisted;
    unlisted.name = QStringLiteral("ttyUSB9");
    unlisted.stableNames = {QStringLiteral("/dev/serial/by-id/usb-gone")};

    // The records come in another order than the names, and "ttyS0" has no record, yet it keeps
    // its entry.
    const QList<PortEntry> entries =
        portEntries({QStringLiteral("ttyACM0"), QStringLiteral("ttyS0"), QStringLiteral("ttyUSB0")},
                    {unlisted, usb, acm});
    // Three listed names plus two stable ones; a wrong size must stop the test here, before the
    // indexing below.
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries[0].name, QStringLiteral("ttyACM0"));
    EXPECT_EQ(entries[0].details, QString());
    EXPECT_EQ(entries[1].name, QStringLiteral("ttyS0"));
    EXPECT_EQ(entries[2].name, QStringLiteral("ttyUSB0"));
    EXPECT_EQ(entries[2].details, QStringLiteral("FT232R USB UART, FTDI, 0403:6001"));
    // Stable names follow all listed names, in the order of their ports in the list: ttyACM0's
    // before ttyUSB0's.
    EXPECT_EQ(entries[3].name, QStringLiteral("/dev/serial/by-id/usb-Arduino"));
    EXPECT_EQ(entries[3].details, QStringLiteral("ttyACM0"));
    EXPECT_EQ(entries[4].name, adapter);
    EXPECT_EQ(entries[4].details, QStringLiteral("FT232R USB UART, FTDI, 0403:6001 (ttyUSB0)"));
}

} // namespace
