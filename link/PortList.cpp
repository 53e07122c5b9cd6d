// SPDX-License-Identifier: MIT
#include "PortList.h"

#include "BCPort.h"

#include <QCollator>
#include <QCoreApplication>
#include <QLocale>

#include <algorithm>

namespace {

// Builds the rows of a port list in two steps: ListPortNames yields the sorted names, and
// portEntries pairs such names with details and appends the stable names. The overloads that take
// no source or port list each call systemPorts() themselves, so using both takes two readings, and
// a name gone by the second keeps its row with empty details.
const char kNoPortList[] = QT_TRANSLATE_NOOP("TBComPort", "Ошибка обращения к системному реестру");

PortDescription descriptionOf(const SystemPort &port) {
    return {port.description, port.manufacturer, port.vendor, port.product};
}

} // namespace

void ListPortNames(QStringList &strings, const PortNameSource &source) {
    std::optional<QStringList> names = source();
    // Thrown before strings is touched, so the caller's list stays as it was.
    if (!names)
        throw EComPort(QCoreApplication::translate("TBComPort", kNoPortList).toStdString());
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names that differ only in case compare equal and keep the source's order.
    std::stable_sort(names->begin(), names->end(), [&](const QString &a, const QString &b) {
        return collator.compare(a, b) < 0;
    });
    strings = std::move(*names);
}

void ListPortNames(QStringList &strings) {
    ListPortNames(strings, []() -> std::optional<QStringList> {
        const std::optional<QList<SystemPort>> ports = systemPorts();
        if (!ports)
            return std::nullopt;
        QStringList names;
        for (const SystemPort &port : *ports)
            names.append(port.name);
        return names;
    });
}

QString portDetails(const PortDescription &port) {
    QStringList parts;
    // Compared after trimming, so a maker that repeats the description appears once.
    for (const QString &text : {port.description, port.manufacturer})
        if (!text.trimmed().isEmpty() && !parts.contains(text.trimmed()))
            parts << text.trimmed();
    // Both numbers or neither; zero-padded hex, so 0x403 and 0x6001 give "0403:6001".
    if (port.vendor && port.product)
        parts << QStringLiteral("%1:%2")
                     .arg(*port.vendor, 4, 16, QLatin1Char('0'))
                     .arg(*port.product, 4, 16, QLatin1Char('0'));
    return parts.join(QStringLiteral(", "));
}

QList<PortEntry> portEntries(const QStringList &names, const QList<SystemPort> &ports) {
    // The pointer leads into ports, and null means the name is not listed there.
    const auto portNamed = [&](const QString &name) -> const SystemPort * {
        const auto found = std::find_if(ports.begin(), ports.end(),
                                        [&](const SystemPort &port) { return port.name == name; });
        return found == ports.end() ? nullptr : &*found;
    };
    QList<PortEntry> entries;
    for (const QString &name : names) {
        const SystemPort *port = portNamed(name);
        entries.append({name, port ? portDetails(descriptionOf(*port)) : QString()});
    }
    // A second pass, so that stable names follow all the plain ones.
    for (const QString &name : names) {
        const SystemPort *port = portNamed(name);
        if (!port)
            continue;
        const QString details = portDetails(descriptionOf(*port));
        for (const QString &stable : port->stableNames)
            entries.append({stable, details.isEmpty() ? name
                                                      : details + QStringLiteral(" (") + name +
                                                            QLatin1Char(')')});
    }
    return entries;
}

QList<PortEntry> portEntries(const QStringList &names) {
    // An unreadable list raises no error here: the names remain, without details or stable names.
    return portEntries(names, systemPorts().value_or(QList<SystemPort>()));
}
