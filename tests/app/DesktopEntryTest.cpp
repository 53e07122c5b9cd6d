// SPDX-License-Identifier: MIT
// The autostart entry's text: an Exec that runs the program's path as it is, whatever it holds,
// and the keys by which a desktop's own settings switch the entry off.

#include "linux/DesktopEntry.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

namespace {

using desktopentry::execArguments;
using desktopentry::execValue;
using desktopentry::startsAtSignIn;
using desktopentry::withExec;

struct PathCase {
    const char *name;
    const char *path;
    const char *exec; // the Exec value as the file holds it
};

void PrintTo(const PathCase &c, std::ostream *out) {
    *out << c.name << ": " << c.path;
}

class ExecValue : public ::testing::TestWithParam<PathCase> {};

// Written as freedesktop's rules spell it, and read back as it was, by the rules a desktop reads
// it with.
TEST_P(ExecValue, RunsThePathAsItIs) {
    const PathCase &c = GetParam();
    const QStringList arguments = {QString::fromUtf8(c.path), QStringLiteral("--hidden")};
    EXPECT_EQ(execValue(arguments), QString::fromUtf8(c.exec));
    EXPECT_EQ(execArguments(execValue(arguments)), arguments);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExecValue,
    ::testing::Values(
        PathCase{"Plain", "/usr/bin/kvelta", "/usr/bin/kvelta --hidden"},
        PathCase{"Space", "/opt/My Apps/kvelta", "\"/opt/My Apps/kvelta\" --hidden"},
        PathCase{"Cyrillic", "/home/анна/Квельта/kvelta", "/home/анна/Квельта/kvelta --hidden"},
        // The four that a quoted argument escapes, each escaped once more as the value's own.
        PathCase{"Quote", "/tmp/a\"b/kvelta", "\"/tmp/a\\\\\"b/kvelta\" --hidden"},
        PathCase{"Backtick", "/tmp/a`b/kvelta", "\"/tmp/a\\\\`b/kvelta\" --hidden"},
        PathCase{"Dollar", "/tmp/$HOME/kvelta", "\"/tmp/\\\\$HOME/kvelta\" --hidden"},
        PathCase{"Backslash", "/tmp/a\\b/kvelta", "\"/tmp/a\\\\\\\\b/kvelta\" --hidden"},
        // Quoted for the shell's sake, though not escaped within.
        PathCase{"Apostrophe", "/tmp/it's/kvelta", "\"/tmp/it's/kvelta\" --hidden"},
        PathCase{"Semicolon", "/tmp/a;rm/kvelta", "\"/tmp/a;rm/kvelta\" --hidden"},
        // Not a field code.
        PathCase{"Percent", "/tmp/100%u/kvelta", "/tmp/100%%u/kvelta --hidden"},
        // A line break would end the value, and with it the entry's Exec.
        PathCase{"LineBreak", "/tmp/a\nHidden=true/kvelta",
                 "\"/tmp/a\\nHidden=true/kvelta\" --hidden"},
        PathCase{"Tab", "/tmp/a\tb/kvelta", "\"/tmp/a\\tb/kvelta\" --hidden"}),
    [](const ::testing::TestParamInfo<PathCase> &info) { return std::string(info.param.name); });

// Entries that others wrote: the menu's own, copied by a desktop's settings; quoted the shell's
// way; with field codes.
TEST(DesktopEntry, ReadsExecAsDesktopsDo) {
    const struct {
        const char *value;
        std::optional<QStringList> arguments;
    } cases[] = {
        {"kvelta", QStringList{"kvelta"}},
        {"kvelta %U", QStringList{"kvelta"}},
        {"kvelta  --hidden\t", QStringList{"kvelta", "--hidden"}},
        {"'/opt/My Apps/kvelta' --hidden", QStringList{"/opt/My Apps/kvelta", "--hidden"}},
        {"\\s/usr/bin/kvelta", QStringList{"/usr/bin/kvelta"}},
        {"\"/opt/My Apps/kvelta --hidden", std::nullopt},
        {"'/opt/kvelta", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(execArguments(QString::fromUtf8(c.value)), c.arguments);
    }
}

const QByteArray kOurs = "[Desktop Entry]\n"
                         "Type=Application\n"
                         "Name=Kvelta\n"
                         "Exec=\"/opt/My Apps/kvelta\" --hidden\n";

struct EntryCase {
    const char *name;
    QByteArray entry;
    bool starts;
};

void PrintTo(const EntryCase &c, std::ostream *out) {
    *out << c.name;
}

class SignIn : public ::testing::TestWithParam<EntryCase> {};

TEST_P(SignIn, IsWhatTheDesktopWouldDo) {
    const EntryCase &c = GetParam();
    const auto isOurs = [](const QString &program) {
        return program == QLatin1String("/opt/My Apps/kvelta");
    };
    EXPECT_EQ(startsAtSignIn(c.entry, isOurs), c.starts);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SignIn,
    ::testing::Values(
        EntryCase{"Ours", kOurs, true},
        EntryCase{"HiddenByTheDesktop", kOurs + "Hidden=true\n", false},
        EntryCase{"HiddenFalse", kOurs + "Hidden=false\n", true},
        EntryCase{"SwitchedOffInGnome", kOurs + "X-GNOME-Autostart-enabled=false\n", false},
        EntryCase{"SwitchedOnInGnome", kOurs + "X-GNOME-Autostart-enabled=true\n", true},
        // A key given twice counts as its last.
        EntryCase{"HiddenThenShown", kOurs + "Hidden=true\nHidden=false\n", true},
        EntryCase{"WindowsLineEnds", QByteArray(kOurs).replace("\n", "\r\n") + "Hidden=true\r\n",
                  false},
        EntryCase{"AnotherProgram",
                  "[Desktop Entry]\nType=Application\nExec=/usr/bin/other --hidden\n", false},
        EntryCase{"NotAnApplication", QByteArray(kOurs).replace("Application", "Link"), false},
        EntryCase{"NoExec", "[Desktop Entry]\nType=Application\nName=Kvelta\n", false},
        EntryCase{"BrokenExec", "[Desktop Entry]\nType=Application\nExec=\"/opt/My Apps\n", false},
        // An action's keys are not the entry's.
        EntryCase{"HiddenInAnAction", kOurs + "[Desktop Action quit]\nHidden=true\n", true},
        EntryCase{"CommentedOut", kOurs + "# Hidden=true\n", true}),
    [](const ::testing::TestParamInfo<EntryCase> &info) { return std::string(info.param.name); });

// The menu's entry keeps all it says; only what it runs changes, in its own group.
TEST(DesktopEntry, WithExecReplacesTheEntrysExecOnly) {
    const QByteArray menu = "[Desktop Entry]\nName=Kvelta\nName[ru]=Квельта\nExec=kvelta\n"
                            "Icon=kvelta\n\n[Desktop Action settings]\nExec=kvelta --settings\n";
    const QByteArray made =
        withExec(menu, {QStringLiteral("/opt/My Apps/kvelta"), QStringLiteral("--hidden")});
    EXPECT_EQ(made, "[Desktop Entry]\nName=Kvelta\nName[ru]=Квельта\n"
                    "Exec=\"/opt/My Apps/kvelta\" --hidden\nIcon=kvelta\n\n"
                    "[Desktop Action settings]\nExec=kvelta --settings\n");
}

} // namespace
