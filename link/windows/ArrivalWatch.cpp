// SPDX-License-Identifier: MIT
// Windows: the system announces ports that come and go to every top-level window
// (WM_DEVICECHANGE, DBT_DEVICEARRIVAL and DBT_DEVICEREMOVECOMPLETE for DBT_DEVTYP_PORT). The
// messages that reach the program's windows are seen through Qt's native event filter, for as
// long as the watch lives.

#include "ComDevice.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <dbt.h>

namespace com {
namespace {

class BroadcastWatch : public ArrivalWatch, public QAbstractNativeEventFilter {
public:
    BroadcastWatch() {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~BroadcastWatch() override {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override {
        if (type != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message != WM_DEVICECHANGE ||
            (msg->wParam != DBT_DEVICEARRIVAL && msg->wParam != DBT_DEVICEREMOVECOMPLETE))
            return false;
        const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(msg->lParam);
        if (header && header->dbch_devicetype == DBT_DEVTYP_PORT)
            // Queued: the keeper opens ports, which must not happen inside the window
            // procedure that delivers the broadcast.
            QMetaObject::invokeMethod(this, &ArrivalWatch::arrived, Qt::QueuedConnection);
        return false;
    }
};

} // namespace

// Every port's arrival is announced alike: the keeper looks whether it is the one it waits for.
std::unique_ptr<ArrivalWatch> ComDevice::watchArrivals(const QString &) const {
    return std::make_unique<BroadcastWatch>();
}

} // namespace com
