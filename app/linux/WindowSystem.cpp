// SPDX-License-Identifier: MIT
// Linux: the icon's protocol is the one Qt picks by asking the session bus for a host, asked here
// first without waiting; sight and activation are X11's, through the toolkit's own connection to
// the X server.

#include "WindowSystem.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QVariant>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace windowsystem {

namespace {

struct FreeReply {
    void operator()(void *reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, FreeReply>;

xcb_connection_t *x11Connection() {
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
// How long one question to the watcher may go unanswered before it is asked again.
constexpr int kWatcherAnswerMs = 2000;

// What is known of the session's StatusNotifierWatcher, learnt without waiting for it.
class TrayWatch : public QObject {
    Q_OBJECT
public:
    bool decided = false;        // the icon's protocol is known: the icon can be made
    bool notifierItem = false;   // it is a StatusNotifierItem
    bool hostRegistered = false; // the watcher has a host that shows items, as last heard

    void whenDecided(QObject *context, std::function<void(bool)> ready) {
        m_waiting.append({context, std::move(ready)});
        if (!m_asking)
            ask();
    }

private slots:
    void answered(const QDBusMessage &reply) {
        m_asking = false;
        hostRegistered = reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
        if (!decided)
            decide(hostRegistered);
    }
    void failed(const QDBusError &error, const QDBusMessage &) {
        m_asking = false;
        // A watcher that does not answer is asked again; one that answers with an error has no
        // host to offer, as the toolkit finds too.
        if (error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout) {
            ask();
            return;
        }
        hostRegistered = false;
        if (!decided)
            decide(false);
    }
    void hostAppeared() { hostRegistered = true; }
    // A host that leaves may leave others: the watcher says whether any is left.
    void hostLeft() {
        if (!m_asking)
            ask();
    }
    void watcherLeft() { hostRegistered = false; }

private:
    void ask() {
        m_asking = true;
        QDBusMessage get = QDBusMessage::createMethodCall(
            kWatcher, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        get << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
        QDBusConnection::sessionBus().callWithCallback(get, this, SLOT(answered(QDBusMessage)),
                                                       SLOT(failed(QDBusError, QDBusMessage)),
                                                       kWatcherAnswerMs);
    }
    void decide(bool item) {
        decided = true;
        notifierItem = item;
        if (item)
            followHosts();
        const auto waiting = std::exchange(m_waiting, {});
        for (const auto &[context, ready] : waiting)
            if (context)
                ready(item);
    }
    // The hosts that come and go after the icon was made. Matched on path and interface: naming
    // the watcher would have QtDBus wait for the bus to say who owns its name.
    void followHosts() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        for (const auto &[signal, slot] :
             {std::pair{"StatusNotifierHostRegistered", SLOT(hostAppeared())},
              std::pair{"StatusNotifierHostUnregistered", SLOT(hostLeft())}})
            bus.connect(QString(), kWatcherPath, kWatcher, QLatin1String(signal), this, slot);
        auto *owner =
            new QDBusServiceWatcher(kWatcher, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(owner, &QDBusServiceWatcher::serviceUnregistered, this, &TrayWatch::watcherLeft);
        connect(owner, &QDBusServiceWatcher::serviceRegistered, this, &TrayWatch::hostLeft);
    }

    QList<std::pair<QPointer<QObject>, std::function<void(bool)>>> m_waiting;
    bool m_asking = false;
};

TrayWatch &trayWatch() {
    static auto *watch = new TrayWatch;
    return *watch;
}

} // namespace

void whenTrayCanBeMade(QObject *context, std::function<void(bool)> ready) {
    TrayWatch &watch = trayWatch();
    if (watch.decided) {
        ready(watch.notifierItem);
        return;
    }
    // The toolkit's own rule: a StatusNotifierItem when a watcher on the session bus says a host
    // is registered, else the XEmbed tray. Without a watcher the toolkit asks nobody who could
    // keep it waiting (the bus itself answers whether the name has an owner at once).
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcher)) {
        watch.decided = true;
        ready(false);
        return;
    }
    watch.whenDecided(context, std::move(ready));
}

bool trayAvailable() {
    const TrayWatch &watch = trayWatch();
    if (!watch.decided)
        return false;
    // The toolkit would ask the watcher anew, and wait for it; what it last said stands.
    if (watch.notifierItem)
        return watch.hostRegistered;
    return QSystemTrayIcon::isSystemTrayAvailable();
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

#include "WindowSystem.moc"
