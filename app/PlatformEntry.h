// SPDX-License-Identifier: MIT
#pragma once

// What the program's entry asks of the system it runs on: the requests to end that come from
// outside the window (a signal, the session's end), which must end the program the way closing
// the window does, so the port is given back; and the window system it runs on where the session
// offers more than one.

#include <QObject>

#include <functional>

namespace entry {

// Before the application object: from here on a request to end is kept until the event loop
// runs, and one that outlasts the window's close still gives the port back.
bool catchEndRequests();
// Once the application object exists: each request to end runs `end`.
void endOnRequest(QObject *owner, std::function<void()> end);
// Picks the window system before the application object chooses one.
void chooseWindowSystem();

} // namespace entry
