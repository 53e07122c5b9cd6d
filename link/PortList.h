// SPDX-License-Identifier: MIT
#pragma once

// The list the settings panel offers: the system's serial port names, sorted, each with what the
// system says it is, and the names that survive replugging an adapter.

#include "SerialPorts.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <optional>

// The system's serial port names, or nothing when the system keeps no list of them.
using PortNameSource = std::function<std::optional<QStringList>()>;

// Replaces the list with the port names sorted case-insensitively in the user's locale.
void ListPortNames(QStringList &strings, const PortNameSource &source);
void ListPortNames(QStringList &strings);

// What a port is, as the system describes it, for the user to recognise it in the list.
struct PortDescription {
    QString description;
    QString manufacturer;
    std::optional<quint16> vendor;
    std::optional<quint16> product;
};
// "description, maker, vvvv:pppp", leaving out what the system does not know.
QString portDetails(const PortDescription &port);

struct PortEntry {
    QString name;    // what the box stores when the entry is chosen
    QString details; // what the entry is, shown beside it
};
// The listed names in their order, each with its details, then the stable names of those ports
// (USB adapters), each with the details and the name it stands for.
QList<PortEntry> portEntries(const QStringList &names, const QList<SystemPort> &ports);
QList<PortEntry> portEntries(const QStringList &names);
