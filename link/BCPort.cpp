// SPDX-License-Identifier: MIT
#include "BCPort.h"

#include "RoomWatch.h"
#include "SerialPorts.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cstring>

namespace {

const char kMissingPort[] =
    QT_TRANSLATE_NOOP("TBComPort", "Попытка открыть несуществующий COM-порт");
const char kPortBusy[] = QT_TRANSLATE_NOOP("TBComPort", "Порт занят другой программой");
const char kAccessDenied[] = QT_TRANSLATE_NOOP(
    "TBComPort",
    "Нет прав на доступ к порту %1: добавьте пользователя в группу %2 и войдите в систему заново");
const char kNoGroupGrantsAccess[] = QT_TRANSLATE_NOOP(
    "TBComPort",
    "Нет прав на доступ к порту %1: устройство не разрешает чтение и запись ни одной группе");
const char kStaleLockKept[] =
    QT_TRANSLATE_NOOP("TBComPort", "Порт %1 открыт, но файл блокировки %2 остался от завершённой "
                                   "программы и не может быть удалён: удалите его");
const char kLockInDoubt[] =
    QT_TRANSLATE_NOOP("TBComPort", "Порт %1 занят: файл блокировки %2 %3. Если порт свободен, "
                                   "удалите этот файл");
const char kLockEmpty[] = QT_TRANSLATE_NOOP("TBComPort", "пуст");
const char kLockDirectory[] = QT_TRANSLATE_NOOP("TBComPort", "является каталогом");
const char kLockLink[] = QT_TRANSLATE_NOOP("TBComPort", "является символической ссылкой");
const char kLockSpecial[] = QT_TRANSLATE_NOOP("TBComPort", "не является обычным файлом");
const char kLockNoOwner[] = QT_TRANSLATE_NOOP("TBComPort", "не содержит номера процесса");
const char kLockOtherHost[] =
    QT_TRANSLATE_NOOP("TBComPort", "оставлен программой на другом компьютере (%1)");
const char kLockUnreadable[] = QT_TRANSLATE_NOOP("TBComPort", "не читается: %1");
const char kSessionTerminal[] = QT_TRANSLATE_NOOP(
    "TBComPort", "%1 — терминал, в котором работает %2 (PID %3), а не порт индикатора");
const char kNoLockFolder[] =
    QT_TRANSLATE_NOOP("TBComPort", "В папку блокировок %1 нельзя записать: порт %2 открыт без "
                                   "файла блокировки, только в монопольном режиме");
const char kDeviceGone[] = QT_TRANSLATE_NOOP("TBComPort", "устройство отключено");
const char kDeviceStalled[] = QT_TRANSLATE_NOOP("TBComPort", "устройство не принимает данные");
const char kSetupFailed[] = QT_TRANSLATE_NOOP("TBComPort", "Ошибка функции SetupComm");
const char kLineStateFailed[] = QT_TRANSLATE_NOOP("TBComPort", "Ошибка функции SetCommState");
const char kTimeoutsFailed[] = QT_TRANSLATE_NOOP("TBComPort", "Ошибка функции SetCommTimeouts");
const char kModemLinesFailed[] =
    QT_TRANSLATE_NOOP("TBComPort", "Ошибка функции EscapeCommFunction");
const char kPurgeFailed[] = QT_TRANSLATE_NOOP("TBComPort", "Ошибка функции PurgeComm");
const char kWriteFailed[] = QT_TRANSLATE_NOOP("TBComPort", "Ошибка записи в порт");
const char kPortIsOpen[] =
    QT_TRANSLATE_NOOP("TBComPort", "Нельзя менять свойство, пока порт открыт");
const char kNoPortList[] = QT_TRANSLATE_NOOP("TBComPort", "Ошибка обращения к системному реестру");

// The port's messages in the user's language (Russian where there is no translation).
QString translated(const char *text) {
    return QCoreApplication::translate("TBComPort", text);
}

EComPort portError(const char *text) {
    return EComPort(translated(text).toStdString());
}

qint32 baudRateOf(TBaudRate rate) {
    static constexpr qint32 kRates[] = {110,   300,   600,   1200,  2400,  4800,  9600,
                                        14400, 19200, 38400, 56000, 57600, 115200};
    return kRates[rate];
}

tty::LineState lineStateOf(const TBComPort &port) {
    static constexpr tty::Parity kParities[] = {tty::Parity::None, tty::Parity::Odd,
                                                tty::Parity::Even, tty::Parity::Mark,
                                                tty::Parity::Space};
    tty::LineState state;
    state.baudRate = baudRateOf(port.BaudRate());
    state.dataBits = 5 + int(port.ByteSize());
    state.parity = kParities[port.Parity()];
    // Linux sends 1.5 stop bits for the "two stop bits" setting of a 5-bit character.
    state.stopBits = port.StopBits() == sb1 ? 1 : 2;
    return state;
}

// Devices are usually the group "dialout"'s; the node's own group is named when it is known
// and its permissions let that group in. Adding the user to a group that may not read and write
// (root's or tty's, on a node of mode 0600 or 0620) would not help.
EComPort accessDenied(const QString &path) {
    const std::optional<QString> group = tty::TtyDevice::groupOf(path);
    if (group && group->isEmpty())
        return EComPort(translated(kNoGroupGrantsAccess).arg(path).toStdString());
    return EComPort(translated(kAccessDenied)
                        .arg(path, group.value_or(QStringLiteral("dialout")))
                        .toStdString());
}

// A device without modem-control lines has none to raise or drop.
bool closeMayGoOn(tty::Answer answer) {
    return answer != tty::Answer::Failed;
}

// A lock file that keeps the port although no living program can be shown to hold it: the user
// is told which file it is and what is wrong with it, so that he can remove it.
EComPort lockInDoubt(const QString &path, const tty::PortHolder &holder) {
    QString why;
    switch (holder.doubt) {
    case tty::LockDoubt::None:
        return portError(kPortBusy);
    case tty::LockDoubt::Empty:
        why = translated(kLockEmpty);
        break;
    case tty::LockDoubt::Directory:
        why = translated(kLockDirectory);
        break;
    case tty::LockDoubt::Link:
        why = translated(kLockLink);
        break;
    case tty::LockDoubt::Special:
        why = translated(kLockSpecial);
        break;
    case tty::LockDoubt::NoOwner:
        why = translated(kLockNoOwner);
        break;
    case tty::LockDoubt::OtherHost:
        why = translated(kLockOtherHost).arg(holder.host);
        break;
    case tty::LockDoubt::Unreadable:
        why = translated(kLockUnreadable).arg(QString::fromLocal8Bit(std::strerror(holder.error)));
        break;
    }
    return EComPort(translated(kLockInDoubt).arg(path, holder.lockFile, why).toStdString());
}

// The error as the log tells it: the port it concerns first, then what the box says, then what
// only the log says (who holds the port, what became of the device).
EComPort atPort(const EComPort &error, const QString &port, const QString &detail = {}) {
    QString line = port + QStringLiteral(": ") + QString::fromUtf8(error.what());
    if (!detail.isEmpty())
        line += QStringLiteral(": ") + detail;
    return EComPort(error.what(), line.toStdString());
}

// "minicom, PID 1234", as far as the holder is known.
QString holderText(const tty::PortHolder &holder) {
    const QString pid = holder.pid > 0 ? QStringLiteral("PID %1").arg(holder.pid) : QString();
    if (holder.program.isEmpty() || pid.isEmpty())
        return pid;
    return holder.program + QStringLiteral(", ") + pid;
}

quint64 asSystemValue(int32_t setting) {
    return quint32(setting);
}

} // namespace

