#include "BCPort.h"

#include "ttydevice.h"

#include <QCollator>
#include <QLocale>
#include <QSerialPortInfo>

#include <algorithm>

namespace {

const char kMissingPort[] = "Попытка открыть несуществующий COM-порт";
const char kPortBusy[] = "Порт занят другой программой";
const char kSetupFailed[] = "Ошибка функции SetupComm";
const char kLineStateFailed[] = "Ошибка функции SetCommState";
const char kTimeoutsFailed[] = "Ошибка функции SetCommTimeouts";
const char kModemLinesFailed[] = "Ошибка функции EscapeCommFunction";
const char kPurgeFailed[] = "Ошибка функции PurgeComm";
const char kWriteFailed[] = "Ошибка записи в порт";
const char kPortIsOpen[] = "Нельзя менять свойство, пока порт открыт";
const char kNoPortList[] = "Ошибка обращения к системному реестру";

qint32 baudRateOf(TBaudRate rate) {
    static constexpr qint32 kRates[] = {110,   300,   600,   1200,  2400,  4800,  9600,
                                        14400, 19200, 38400, 56000, 57600, 115200};
    return kRates[rate];
}

ttydevice::LineState lineStateOf(const TBComPort &port) {
    static constexpr ttydevice::Parity kParities[] = {
        ttydevice::Parity::None, ttydevice::Parity::Odd, ttydevice::Parity::Even,
        ttydevice::Parity::Mark, ttydevice::Parity::Space};
    ttydevice::LineState state;
    state.baudRate = baudRateOf(port.BaudRate());
    state.dataBits = 5 + int(port.ByteSize());
    state.parity = kParities[port.Parity()];
    // Linux sends 1.5 stop bits for the "two stop bits" setting of a 5-bit character.
    state.stopBits = port.StopBits() == sb1 ? 1 : 2;
    return state;
}

// Why the engine could not open the port, in the words the user reads.
const char *openFailureText(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::DeviceNotFoundError: // ENOENT, ENODEV
        return kMissingPort;
    case QSerialPort::PermissionError: // lock file held, EBUSY (TIOCEXCL), EACCES, EPERM
        return kPortBusy;
    case QSerialPort::UnsupportedOperationError: // ENOTTY, EINVAL from the engine's termios set-up
        return kLineStateFailed;
    default: // EIO, EAGAIN, anything else
        return kSetupFailed;
    }
}

// A device without modem-control lines has none to raise or drop, and one that has vanished
// has nothing left to drop or discard: neither stands in the way of closing.
bool closeMayGoOn(ttydevice::Answer answer) {
    return answer != ttydevice::Answer::Refused;
}

quint64 asSystemValue(int32_t setting) {
    return quint32(setting);
}

} // namespace

TBComPort::TBComPort(QObject *owner) : QObject(owner) {}

TBComPort::~TBComPort() {
    try {
        Close();
    } catch (...) {
        // The window is going away: the port is given back even when the lines could not be
        // dropped, so the next program can have it.
    }
    releasePort();
}

void TBComPort::SetPort(const QString &name) {
    if (m_connected)
        throw EComPort(kPortIsOpen);
    m_port = name;
}

bool TBComPort::Open() {
    if (m_connected)
        return true;

    const ttydevice::ResolvedDevice device =
        ttydevice::resolveTerminal(m_port, ttydevice::systemDeviceTables());
    if (device.resolution == ttydevice::Resolution::AccessDenied)
        throw EComPort(kPortBusy);
    if (device.resolution != ttydevice::Resolution::Terminal)
        throw EComPort(kMissingPort);

    // The resolved path names the lock file, so every alias of a device shares one lock.
    // Write-only: the program never reads, and without a read notifier the engine never
    // touches the port from the event loop.
    m_serial.setPortName(device.path);
    if (!m_serial.open(QIODevice::WriteOnly))
        throw EComPort(openFailureText(m_serial.error()));
    if (!ttydevice::isDevice(int(m_serial.handle()), device.id)) {
        // The name was pointed at another device between the check and the open.
        m_serial.close();
        throw EComPort(kMissingPort);
    }
    m_connected = true;

    const int fd = int(m_serial.handle());
    // InBufSize and OutBufSize have no counterpart: Linux sizes its tty queues itself.
    const char *failure = nullptr;
    if (!ttydevice::applyLineState(fd, lineStateOf(*this)))
        failure = kLineStateFailed;
    else if (const ttydevice::Answer lines = ttydevice::raiseModemLines(fd);
             lines != ttydevice::Answer::Done && lines != ttydevice::Answer::Unsupported)
        failure = kLineStateFailed; // DTR and RTS on belong to the line state
    else if (!ttydevice::applyReadTimeouts(fd))
        failure = kTimeoutsFailed;
    if (failure) {
        releasePort();
        throw EComPort(failure);
    }
    return true;
}

bool TBComPort::Close() {
    if (!m_connected)
        return true;
    const int fd = int(m_serial.handle());
    if (!closeMayGoOn(ttydevice::dropDataTerminalReady(fd)) ||
        !closeMayGoOn(ttydevice::dropRequestToSend(fd)))
        throw EComPort(kModemLinesFailed);
    // Whatever is still queued goes: a stalled device must not hold the close for the
    // kernel's drain time.
    if (!closeMayGoOn(ttydevice::discardQueues(fd)))
        throw EComPort(kPurgeFailed);
    releasePort();
    return true;
}

void TBComPort::releasePort() noexcept {
    if (m_serial.isOpen()) {
        ttydevice::discardQueues(int(m_serial.handle()));
        m_serial.close();
    }
    m_connected = false;
}

int TBComPort::WriteStr(const QString &str) {
    if (!m_connected)
        throw EComPort(kWriteFailed);
    // One byte per character; the program sends ASCII digits and "/" only.
    const QByteArray bytes = str.toLatin1();
    if (bytes.isEmpty())
        return 0;
    const quint64 limitMs = asSystemValue(m_timeouts.WriteTotalMultiplier) * quint64(bytes.size()) +
                            asSystemValue(m_timeouts.WriteTotalConstant);
    const ttydevice::WriteResult result =
        ttydevice::writeWithin(int(m_serial.handle()), bytes.constData(), bytes.size(), limitMs);
    if (!result.ok)
        throw EComPort(kWriteFailed);
    return int(result.taken);
}

std::optional<QStringList> systemPortNames(const QString &ttyClassDir) {
    // The engine falls back to guessing from /dev when sysfs is unreadable, so whether the
    // system keeps a list at all is decided here.
    if (!ttydevice::portListReadable(ttyClassDir))
        return std::nullopt;
    QStringList names;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &port : ports)
        names.append(port.portName());
    return names;
}

void ListPortNames(QStringList &strings, const PortNameSource &source) {
    std::optional<QStringList> names = source();
    if (!names)
        throw EComPort(kNoPortList);
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names->begin(), names->end(), [&](const QString &a, const QString &b) {
        return collator.compare(a, b) < 0;
    });
    strings = std::move(*names);
}

void ListPortNames(QStringList &strings) {
    ListPortNames(strings, [] { return systemPortNames(ttydevice::systemTtyClassDir()); });
}
