// SPDX-License-Identifier: MIT
// Linux: the icon's protocol is the one Qt picks by asking the session bus for a host; sight and
// activation are X11's, through the toolkit's own connection to the X server.

#include "WindowSystem.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QVariant>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace windowsystem {

namespace {

struct FreeReply {
    void operator()(void *reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

constexpr int kBusTimeoutMs = 1000;

xcb_connection_t *x11Connection() {
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

bool trayIconIsStatusNotifierItem() {
    // Qt's own rule, asked once as the icon is made: a StatusNotifierItem when a watcher on the
    // session bus says a host is registered, else the XEmbed tray.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusMessage get = QDBusMessage::createMethodCall(
        watcher, QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    // A watcher that does not answer at once is no host Qt would have used either.
    const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, kBusTimeoutMs);
    return reply.isValid() && reply.value().variant().toBool();
}

bool outOfSight(const QWidget &window) {
    xcb_connection_t *connection = x11Connection();
    if (!connection || !window.windowHandle())
        return false;
    const ReplyPtr<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window.winId()), nullptr));
    // Mapped but not viewable: a frame the manager has unmapped (another workspace, i3's
    // scratchpad); unmapped: iconified, or withdrawn by the manager itself.
    return attributes && attributes->map_state != XCB_MAP_STATE_VIEWABLE;
}

void bringToUser(const QWidget &window) {
    xcb_connection_t *connection = x11Connection();
    if (!connection || !window.windowHandle())
        return;
    const xcb_window_t id = window.winId();
    const ReplyPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr));
    static constexpr char kName[] = "_NET_ACTIVE_WINDOW";
    const ReplyPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr));
    if (!tree || !atom)
        return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = atom->atom;
    // Source 2 is a pager's: the user asked. A program's own request (1) is what i3 and others
    // turn down for a window in the scratchpad or on a workspace not on show.
    event.data.data32[0] = 2;
    event.data.data32[1] = XCB_CURRENT_TIME;
    event.data.data32[2] = XCB_NONE;
    xcb_send_event(connection, 0, tree->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(connection);
}

} // namespace windowsystem
