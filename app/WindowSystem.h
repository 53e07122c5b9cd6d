// SPDX-License-Identifier: MIT
#pragma once

// What the window asks of the window system beyond what the toolkit tells: which protocol its
// notification-area icon speaks, and whether a window that is shown can really be seen.

class QWidget;

namespace windowsystem {

// Whether the notification-area icon the toolkit makes now is a StatusNotifierItem (D-Bus), as
// opposed to an XEmbed or a native one. Its hosts differ in what a plain click does: GNOME's
// opens the item's menu and activates the item only on a double click.
bool trayIconIsStatusNotifierItem();

// Whether a window the toolkit holds shown is out of the user's sight all the same: withdrawn
// by the window manager into a scratchpad or onto another workspace, or iconified by it.
bool outOfSight(const QWidget &window);

// Asks the window manager to bring the window to the user, the way a pager or a task bar asks:
// managers that refuse a program's own request to be activated honour this one.
void bringToUser(const QWidget &window);

} // namespace windowsystem
