// SPDX-License-Identifier: MIT
#pragma once

// What the program's entry asks of the system it runs on: the requests to end that come from
// outside the window (a signal, the session's end), which must end the program the way closing
// the window does, so the port is given back; and the window system it runs on where the session
// offers more than one.

#include <QObject>
#include <QString>

#include <functional>

namespace entry {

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
