// SPDX-License-Identifier: MIT
// Linux: the ports Qt finds under /sys/class/tty, with the physical path that udev gives each
// USB adapter.

#include "SerialPorts.h"

#include "TtyDevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

QString hex4(quint16 number) {
    return QStringLiteral("%1").arg(number, 4, 16, QLatin1Char('0'));
}

// udev keeps what it learnt of a device in /run/udev/data/c<major>:<minor>, a property per
// "E:" line; ID_PATH is the path of the socket the device sits in ("pci-0000:00:14.0-usb-0:2:1.0").
// Without udev's database the device's place in sysfs says the same.
QString locationOf(const QString &ttyClassDir, const QString &name, const QString &devicePath) {
    struct stat info {};
    if (::stat(QFile::encodeName(devicePath).constData(), &info) == 0 && S_ISCHR(info.st_mode)) {
        QFile data(QStringLiteral("/run/udev/data/c%1:%2")
                       .arg(::major(info.st_rdev))
                       .arg(::minor(info.st_rdev)));
        if (data.open(QIODevice::ReadOnly))
            for (const QByteArray &line : data.read(64 * 1024).split('\n'))
                if (line.startsWith("E:ID_PATH="))
                    return QString::fromUtf8(line.mid(10).trimmed());
    }
    return QFileInfo(ttyClassDir + QLatin1Char('/') + name + QStringLiteral("/device"))
        .canonicalFilePath();
}

} // namespace

std::optional<QList<SystemPort>> tty::systemPorts(const QString &ttyClassDir,
                                                  const QStringList &stableNameFolders) {
    if (!portListReadable(ttyClassDir))
        return std::nullopt;
    // The stable links, each by the device it leads to.
    QHash<QString, QStringList> links;
    for (const QString &folder : stableNameFolders)
        for (const QFileInfo &link : QDir(folder).entryInfoList(
                 QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
            if (link.isSymLink())
                links[link.canonicalFilePath()] << link.absoluteFilePath();
    QList<SystemPort> ports;
    const QList<QSerialPortInfo> found = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : found) {
        SystemPort port;
        port.name = info.portName();
        port.devicePath = info.systemLocation();
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        if (info.hasVendorIdentifier())
            port.vendor = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            port.product = info.productIdentifier();
        if (port.vendor && port.product) {
            port.identity = {hex4(*port.vendor), hex4(*port.product), info.serialNumber(),
                             locationOf(ttyClassDir, port.name, port.devicePath)};
        }
        port.stableNames = links.value(QFileInfo(port.devicePath).canonicalFilePath());
        ports.append(port);
    }
    return ports;
}

std::optional<QList<SystemPort>> systemPorts() {
    // udev's links by the adapter's identity: those by socket would name another adapter once
    // this one moves.
    return tty::systemPorts(tty::systemTtyClassDir(), {QStringLiteral("/dev/serial/by-id")});
}
