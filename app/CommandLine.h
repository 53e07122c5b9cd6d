// SPDX-License-Identifier: MIT
#pragma once

// What the program is asked on its command line. It has few options of its own; the toolkit's
// own (-platform, -style, ...) are the application object's and pass through to it. Anything
// else is a mistake that the user hears of before anything starts: an option mistyped and
// silently ignored would pass a failure off as success.

#include <span>
#include <string>

// An option the toolkit takes out of the command line itself. Like the toolkit, the command line
// may spell it with one dash or two.
struct ToolkitOption {
    const char *name; // with one dash: "-platform"
    bool takesValue;  // the next argument is its value: "-platform xcb"
    bool joinedValue; // its value may also follow a "=": "-style=fusion"
};

// The toolkit's options on every platform: the application object's (QGuiApplication and
// QApplication of Qt 6.4). A platform adds those of its window system (entry::toolkitOptions).
std::span<const ToolkitOption> commonToolkitOptions();

struct CommandLine {
    enum class Action { Run, Help, Version, Mistake };
    enum class Mistake { None, UnknownOption, MissingValue, UnexpectedArgument };

    Action action = Action::Run;
    // Start in the notification area, the window not shown.
    bool hidden = false;
    Mistake mistake = Mistake::None;
    // The argument that was wrong, as it was given.
    std::string argument;
};

// Reads the arguments after the program's name. A mistake wins over every other request, so
// that `--help --hidde` points at the typing error; then help, then the version.
CommandLine readCommandLine(std::span<const char *const> arguments,
                            std::span<const ToolkitOption> platformOptions);
