// SPDX-License-Identifier: MIT
#include "BCPort.h"

#include <QCoreApplication>

namespace {

const char kMissingPort[] =
    QT_TRANSLATE_NOOP("TBComPort", "Попытка открыть несуществующий COM-порт");
const char kPortBusy[] = QT_TRANSLATE_NOOP("TBComPort", "Порт занят другой программой");
const char kSetupFailed[] = QT_TRANSLATE_NOOP("TBComPort", "Ошибка функции SetupComm");
const char kLineStateFailed[] = QT_TRANSLATE_NOOP("TBComPort", "Ошибка функции SetCommState");
const char kTimeoutsFailed[] = QT_TRANSLATE_NOOP("TBComPort", "Ошибка функции SetCommTimeouts");
const char kModemLinesFailed[] =
    QT_TRANSLATE_NOOP("TBComPort", "Ошибка функции EscapeCommFunction");
const char kPurgeFailed[] = QT_TRANSLATE_NOOP("TBComPort", "Ошибка функции PurgeComm");
const char kWriteFailed[] = QT_TRANSLATE_NOOP("TBComPort", "Ошибка записи в порт");
const char kPortIsOpen[] =
    QT_TRANSLATE_NOOP("TBComPort", "Нельзя менять свойство, пока порт открыт");

// What follows the first sentence: which port, what is the matter with it, what happens next.
const char kNotThere[] = QT_TRANSLATE_NOOP("TBComPort", "Порта %1 сейчас нет");
const char kNoName[] =
    QT_TRANSLATE_NOOP("TBComPort", "Имя порта не задано: введите его на панели настроек");
const char kComesWhenThere[] =
    QT_TRANSLATE_NOOP("TBComPort", "Kvelta откроет его сама, как только устройство появится");
const char kPlugIn[] =
    QT_TRANSLATE_NOOP("TBComPort", "Подключите устройство или выберите другой порт");
const char kNumberReused[] = QT_TRANSLATE_NOOP(
    "TBComPort", "Псевдотерминал, названный по номеру, Kvelta не ждёт: система отдаёт этот номер "
                 "следующему терминалу. Чтобы Kvelta следовала за устройством, назовите его "
                 "ссылкой: indicator-sim --link ПУТЬ или link=ПУТЬ у socat");
const char kHeld[] = QT_TRANSLATE_NOOP("TBComPort", "Порт %1 %2");
const char kComesWhenFree[] =
    QT_TRANSLATE_NOOP("TBComPort", "Kvelta откроет его сама, как только он освободится");
const char kFreeIt[] =
    QT_TRANSLATE_NOOP("TBComPort", "Закройте ту программу или выберите другой порт");
const char kAccessDenied[] = QT_TRANSLATE_NOOP("TBComPort", "Нет прав на доступ к порту %1");
const char kNotAPort[] = QT_TRANSLATE_NOOP("TBComPort", "%1 — не последовательный порт: это %2");
const char kChooseAnother[] =
    QT_TRANSLATE_NOOP("TBComPort", "Выберите порт индикатора на панели настроек");
const char kUnplugged[] = QT_TRANSLATE_NOOP("TBComPort", "Порт %1 отключён или не отвечает");
const char kComesBack[] =
    QT_TRANSLATE_NOOP("TBComPort", "Kvelta откроет его снова сама, как только устройство вернётся");
const char kStalled[] = QT_TRANSLATE_NOOP(
    "TBComPort", "Устройство на порту %1 не принимает данные. Kvelta продолжит передачу, как "
                 "только оно их примет");

QString translated(const char *text) {
    return QCoreApplication::translate("TBComPort", text);
}

// Sentences as a box shows them: each ends with a full stop, the last one gets its own from the
// box (by the rule that appends one where the text ends in a letter).
QString sentences(const QStringList &parts) {
    QStringList whole;
    for (const QString &part : parts)
        if (!part.isEmpty())
            whole << part;
    return whole.join(QStringLiteral(". "));
}

qint32 baudRateOf(TBaudRate rate) {
    static constexpr qint32 kRates[] = {110,   300,   600,   1200,  2400,  4800,  9600,
                                        14400, 19200, 38400, 56000, 57600, 115200};
    return kRates[rate];
}

LineState lineStateOf(const TBComPort &port) {
    static constexpr Parity kParities[] = {Parity::None, Parity::Odd, Parity::Even, Parity::Mark,
                                           Parity::Space};
    LineState state;
    state.baudRate = baudRateOf(port.BaudRate());
    state.dataBits = 5 + int(port.ByteSize());
    state.parity = kParities[port.Parity()];
    // Linux sends 1.5 stop bits for the "two stop bits" setting of a 5-bit character.
    state.stopBits = port.StopBits() == sb1 ? 1 : 2;
    return state;
}

// A device without modem-control lines has none to raise or drop.
bool closeMayGoOn(Answer answer) {
    return answer != Answer::Failed;
}

quint64 asSystemValue(int32_t setting) {
    return quint32(setting);
}

} // namespace

