// SPDX-License-Identifier: MIT
#pragma once

// The serial ports the system knows, as it describes them: the names it lists, what each one
// is, and the adapter behind it. The port list, the settings panel's details and the port keeper's
// identities all come from here; the platform fills it.

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// The adapter behind a port. A USB adapter reports its vendor and product numbers and, where it
// has one, a serial number; only the serial number tells one adapter from another of the same
// make (the common CH340 and PL2303 clones have none). The location is where it sits: the
// physical path of its USB socket, which an adapter without a serial number keeps until it is
// moved to another socket. A device with no USB identity at all (a built-in UART, a
// pseudo-terminal) reports none of these.
struct PortIdentity {
    QString vendor;
    QString product;
    QString serial;
    QString location;
    // A USB adapter, with at least its maker's numbers.
    bool usb() const { return !vendor.isEmpty() && !product.isEmpty(); }
    bool operator==(const PortIdentity &) const = default;
};

struct SystemPort {
    QString name;       // the system's own name for it: "ttyUSB0"
    QString devicePath; // where it is opened: "/dev/ttyUSB0"
    QString description;
    QString manufacturer;
    std::optional<quint16> vendor;
    std::optional<quint16> product;
    PortIdentity identity;
    // Names the system keeps for the same device that survive replugging it elsewhere (udev's
    // /dev/serial/by-id links), where it keeps any.
    QStringList stableNames;
};

// Every serial port present now, in the system's order; nothing when the system keeps no list
// of them that can be read.
std::optional<QList<SystemPort>> systemPorts();
