// SPDX-License-Identifier: MIT
#pragma once

// What the program's entry asks of the system it runs on: the requests to end that come from
// outside the window (a signal, the session's end), which must end the program the way closing
// the window does, so the port is given back; the window system it runs on where the session
// offers more than one; and where the answers to the command line reach the person who typed it.

#include "CommandLine.h"

#include <QObject>
#include <QString>

#include <functional>
#include <span>

namespace entry {

// The options of the toolkit's window system here, beyond those of the application object.
std::span<const ToolkitOption> toolkitOptions();

// The help, in the program's own language (marked for translation in the context "Kvelta"): %1
// stands for the program's name, %2 for its version, %3 for the settings file of this copy.
const char *helpText();

// What a start says, in one line, when no window system answers at all (marked for translation
// in the context "Kvelta"); nothing where that can only be a broken installation, on which Qt's
// own words stand.
const char *noDisplayText();

enum class Channel { Output, Error };
// Writes what the command line answers (the help, the version, a mistake) where the person who
// started the program reads it. False when there is no such place (a Windows program started
// with no console): the caller shows the text in a box instead.
bool tellUser(Channel channel, const QString &text);

// Where the program's reports go from here on: standard error, or, for a program that has
// none (a Windows program started from its menu entry), a log file beside the settings file.
void openReports();
// The folder, the user's own, in which the copies of the program meet (one copy per user and
// settings file): never one that another user could write to. Empty when there is none.
QString runtimeDirectory();

// Before the application object: from here on a request to end is kept until the event loop
// runs, and one that outlasts the window's close still gives the port back.
bool catchEndRequests();
// Once the application object exists: each request to end runs `end`.
void endOnRequest(QObject *owner, std::function<void()> end);
// Picks the window system before the application object chooses one.
void chooseWindowSystem();

} // namespace entry
