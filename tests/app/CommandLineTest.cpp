// SPDX-License-Identifier: MIT
// What the command line asks for: the program's own options, the toolkit's passing through with
// their values, and every other argument a mistake that names itself.

#include "CommandLine.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

using Action = CommandLine::Action;
using Mistake = CommandLine::Mistake;

// A window system's own options, as a platform adds them.
constexpr ToolkitOption kWindowSystem[] = {{"-display", true, false}, {"-nograb", false, false}};

struct Case {
    const char *name;
    std::vector<const char *> arguments;
    Action action;
    bool hidden;
    Mistake mistake;
    const char *argument; // the one named as wrong
};

void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name << ":";
    for (const char *argument : c.arguments)
        *out << " '" << argument << "'";
}

class CommandLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, ReadsWhatItIsAsked) {
    const Case &c = GetParam();
    const CommandLine line = readCommandLine(c.arguments, kWindowSystem);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.hidden, c.hidden);
    EXPECT_EQ(line.mistake, c.mistake);
    EXPECT_EQ(line.argument, c.argument);
}

constexpr Action kRun = Action::Run;
constexpr Action kWrong = Action::Mistake;
constexpr Mistake kNone = Mistake::None;

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(
        Case{"Nothing", {}, kRun, false, kNone, ""},
        Case{"Hidden", {"--hidden"}, kRun, true, kNone, ""},
        Case{"Help", {"--help"}, Action::Help, false, kNone, ""},
        Case{"ShortHelp", {"-h"}, Action::Help, false, kNone, ""},
        Case{"Version", {"--version"}, Action::Version, false, kNone, ""},
        Case{"HelpBeforeVersion", {"--version", "--help"}, Action::Help, false, kNone, ""},
        Case{"UnknownLong", {"--bogus"}, kWrong, false, Mistake::UnknownOption, "--bogus"},
        Case{"UnknownShort", {"-v"}, kWrong, false, Mistake::UnknownOption, "-v"},
        Case{"MistakeBeforeHelp",
             {"--help", "--hidde"},
             kWrong,
             false,
             Mistake::UnknownOption,
             "--hidde"},
        // The program's own options have one spelling; the toolkit's rule is the toolkit's.
        Case{"OwnOptionWithOneDash", {"-hidden"}, kWrong, false, Mistake::UnknownOption, "-hidden"},
        Case{"OwnOptionWithAValue",
             {"--hidden=yes"},
             kWrong,
             false,
             Mistake::UnknownOption,
             "--hidden=yes"},
        Case{
            "ToolkitOptionAndValue", {"-platform", "offscreen", "--hidden"}, kRun, true, kNone, ""},
        Case{"ToolkitOptionWithTwoDashes", {"--platform", "offscreen"}, kRun, false, kNone, ""},
        Case{"ToolkitJoinedValue", {"-style=fusion"}, kRun, false, kNone, ""},
        Case{"ToolkitFlag", {"-reverse"}, kRun, false, kNone, ""},
        // The toolkit takes the next argument as the value, whatever it looks like.
        Case{"ToolkitValueLikeAnOption", {"-style", "--hidden"}, kRun, false, kNone, ""},
        Case{"ToolkitValueNotJoinable",
             {"-platform=xcb"},
             kWrong,
             false,
             Mistake::UnknownOption,
             "-platform=xcb"},
        Case{"ToolkitValueMissing",
             {"--hidden", "-style"},
             kWrong,
             false,
             Mistake::MissingValue,
             "-style"},
        Case{"WindowSystemOption", {"-display", ":1", "-nograb"}, kRun, false, kNone, ""},
        Case{"WindowSystemValueMissing",
             {"-display"},
             kWrong,
             false,
             Mistake::MissingValue,
             "-display"},
        Case{"Word", {"save.ini"}, kWrong, false, Mistake::UnexpectedArgument, "save.ini"},
        Case{"EmptyArgument", {""}, kWrong, false, Mistake::UnexpectedArgument, ""},
        Case{"LoneDash", {"-"}, kWrong, false, Mistake::UnknownOption, "-"}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// A window system's options belong to it: without that platform they are mistakes like any other.
TEST(CommandLine, AWindowSystemsOptionIsUnknownElsewhere) {
    const std::vector<const char *> arguments = {"-display", ":1"};
    const CommandLine line = readCommandLine(arguments, {});
    EXPECT_EQ(line.mistake, Mistake::UnknownOption);
    EXPECT_EQ(line.argument, "-display");
}

} // namespace