TBComPort::TBComPort(QObject *owner) : TBComPort(systemPortDevice(), owner) {}

TBComPort::TBComPort(std::unique_ptr<PortDevice> device, QObject *owner)
    : QObject(owner), m_device(std::move(device)) {}

TBComPort::~TBComPort() {
    try {
        Close();
    } catch (...) {
        // The window is going away: the port is given back even when the lines could not be
        // dropped, so the next program can have it, and without waiting for a stalled queue.
        if (m_device->isOpen())
            m_device->discardQueues();
    }
    releasePort();
}

EComPort TBComPort::missingError(const QString &reason, const QString &path) const {
    if (m_port.isEmpty())
        return error(sentences({translated(kMissingPort), translated(kNoName)}));
    const bool reused = nameIsReused();
    EComPort missing = error(sentences({translated(kMissingPort), translated(kNotThere).arg(m_port),
                                        reused ? translated(kNumberReused)
                                               : translated(m_kept ? kComesWhenThere : kPlugIn)}),
                             reason, path);
    missing.setPasses(m_kept && !reused);
    return missing;
}

EComPort TBComPort::error(const QString &text, const QString &reason, const QString &path) const {
    // The log says which port the line concerns, as the user named it and, where that differs,
    // the device it led to, and the system's reason where the box leaves it out.
    const QString device = path.isEmpty() ? m_devicePath : path;
    QString line = m_port;
    if (!device.isEmpty() && device != m_port)
        line += QStringLiteral(" (") + device + QLatin1Char(')');
    line += QStringLiteral(": ") + text;
    if (!reason.isEmpty())
        line += QStringLiteral(" [") + reason + QLatin1Char(']');
    return EComPort(text.toStdString(), line.toStdString());
}

void TBComPort::SetPort(const QString &name) {
    if (m_connected)
        throw error(translated(kPortIsOpen));
    m_port = name;
}

bool TBComPort::Open() {
    return openAs(m_port);
}

bool TBComPort::openAs(const QString &name) {
    if (m_connected)
        return true;

    const Opening opening = m_device->open(name, m_queues);
    if (!opening.opened) {
        const Refusal &refusal = opening.refusal;
        // The user's name first, and where it leads when that tells him more.
        const QString port = refusal.path.isEmpty() || refusal.path == m_port ||
                                     refusal.kind == Refusal::Kind::Missing
                                 ? m_port
                                 : m_port + QStringLiteral(" (") + refusal.path + QLatin1Char(')');
        QString text;
        switch (refusal.kind) {
        case Refusal::Kind::Missing:
            throw missingError(refusal.reason, refusal.path);
        case Refusal::Kind::NotAPort:
            if (m_port.isEmpty())
                throw missingError();
            text = sentences(
                {translated(kNotAPort).arg(port, refusal.cause), translated(kChooseAnother)});
            break;
        case Refusal::Kind::Busy:
            // A lock file left in doubt is for the user to remove; a living program, to end.
            text = sentences({translated(kPortBusy), translated(kHeld).arg(port, refusal.cause),
                              refusal.remedy,
                              m_kept                     ? translated(kComesWhenFree)
                              : refusal.remedy.isEmpty() ? translated(kFreeIt)
                                                         : QString()});
            break;
        case Refusal::Kind::AccessDenied:
            text = sentences({translated(kAccessDenied).arg(port), refusal.remedy});
            break;
        case Refusal::Kind::Failed:
            text = sentences({translated(kSetupFailed), refusal.remedy});
            break;
        }
        EComPort failure = error(text, refusal.reason, refusal.path);
        // A port that is not free yet is the keeper's to take once it is.
        failure.setPasses(m_kept && refusal.kind == Refusal::Kind::Busy);
        throw failure;
    }
    m_connected = true;
    m_devicePath = opening.path;

    const char *failure = nullptr;
    if (!m_device->applyLineState(lineStateOf(*this)))
        failure = kLineStateFailed;
    else if (const Answer lines = m_device->raiseModemLines();
             lines != Answer::Done && lines != Answer::Unsupported)
        failure = kLineStateFailed; // DTR and RTS on belong to the line state
    else if (!m_device->applyReadTimeouts())
        failure = kTimeoutsFailed;
    if (failure) {
        const EComPort raised = error(translated(failure));
        releasePort();
        throw raised;
    }
    emit opened();
    for (const QString &text : opening.notices)
        emit notice(text);
    for (const QString &text : opening.remarks)
        emit remark(text);
    return true;
}