EComPort missingPortError() {
    return portError(kMissingPort);
}

TBComPort::TBComPort(QObject *owner) : QObject(owner) {}

TBComPort::~TBComPort() {
    try {
        Close();
    } catch (...) {
        // The window is going away: the port is given back even when the lines could not be
        // dropped, so the next program can have it, and without waiting for a stalled queue.
        if (m_device.isOpen())
            m_device.discardQueues();
    }
    releasePort();
}

void TBComPort::SetPort(const QString &name) {
    if (m_connected)
        throw atPort(portError(kPortIsOpen), m_devicePath);
    m_port = name;
}

bool TBComPort::Open() {
    return openAs(m_port);
}

bool TBComPort::openAs(const QString &name) {
    if (m_connected)
        return true;

    const tty::ResolvedDevice device = tty::resolveTerminal(name, m_tables);
    const QString asked = tty::portDevicePath(name).isEmpty() ? name : tty::portDevicePath(name);
    if (device.resolution == tty::Resolution::AccessDenied)
        throw atPort(accessDenied(tty::portDevicePath(name)), asked);
    if (device.resolution != tty::Resolution::Terminal)
        throw atPort(missingPortError(), asked);

    // The resolved path names our lock file, so every alias of a device shares one lock.
    switch (m_device.open(device, m_lockFolders, m_tables.processes)) {
    case tty::OpenResult::Opened:
        break;
    case tty::OpenResult::Missing:
        throw atPort(missingPortError(), device.path);
    case tty::OpenResult::Busy:
        // A lock in doubt is named by the message itself; a living holder only here.
        throw atPort(lockInDoubt(device.path, m_device.holder()), device.path,
                     m_device.holder().doubt == tty::LockDoubt::None ? holderText(m_device.holder())
                                                                     : QString());
    case tty::OpenResult::AccessDenied:
        throw atPort(accessDenied(device.path), device.path);
    case tty::OpenResult::SessionTerminal:
        throw atPort(EComPort(translated(kSessionTerminal)
                                  .arg(device.path, m_device.holder().program)
                                  .arg(m_device.holder().pid)
                                  .toStdString()),
                     device.path);
    case tty::OpenResult::Failed:
        throw atPort(portError(kSetupFailed), device.path);
    }
    m_connected = true;
    m_devicePath = device.path;

    // InBufSize and OutBufSize have no counterpart: Linux sizes its tty queues itself.
    const char *failure = nullptr;
    if (!m_device.applyLineState(lineStateOf(*this)))
        failure = kLineStateFailed;
    else if (const tty::Answer lines = m_device.raiseModemLines();
             lines != tty::Answer::Done && lines != tty::Answer::Unsupported)
        failure = kLineStateFailed; // DTR and RTS on belong to the line state
    else if (!m_device.applyReadTimeouts())
        failure = kTimeoutsFailed;
    if (failure) {
        releasePort();
        throw atPort(portError(failure), device.path);
    }
    emit opened();
    if (const QString stale = m_device.staleLockKept(); !stale.isEmpty())
        emit notice(translated(kStaleLockKept).arg(device.path, stale));
    if (m_device.openWithoutLockFile() && !m_unlockedRemarked) {
        m_unlockedRemarked = true;
        emit remark(translated(kNoLockFolder)
                        .arg(m_lockFolders.ours.join(QStringLiteral(", ")), device.path));
    }
    return true;
}

