// SPDX-License-Identifier: MIT
#pragma once

// What the window asks of the window system beyond what the toolkit tells: when its
// notification-area icon can be made and which protocol it will speak, whether the notification
// area is there, and whether a window that is shown can really be seen.

#include <functional>

class QObject;
class QWidget;

namespace windowsystem {

// Calls `ready` once the notification-area icon can be made without waiting on a tray host,
// telling whether the toolkit will make it a StatusNotifierItem (D-Bus) rather than an XEmbed or
// a native one; the hosts differ in what a plain click does (GNOME's opens the item's menu and
// activates it only on a double click). Where no StatusNotifierWatcher is on the session bus
// that is at once, before this returns. Where one is, the toolkit would ask it and wait for the
// answer as long as the watcher takes, on the thread that draws the window: the watcher is asked
// here first, without waiting, and `ready` comes with its answer (asked again for as long as it
// does not answer). Not called once `context` is gone.
void whenTrayCanBeMade(QObject *context, std::function<void(bool statusNotifierItem)> ready);

// Whether the notification area can show the icon now, answered without a question that could
// keep the caller waiting on a tray host; false before `whenTrayCanBeMade` has called back.
bool trayAvailable();

// Whether a window the toolkit holds shown is out of the user's sight all the same: withdrawn
// by the window manager into a scratchpad or onto another workspace, or iconified by it.
bool outOfSight(const QWidget &window);

// Asks the window manager to bring the window to the user, the way a pager or a task bar asks:
// managers that refuse a program's own request to be activated honour this one.
void bringToUser(const QWidget &window);

} // namespace windowsystem
