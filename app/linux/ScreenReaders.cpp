// SPDX-License-Identifier: MIT
// Linux: screen readers switch the accessibility bus's org.a11y.Status properties IsEnabled and
// ScreenReaderEnabled on when they start. Qt 6.4's AT-SPI bridge reads them only when it comes
// up and when the bus's service org.a11y.Bus is registered, never as they change: it has no
// means of hearing a property change ("QtDbus doesn't support notifications for property
// changes yet"). A screen reader started later, on a bus that was already there, never sees the
// program. The bus does announce each change (PropertiesChanged); this hears it and has Qt's
// own connection to the bus read the status again, as on a registration, which connects Qt to
// the accessibility bus and switches the bridge on (or off, once the reader has gone).
//
// Where the bus launcher published its address on the X root window before the program started,
// Qt 6.4 takes itself for enabled from the start but announces it before its bridge listens, so
// the bridge stays off and a second reading changes nothing. The connection is therefore also
// handed the bus's address again, which repeats the announcement to a bridge that now listens.
//
// That connection is an object of Qt's with no parent and no public handle. It is found as Qt
// makes it: its first child (the service watcher) is announced to it by a ChildAdded event,
// which an application-wide event filter sees while the bridge is being made, here, on purpose.

#include "ScreenReaders.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEvent>
#include <QPointer>
#include <QVariantMap>

namespace {

// Qt's class and slot, as Qt 6.4 names them. Should a later Qt rename them, nothing is found and
// nothing is called: such a Qt follows the status itself.
constexpr char kQtBusConnection[] = "DBusConnection";
constexpr char kQtReadStatus[] = "serviceRegistered";
constexpr char kQtConnectTo[] = "connectA11yBus";

class QtBusFinder : public QObject {
public:
    QPointer<QObject> found;

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override {
        if (!found && event->type() == QEvent::ChildAdded &&
            qstrcmp(receiver->metaObject()->className(), kQtBusConnection) == 0)
            found = receiver;
        return false;
    }
};

class StatusListener : public QObject {
    Q_OBJECT
public:
    explicit StatusListener(QObject *qtConnection)
        : QObject(qtConnection), m_qtConnection(qtConnection) {}

public slots:
    void propertiesChanged(const QString &interface, const QVariantMap &changed,
                           const QStringList &invalidated) {
        if (interface != QLatin1String("org.a11y.Status"))
            return;
        const auto concerns = [&](const char *name) {
            return changed.contains(QLatin1String(name)) ||
                   invalidated.contains(QLatin1String(name));
        };
        if (!concerns("IsEnabled") && !concerns("ScreenReaderEnabled"))
            return;
        // Asked without waiting: the answer comes through the event loop.
        const QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        QDBusConnection::sessionBus().callWithCallback(ask, this, SLOT(addressKnown(QString)));
    }

    void addressKnown(const QString &address) {
        QMetaObject::invokeMethod(m_qtConnection, kQtReadStatus);
        if (!QAccessible::isActive())
            QMetaObject::invokeMethod(m_qtConnection, kQtConnectTo, Q_ARG(QString, address));
    }

private:
    QObject *m_qtConnection;
};

} // namespace

void followScreenReaders() {
    QtBusFinder finder;
    QCoreApplication::instance()->installEventFilter(&finder);
    // The first question about accessibility makes the platform's bridge, and with it its
    // connection to the session bus.
    QAccessible::isActive();
    QCoreApplication::instance()->removeEventFilter(&finder);
    if (!finder.found)
        return; // no session bus, another platform, or the bridge came up before us

    // Matched on the path and interface alone: naming the sender (org.a11y.Bus) would have
    // QtDBus ask the bus for its owner and wait for the answer. The listener goes with Qt's
    // connection object.
    auto *listener = new StatusListener(finder.found);
    QDBusConnection::sessionBus().connect(
        QString(), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
        listener, SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
}

#include "ScreenReaders.moc"