bool TBComPort::Close() {
    if (!m_connected)
        return true;
    // A device that has gone (unplugged, hung up) has no lines left to drop and nothing queued
    // to discard: its close succeeds, or the user could not open the settings until a restart.
    // Only a device that is still there and refuses keeps the port open.
    const bool linesDropped = closeMayGoOn(m_device.dropDataTerminalReady()) &&
                              closeMayGoOn(m_device.dropRequestToSend());
    if (!linesDropped && m_device.present())
        throw atPort(portError(kModemLinesFailed), m_devicePath);
    // Whatever is still queued goes: a stalled device must not hold the close for the
    // kernel's drain time.
    if (linesDropped && !closeMayGoOn(m_device.discardQueues()) && m_device.present())
        throw atPort(portError(kPurgeFailed), m_devicePath);
    releasePort();
    return true;
}

void TBComPort::releasePort() noexcept {
    stopStallWatch();
    m_device.close();
    m_connected = false;
    m_devicePath.clear();
}

void TBComPort::stopStallWatch() noexcept {
    m_stallWatch.reset();
}

void TBComPort::watchStall() {
    // The event loop wakes once when the device has room again; until then nothing is written.
    m_stallWatch = std::make_unique<RoomWatch>(m_device);
    connect(m_stallWatch.get(), &RoomWatch::room, this, [this] {
        // Deleting the notifier from its own signal is left to the event loop; parented, it
        // goes with the port should no event loop get to it first.
        m_stallWatch->setParent(this);
        m_stallWatch.release()->deleteLater();
        emit writable();
    });
}

