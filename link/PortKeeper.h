// SPDX-License-Identifier: MIT
#pragma once

// Keeps the indicator's port open across unplugging and replugging. When the device goes away
// the port object releases it (BCPort); the keeper then watches for the port's arrival from the
// event loop (ArrivalWatch) and opens the port again as soon as the device is back, under the
// user's name, or under another name when the same adapter comes back there. It never opens a
// different adapter that merely took the old name: an adapter is the same when it has the same
// serial number, or, for one without, the same maker's numbers in the same USB socket. Anything
// else found under the name is reported once and waits until the user confirms the port. A port
// that is there but could not be opened (another program holds it) makes no event when it is let
// go, so while the port is wanted and closed it is also tried on a slow timer, which runs in that
// state only. The keeper also decides how often an outage is reported: once, until the port has
// carried a whole refresh run again or the user has opened it.

#include "BCPort.h"
#include "SerialPorts.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

// The serial ports present now, with their adapters' identities; tests put in their own, since a
// pseudo-terminal has none.
using PortSource = std::function<QList<SystemPort>()>;

class PortKeeper : public QObject {
    Q_OBJECT
public:
    explicit PortKeeper(TBComPort &port, QObject *parent = nullptr);

    // Whether the port is to be held open now; false while the user has it closed (the settings
    // panel is open). Turning it on while the port is closed starts watching for the device.
    void setWanted(bool wanted);
    bool watching() const { return bool(m_watch); }
    bool retrying() const;

    // Opens the port for whoever asks, by the rule the keeper itself follows: a name the user
    // has not changed since the adapter's identity was read opens only that adapter, under
    // that name or wherever it went. Raises the port's errors, and its missing-port error when
    // the adapter is nowhere.
    void open();
    // The user has confirmed a name: it is opened as given, whatever was there before.
    void nameConfirmed();

    // The refresh cycle's side: true the first time per outage that a write failed, false for
    // every further failure until a whole run has been carried or the user opened the port.
    bool reportOutage();
    void runCarried();
    // The user opened the port himself: its next outage is reported again.
    void userOpened();

    void setPortSource(PortSource source) { m_ports = std::move(source); }
    // How long after an open the adapter's identity is read: the system's port list takes some
    // milliseconds to read, which start-up should not wait for.
    void setIdentityDelay(int ms) { m_identityDelayMs = ms; }
    // How often a wanted port that is closed is tried again without any event.
    void setRetryInterval(int ms);

signals:
    // The keeper opened the port again by itself.
    void reopened();
    // It tried and could not (yet): the device is not there, or not free.
    void retryFailed();
    // What became of the port, in a line for the user: lost, back, found under another name.
    void happened(const QString &text);
    // Another device has taken the indicator's name; the user has to confirm it before it is
    // opened. Once for each such device.
    void strangerFound(const QString &text);

private:
    void remember();
    void lose();
    void arm();
    void disarm();
    void tryReopen();
    bool followsIdentity() const;
    bool openByIdentity();
    QString strangerText() const;

    TBComPort &m_port;
    std::unique_ptr<ArrivalWatch> m_watch;
    QTimer *m_retry;
    PortSource m_ports = [] { return systemPorts().value_or(QList<SystemPort>()); };
    PortIdentity m_identity; // of the adapter at the last successful open
    QString m_identityName;  // the user's name it was taken under
    // Another device under that name, as the last look found it, and the last one reported.
    QString m_strangerPath;
    PortIdentity m_stranger;
    QString m_reportedStranger;
    int m_identityDelayMs = 1000;
    bool m_wanted = false;
    bool m_reported = false;
};
