// SPDX-License-Identifier: MIT
#include "PortKeeper.h"

#include <QFileInfo>
#include <QTimer>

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

bool PortKeeper::open() {
    if (!followsIdentity())
        return m_port.Open();
    if (openByIdentity())
        return true;
    throw missingPortError();
}

void PortKeeper::nameConfirmed() {
    m_identity = {};
    m_identityName.clear();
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
    QTimer::singleShot(m_identityDelayMs, this, [this, path = m_port.devicePath()] {
        if (m_port.Connected() && m_port.devicePath() == path)
            m_identity = m_identities.identityOf(path);
    });
}

void PortKeeper::lose() {
    emit happened(tr("Порт %1 потерян: устройство отключено").arg(m_port.Port()));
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
        if (open()) {
            const QString own = tty::resolveTerminal(m_port.Port(), m_port.deviceTables()).path;
            emit happened(own == m_port.devicePath()
                              ? tr("Порт %1 открыт").arg(m_port.Port())
                              : tr("Порт %1 открыт под другим именем: %2")
                                    .arg(m_port.Port(), m_port.devicePath()));
            emit reopened();
            return;
        }
    } catch (const EComPort &) {
        // Not there yet, not free, or not yet ours to open (udev sets the group after creating
        // the node): the next change or the timer tells us to look again. Nothing is shown;
        // the outage was reported.
    }
    emit retryFailed();
}

bool PortKeeper::followsIdentity() const {
    return m_identity.usb() && !m_identity.serial.isEmpty() && m_port.Port() == m_identityName;
}

bool PortKeeper::openByIdentity() {
    const tty::ResolvedDevice own = tty::resolveTerminal(m_port.Port(), m_port.deviceTables());
    if (own.resolution == tty::Resolution::Terminal &&
        m_identities.identityOf(own.path) == m_identity)
        return m_port.Open();
    const QStringList paths = m_identities.devicePaths();
    for (const QString &path : paths)
        if (m_identities.identityOf(path) == m_identity)
            return m_port.openAs(path);
    return false;
}
