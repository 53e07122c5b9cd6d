// SPDX-License-Identifier: MIT
#include "PortKeeper.h"

#include <QFileInfo>
#include <QTimer>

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

IdentitySource systemIdentities() {
    return {[](const QString &devicePath) {
                for (const SystemPort &port : systemPorts().value_or(QList<SystemPort>()))
                    if (port.devicePath == devicePath)
                        return port.identity;
                return PortIdentity();
            },
            [] {
                QStringList paths;
                for (const SystemPort &port : systemPorts().value_or(QList<SystemPort>()))
                    paths << port.devicePath;
                return paths;
            }};
}

PortKeeper::PortKeeper(TBComPort &port, QObject *parent)
    : QObject(parent), m_port(port), m_retry(new QTimer(this)) {
    // Another program that lets the port go makes no event anywhere: a slow look now and then
    // is the only way to see it, and it runs only while the port is wanted and closed.
    m_retry->setInterval(2000);
    connect(m_retry, &QTimer::timeout, this, &PortKeeper::tryReopen);
    connect(&m_port, &TBComPort::opened, this, &PortKeeper::remember);
    connect(&m_port, &TBComPort::lost, this, &PortKeeper::lose);
    connect(&m_watch, &DirectoryWatch::changed, this, &PortKeeper::tryReopen);
}

void PortKeeper::setWanted(bool wanted) {
    m_wanted = wanted;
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
    throw missingPortError();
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
            m_identity = m_identities.identityOf(path);
    });
}

void PortKeeper::lose() {
    // The failed write that found the device gone reports the loss, once per outage.
    arm();
}

void PortKeeper::arm() {
    if (!m_wanted)
        return;
    watchDirectories();
    m_retry->start();
    // The device may have come back between its loss and the watch.
    QMetaObject::invokeMethod(this, &PortKeeper::tryReopen, Qt::QueuedConnection);
}

void PortKeeper::disarm() {
    m_watch.clear();
    m_retry->stop();
}

void PortKeeper::watchDirectories() {
    // The user's name may be a link in a folder of its own; the kernel's names live in /dev and
    // udev's stable ones in /dev/serial/by-id.
    QStringList directories = m_stableDirs;
    const QString path = tty::portDevicePath(m_port.Port());
    if (!path.isEmpty())
        directories.prepend(QFileInfo(path).path());
    m_watch.watch(directories);
}

void PortKeeper::tryReopen() {
    if (!m_wanted || m_port.Connected()) {
        disarm();
        return;
    }
    // A folder that has come into existence (/dev/serial/by-id with the first USB adapter) is
    // watched before the look, so that an adapter plugged in meanwhile is not missed.
    watchDirectories();
    try {
        open();
        const QString own = tty::resolveTerminal(m_port.Port(), m_port.deviceTables()).path;
        emit happened(own == m_port.devicePath() ? tr("Порт %1 открыт").arg(m_port.Port())
                                                 : tr("Порт %1 открыт под другим именем: %2")
                                                       .arg(m_port.Port(), m_port.devicePath()));
        emit reopened();
        return;
    } catch (const EComPort &) {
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
    const tty::ResolvedDevice own = tty::resolveTerminal(m_port.Port(), m_port.deviceTables());
    if (own.resolution == tty::Resolution::Terminal) {
        const PortIdentity found = m_identities.identityOf(own.path);
        if (sameAdapter(m_identity, found))
            return m_port.Open();
        m_strangerPath = own.path;
        m_stranger = found;
    }
    const QStringList paths = m_identities.devicePaths();
    for (const QString &path : paths)
        if (sameAdapter(m_identity, m_identities.identityOf(path)))
            return m_port.openAs(path);
    return false;
}
