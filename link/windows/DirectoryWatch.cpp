// SPDX-License-Identifier: MIT
// On Windows the system announces ports that come and go to every top-level window
// (WM_DEVICECHANGE, DBT_DEVICEARRIVAL and DBT_DEVICEREMOVECOMPLETE for DBT_DEVTYP_PORT): the
// directories to watch have no meaning here, and the messages that reach the program's windows
// through Qt's native event filter take their place.

#include "DirectoryWatch.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <windows.h>

#include <dbt.h>

#include <map>
#include <memory>

namespace {

class DeviceChangeFilter : public QAbstractNativeEventFilter {
public:
    explicit DeviceChangeFilter(DirectoryWatch &watch) : m_watch(watch) {}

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
            QMetaObject::invokeMethod(&m_watch, &DirectoryWatch::changed, Qt::QueuedConnection);
        return false;
    }

private:
    DirectoryWatch &m_watch;
};

// The header's members are the Linux watch's; the filter of each watch is kept here.
std::map<const DirectoryWatch *, std::unique_ptr<DeviceChangeFilter>> filters;

} // namespace

DirectoryWatch::DirectoryWatch(QObject *parent) : QObject(parent) {}

DirectoryWatch::~DirectoryWatch() {
    clear();
}

bool DirectoryWatch::watch(const QStringList &) {
    if (m_fd >= 0)
        return true;
    if (!QCoreApplication::instance())
        return false;
    auto &filter = filters[this];
    filter = std::make_unique<DeviceChangeFilter>(*this);
    QCoreApplication::instance()->installNativeEventFilter(filter.get());
    // No descriptor stands behind the watch here; the number only says that it runs.
    m_fd = 0;
    return true;
}

void DirectoryWatch::clear() {
    const auto found = filters.find(this);
    if (found != filters.end()) {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(found->second.get());
        filters.erase(found);
    }
    m_fd = -1;
}

void DirectoryWatch::readEvents() {}