bool TBComPort::Close() {
    if (!m_connected)
        return true;
    // A device that has gone (unplugged, hung up) has no lines left to drop and nothing queued
    // to discard: its close succeeds, or the user could not open the settings until a restart.
    // Only a device that is still there and refuses keeps the port open.
    const bool linesDropped = closeMayGoOn(m_device->dropDataTerminalReady()) &&
                              closeMayGoOn(m_device->dropRequestToSend());
    if (!linesDropped && m_device->present())
        throw error(translated(kModemLinesFailed));
    // Whatever is still queued goes: a stalled device must not hold the close for the
    // kernel's drain time.
    if (linesDropped && !closeMayGoOn(m_device->discardQueues()) && m_device->present())
        throw error(translated(kPurgeFailed));
    releasePort();
    return true;
}

void TBComPort::releasePort() noexcept {
    m_stallWatch.reset();
    m_device->close();
    m_connected = false;
    m_devicePath.clear();
}

void TBComPort::watchStall() {
    // The event loop wakes once when the device has room again; until then nothing is written.
    m_stallWatch = m_device->watchRoom();
    connect(m_stallWatch.get(), &RoomWatch::room, this, [this] {
        // Deleting the watch from its own signal is left to the event loop; parented, it goes
        // with the port should no event loop get to it first.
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
    if (!m_connected)
        throw error(translated(kWriteFailed));
    if (m_stallWatch) {
        EComPort stalled =
            error(sentences({translated(kWriteFailed), translated(kStalled).arg(m_port)}));
        stalled.setPasses(true);
        throw stalled;
    }
    if (bytes.empty())
        return 0;
    const quint64 limitMs = asSystemValue(m_timeouts.WriteTotalMultiplier) * quint64(bytes.size()) +
                            asSystemValue(m_timeouts.WriteTotalConstant);
    const WriteResult result = m_device->writeWithin(bytes.data(), qint64(bytes.size()), limitMs);
    switch (result.outcome) {
    case WriteOutcome::Written:
        return int(result.taken);
    case WriteOutcome::TimedOut: {
        watchStall();
        EComPort stalled =
            error(sentences({translated(kWriteFailed), translated(kStalled).arg(m_port)}));
        stalled.setPasses(true);
        throw stalled;
    }
    case WriteOutcome::Failed:
        break;
    }
    // A device whose write failed can no longer be trusted, whatever the system's reason:
    // holding it would keep it from every other program and from the reopen that brings an
    // unplugged adapter back.
    const bool reused = nameIsReused();
    EComPort gone = error(sentences({translated(kWriteFailed), translated(kUnplugged).arg(m_port),
                                     !m_kept  ? QString()
                                     : reused ? translated(kNumberReused)
                                              : translated(kComesBack)}),
                          result.reason);
    releasePort();
    emit lost();
    gone.setPasses(m_kept && !reused);
    throw gone;
}
