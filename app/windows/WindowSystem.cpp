// SPDX-License-Identifier: MIT
// Windows: the icon is the shell's own, and a window that is shown and not iconic is on the
// user's desktop, where the toolkit's activation reaches it.

#include "WindowSystem.h"

#include <QSystemTrayIcon>

namespace windowsystem {

void whenTrayCanBeMade(QObject *, std::function<void(bool)> ready) {
    ready(false);
}

bool trayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool outOfSight(const QWidget &) {
    return false;
}

void bringToUser(const QWidget &) {}

} // namespace windowsystem
