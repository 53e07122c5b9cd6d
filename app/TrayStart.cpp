// SPDX-License-Identifier: MIT
#include "TrayStart.h"

#include "ErrorGuard.h"
#include "Main.h"

#include <QDeadlineTimer>
#include <QTimer>

namespace {

// How often, and for how long after the start, a notification area is looked for. A session's
// panel is up within seconds of the sign-in; one that comes later finds the window minimized
// where the user can reach it, which is no loss.
constexpr int kLookIntervalMs = 1000;
constexpr int kLookForMs = 120 * 1000;

} // namespace

void startInNotificationArea(TForm1 &form) {
    if (form.trayAvailable()) {
        ShowMainForm = false;
        return;
    }
    form.showMinimized();
    auto *look = new QTimer(&form);
    look->setInterval(kLookIntervalMs);
    QObject::connect(look, &QTimer::timeout, &form,
                     [&form, look, deadline = QDeadlineTimer(kLookForMs)] {
                         // A window the user has brought up stays where the user wants it.
                         if (!form.isVisible() || !form.isMinimized()) {
                             look->deleteLater();
                         } else if (form.trayAvailable()) {
                             guarded([&form] { form.WinMsgsHandler(kScMinimize); });
                             look->deleteLater();
                         } else if (deadline.hasExpired()) {
                             look->deleteLater();
                         }
                     });
    look->start();
}
