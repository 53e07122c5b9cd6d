// SPDX-License-Identifier: MIT
#include "PortKeeper.h"

#include <QTimer>

#include <algorithm>

namespace {

// Whether two readings of an adapter are the same adapter: by its serial number where it has one;
// without one, by the maker's numbers and the USB socket it sits in, since every adapter of that
// make reads the same.
bool sameAdapter(const PortIdentity &known, const PortIdentity &found) {
    if (known.vendor != found.vendor || known.product != found.product ||
        known.serial != found.serial)
        return false;
    return !known.serial.isEmpty() || known.location == found.location;
}

QString described(const PortIdentity &identity) {
    if (!identity.usb())
        return PortKeeper::tr("без сведений USB");
    const QString numbers = identity.vendor + QLatin1Char(':') + identity.product;
    if (!identity.serial.isEmpty())
        return PortKeeper::tr("%1, серийный номер %2").arg(numbers, identity.serial);
    return PortKeeper::tr("%1 в гнезде %2").arg(numbers, identity.location);
}

} // namespace

// The identity of the port at a device path, as one reading of the system's ports gives it.
static PortIdentity identityAt(const QList<SystemPort> &ports, const QString &devicePath) {
    for (const SystemPort &port : ports)
        if (port.devicePath == devicePath)
            return port.identity;
    return {};
}

PortKeeper::PortKeeper(TBComPort &port, QObject *parent)
    : QObject(parent), m_port(port), m_retry(new QTimer(this)) {
    // Another program that lets the port go makes no event anywhere: a slow look now and then
    // is the only way to see it, and it runs only while the port is wanted and closed.
    m_retry->setInterval(2000);
    connect(m_retry, &QTimer::timeout, this, &PortKeeper::tryReopen);
    connect(&m_port, &TBComPort::opened, this, &PortKeeper::remember);
    connect(&m_port, &TBComPort::lost, this, &PortKeeper::lose);
}

void PortKeeper::setWanted(bool wanted) {
    m_wanted = wanted;
    m_port.setKept(wanted);
    if (wanted && !m_port.Connected())
        arm();
    else
        disarm();
}

bool PortKeeper::retrying() const {
    return m_retry->isActive();
}

void PortKeeper::setRetryInterval(int ms) {
    m_retry->setInterval(ms);
}

void PortKeeper::open() {
    if (!followsIdentity()) {
        m_port.Open();
        return;
    }
    if (openByIdentity())
        return;
    if (!m_strangerPath.isEmpty())
        throw EComPort(strangerText().toStdString());
    throw m_port.missingError();
}

QString PortKeeper::strangerText() const {
    return tr("Порт %1: вместо индикатора (%2) подключено другое устройство (%3). Если это "
              "индикатор, подтвердите порт кнопкой «Открыть» на панели настроек")
        .arg(m_port.Port(), described(m_identity), described(m_stranger));
}

void PortKeeper::nameConfirmed() {
    m_identity = {};
    m_identityName.clear();
    m_strangerPath.clear();
    m_reportedStranger.clear();
}

bool PortKeeper::reportOutage() {
    if (m_reported)
        return false;
    m_reported = true;
    return true;
}

void PortKeeper::runCarried() {
    m_reported = false;
}

void PortKeeper::userOpened() {
    m_reported = false;
}

void PortKeeper::remember() {
    disarm();
    // Until the new reading, the adapter last seen under the same name is the one to follow.
    if (m_port.Port() != m_identityName)
        m_identity = {};
    m_identityName = m_port.Port();
    m_strangerPath.clear();
    m_reportedStranger.clear();
    QTimer::singleShot(m_identityDelayMs, this, [this, path = m_port.devicePath()] {
        if (m_port.Connected() && m_port.devicePath() == path)
            m_identity = identityAt(m_ports(), path);
    });
}

void PortKeeper::lose() {
    // The failed write that found the device gone reports the loss, once per outage. A name the
    // system hands to the next device that comes (a pseudo-terminal's number) is not waited for
    // once its device has gone: what comes under it is somebody else's.
    if (!m_port.nameIsReused())
        arm();
}

void PortKeeper::arm() {
    if (!m_wanted)
        return;
    if (!m_watch) {
        m_watch = m_port.watchArrivals();
        connect(m_watch.get(), &ArrivalWatch::arrived, this, &PortKeeper::tryReopen);
    }
    m_retry->start();
    // The device may have come back between its loss and the watch.
    QMetaObject::invokeMethod(this, &PortKeeper::tryReopen, Qt::QueuedConnection);
}

void PortKeeper::disarm() {
    // The watch may be what called: it goes once its signal has returned.
    if (m_watch) {
        m_watch->disconnect(this);
        m_watch.release()->deleteLater();
    }
    m_retry->stop();
}

void PortKeeper::tryReopen() {
    if (!m_wanted || m_port.Connected()) {
        disarm();
        return;
    }
    try {
        open();
        const QString own = m_port.locate(m_port.Port());
        emit happened(own == m_port.devicePath() ? tr("Порт %1 открыт").arg(m_port.Port())
                                                 : tr("Порт %1 открыт под другим именем: %2")
                                                       .arg(m_port.Port(), m_port.devicePath()));
        emit reopened();
        return;
    } catch (const EComPort &) {
        // Nothing under a name that the system hands on: its device has gone (or never came),
        // and the next one to take the name would be somebody else's.
        if (m_port.nameIsReused() && m_port.locate(m_port.Port()).isEmpty()) {
            disarm();
            emit retryFailed();
            return;
        }
        // Not there yet, not free, or not yet ours to open (udev sets the group after creating
        // the node): the next change or the timer tells us to look again. Nothing is shown;
        // the outage was reported. Another device under the name is told of once.
        const QString stranger = m_strangerPath + QLatin1Char('|') + described(m_stranger);
        if (!m_strangerPath.isEmpty() && stranger != m_reportedStranger) {
            m_reportedStranger = stranger;
            emit strangerFound(strangerText());
        }
    }
    emit retryFailed();
}

bool PortKeeper::followsIdentity() const {
    // A device without a USB identity (a built-in UART, a pseudo-terminal) is known by its name.
    return m_identity.usb() && m_port.Port() == m_identityName;
}

bool PortKeeper::openByIdentity() {
    m_strangerPath.clear();
    // One reading of the system's ports serves the whole look.
    const QList<SystemPort> ports = m_ports();
    // Only a port the system lists is another adapter: a name may lead to a device path with
    // nothing plugged in behind it (a COM name always does).
    const QString own = m_port.locate(m_port.Port());
    const auto listed = std::find_if(ports.cbegin(), ports.cend(),
                                     [&](const SystemPort &port) { return port.devicePath == own; });
    if (!own.isEmpty() && listed != ports.cend()) {
        if (sameAdapter(m_identity, listed->identity))
            return m_port.Open();
        m_strangerPath = own;
        m_stranger = listed->identity;
    }
    for (const SystemPort &port : ports)
        if (sameAdapter(m_identity, port.identity))
            return m_port.openAs(port.devicePath);
    return false;
}
