// SPDX-License-Identifier: MIT
// Windows: the ports the registry's device map lists, in its order, each with what SetupAPI
// says of its device.

#include "SerialPorts.h"

#include "ComDevice.h"
#include "SerialComm.h"

namespace {

// Pads with zeros to four lower-case digits: 0x0403 gives "0403" and 0x1A86 gives "1a86".
QString hex4(quint16 number) {
    return QStringLiteral("%1").arg(number, 4, 16, QLatin1Char('0'));
}

} // namespace

std::optional<QList<SystemPort>> systemPorts() {
    const std::optional<QStringList> names = serialcomm::portNames();
    // A list that could not be read stays distinct from an empty one, which means that no port is
    // named.
    if (!names)
        return std::nullopt;
    const QHash<QString, serialcomm::Device> devices = serialcomm::devices();
    QList<SystemPort> ports;
    for (const QString &name : *names) {
        SystemPort port;
        port.name = name;
        port.devicePath = com::devicePath(name);
        // The registry decides which ports are listed: one without a SetupAPI entry under exactly
        // this name, case included, is still appended, with its name and path only.
        const auto device = devices.constFind(name);
        if (device != devices.cend()) {
            port.description = device->friendlyName;
            port.manufacturer = device->manufacturer;
            const serialcomm::InstanceIdentity identity =
                serialcomm::identityOfInstance(device->instanceId);
            port.vendor = identity.vendor;
            port.product = identity.product;
            // The identity needs both numbers; with just one, vendor or product is still set above
            // but the identity keeps its default. The serial number may be empty here.
            if (identity.vendor && identity.product)
                port.identity = {hex4(*identity.vendor), hex4(*identity.product), identity.serial,
                                 device->location};
        }
        ports.append(port);
    }
    return ports;
}
