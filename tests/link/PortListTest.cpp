#include "BCPort.h"
#include "Pty.h"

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
    EXPECT_EQ(
        comPortError([&] { ListPortNames(strings, [] { return std::optional<QStringList>(); }); }),
        "Ошибка обращения к системному реестру");
    EXPECT_EQ(strings, QStringList({"COM1", "COM2"}));
}

TEST(ListPortNames, TheSystemHasNoListWhenItsTtyDirectoryCannotBeRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_FALSE(systemPortNames(dir.filePath(QStringLiteral("class/tty"))).has_value());
    EXPECT_TRUE(systemPortNames(dir.path()).has_value());

    QStringList strings{QStringLiteral("kept")};
    EXPECT_EQ(comPortError([&] {
                  ListPortNames(strings,
                                [&] { return systemPortNames(dir.filePath("class/tty")); });
              }),
              "Ошибка обращения к системному реестру");
    EXPECT_EQ(strings, QStringList({"kept"}));
}

} // namespace
