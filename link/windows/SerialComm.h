// SPDX-License-Identifier: MIT
#pragma once

// The system's serial ports on Windows: their names from the registry's device map
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), and what SetupAPI says of the device behind each one:
// its friendly name ("USB-SERIAL CH340 (COM5)"), maker, and the identity its instance id
// carries.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace serialcomm {

// The port names, in the registry's order; nothing when the list cannot be opened or an entry
// cannot be read (a value name over 255 characters, a port name over 127).
std::optional<QStringList> portNames();

struct Device {
    QString friendlyName;
    QString manufacturer;
    QString instanceId; // "USB\VID_1A86&PID_7523\5&2A3B1C&0&2"
    QString location;   // the socket's path: "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"
};
// The devices of the ports class that are present, by port name.
QHash<QString, Device> devices();

struct InstanceIdentity {
    std::optional<quint16> vendor;
    std::optional<quint16> product;
    QString serial; // empty when the device reports none
};
// Vendor and product from the "VID_xxxx" and "PID_xxxx" parts of a device instance id, and the
// serial number, which USB devices that have one carry as the id's last part. A device without
// one gets a last part made up by the system, with "&" in it; FTDI's driver puts the serial
// number after the product ("FTDIBUS\VID_0403+PID_6001+A50285BIA\0000").
InstanceIdentity identityOfInstance(const QString &instanceId);

} // namespace serialcomm
