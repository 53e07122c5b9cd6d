// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include <string_view>

namespace {

// As the application object of Qt 6.4 takes them out: QGuiApplicationPrivate's
// createPlatformIntegration and init, QApplicationPrivate::process_cmdline and
// QCoreApplicationPrivate::processCommandLineArguments.
constexpr ToolkitOption kCommon[] = {
    {"-platform", true, false},
    {"-platformpluginpath", true, false},
    {"-platformtheme", true, false},
    {"-plugin", true, false},
    {"-qwindowgeometry", true, false},
    {"-qwindowtitle", true, false},
    {"-qwindowicon", true, false},
    {"-reverse", false, false},
    {"-session", true, false},
    {"-testability", false, false},
    {"-style", true, true},
    {"-stylesheet", true, true},
    {"-widgetcount", false, false},
    {"-qmljsdebugger", true, true},
    // Obsolete, and still taken out.
    {"-qdevel", false, false},
    {"-qdebug", false, false},
};

struct Match {
    const ToolkitOption *option = nullptr;
    bool valueJoined = false;
};

Match findOption(std::string_view argument, std::span<const ToolkitOption> options) {
    // The toolkit treats two leading dashes as one.
    if (argument.starts_with("--"))
        argument.remove_prefix(1);
    for (const ToolkitOption &option : options) {
        const std::string_view name = option.name;
        if (argument == name)
            return {&option, false};
        if (option.joinedValue && argument.size() > name.size() && argument.starts_with(name) &&
            argument[name.size()] == '=')
            return {&option, true};
    }
    return {};
}

} // namespace

std::span<const ToolkitOption> commonToolkitOptions() {
    return kCommon;
}

CommandLine readCommandLine(std::span<const char *const> arguments,
                            std::span<const ToolkitOption> platformOptions) {
    CommandLine line;
    bool help = false;
    bool version = false;
    // A mistake is all the answer: nothing else asked is done.
    const auto wrong = [](CommandLine::Mistake mistake, const char *argument) {
        CommandLine mistaken;
        mistaken.action = CommandLine::Action::Mistake;
        mistaken.mistake = mistake;
        mistaken.argument = argument;
        return mistaken;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--hidden") {
            line.hidden = true;
        } else if (argument == "--help" || argument == "-h") {
            help = true;
        } else if (argument == "--version") {
            version = true;
        } else if (!argument.starts_with('-')) {
            // The program takes no file or name: a word here is a slip.
            return wrong(CommandLine::Mistake::UnexpectedArgument, arguments[i]);
        } else {
            Match match = findOption(argument, commonToolkitOptions());
            if (!match.option)
                match = findOption(argument, platformOptions);
            if (!match.option)
                return wrong(CommandLine::Mistake::UnknownOption, arguments[i]);
            // The toolkit leaves an option whose value is missing where it was, and ignores it.
            if (match.option->takesValue && !match.valueJoined && ++i == arguments.size())
                return wrong(CommandLine::Mistake::MissingValue, arguments[i - 1]);
        }
    }
    if (help)
        line.action = CommandLine::Action::Help;
    else if (version)
        line.action = CommandLine::Action::Version;
    return line;
}