int TBComPort::WriteStr(const QString &str) {
    // One byte per character; the program sends ASCII digits and "/" only.
    const QByteArray bytes = str.toLatin1();
    return writeBytes({bytes.constData(), size_t(bytes.size())});
}

int TBComPort::writeBytes(std::string_view bytes) {
    if (!readyToWrite())
        throw atPort(portError(kWriteFailed), m_connected ? m_devicePath : m_port,
                     m_connected ? translated(kDeviceStalled) : QString());
    if (bytes.empty())
        return 0;
    const quint64 limitMs = asSystemValue(m_timeouts.WriteTotalMultiplier) * quint64(bytes.size()) +
                            asSystemValue(m_timeouts.WriteTotalConstant);
    const tty::WriteResult result =
        m_device.writeWithin(bytes.data(), qint64(bytes.size()), limitMs);
    const QString device = m_devicePath;
    QString detail;
    switch (result.outcome) {
    case tty::WriteOutcome::Written:
        return int(result.taken);
    case tty::WriteOutcome::TimedOut:
        watchStall();
        detail = translated(kDeviceStalled);
        break;
    case tty::WriteOutcome::Failed:
        // A device whose write failed can no longer be trusted, whatever the system's reason:
        // holding it would keep it from every other program and from the reopen that brings
        // an unplugged adapter back.
        releasePort();
        emit lost();
        detail = translated(kDeviceGone);
        break;
    }
    throw atPort(portError(kWriteFailed), device, detail);
}

std::optional<QStringList> systemPortNames(const QString &ttyClassDir) {
    if (!tty::portListReadable(ttyClassDir))
        return std::nullopt;
    const std::optional<QList<SystemPort>> ports = systemPorts();
    if (!ports)
        return std::nullopt;
    QStringList names;
    for (const SystemPort &port : *ports)
        names.append(port.name);
    return names;
}

void ListPortNames(QStringList &strings, const PortNameSource &source) {
    std::optional<QStringList> names = source();
    if (!names)
        throw portError(kNoPortList);
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names->begin(), names->end(), [&](const QString &a, const QString &b) {
        return collator.compare(a, b) < 0;
    });
    strings = std::move(*names);
}

void ListPortNames(QStringList &strings) {
    ListPortNames(strings, [] { return systemPortNames(tty::systemTtyClassDir()); });
}

QString portDetails(const PortDescription &port) {
    QStringList parts;
    for (const QString &text : {port.description, port.manufacturer})
        if (!text.trimmed().isEmpty() && !parts.contains(text.trimmed()))
            parts << text.trimmed();
    if (port.vendor && port.product)
        parts << QStringLiteral("%1:%2")
                     .arg(*port.vendor, 4, 16, QLatin1Char('0'))
                     .arg(*port.product, 4, 16, QLatin1Char('0'));
    return parts.join(QStringLiteral(", "));
}

QList<PortEntry> portEntries(const QStringList &names,
                             const QHash<QString, PortDescription> &descriptions,
                             const QString &byIdDir) {
    QList<PortEntry> entries;
    for (const QString &name : names)
        entries.append({name, portDetails(descriptions.value(name))});
    const QFileInfoList links =
        QDir(byIdDir).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &link : links) {
        const QString kernelName = QFileInfo(link.canonicalFilePath()).fileName();
        if (link.isSymLink() && names.contains(kernelName)) {
            const QString details = portDetails(descriptions.value(kernelName));
            entries.append({link.absoluteFilePath(),
                            details.isEmpty()
                                ? kernelName
                                : details + QStringLiteral(" (") + kernelName + QLatin1Char(')')});
        }
    }
    return entries;
}

QHash<QString, PortDescription> systemPortDescriptions() {
    QHash<QString, PortDescription> descriptions;
    for (const SystemPort &port : systemPorts().value_or(QList<SystemPort>()))
        descriptions.insert(port.name,
                            {port.description, port.manufacturer, port.vendor, port.product});
    return descriptions;
}

QList<PortEntry> portEntries(const QStringList &names) {
    return portEntries(names, systemPortDescriptions(), QStringLiteral("/dev/serial/by-id"));
}
