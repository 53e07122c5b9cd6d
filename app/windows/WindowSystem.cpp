// SPDX-License-Identifier: MIT
// Windows: the icon is the shell's own, and a window that is shown and not iconic is on the
// user's desktop, where the toolkit's activation reaches it.

#include "WindowSystem.h"

namespace windowsystem {

bool trayIconIsStatusNotifierItem() {
    return false;
}

bool outOfSight(const QWidget &) {
    return false;
}

void bringToUser(const QWidget &) {}

} // namespace windowsystem
