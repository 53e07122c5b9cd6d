// Linux: ports are terminal devices under /dev, driven through termios and the modem-control
// ioctls on the descriptor that the serial-port engine opened.

#include "ttydevice.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace ttydevice {

namespace {

// "COMn" keeps the meaning the stored names had: the n-th serial port, /dev/ttyS(n-1).
bool comPortNumber(const QString &port, quint32 &number) {
    if (port.size() < 4 || !port.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return false;
    const QStringView digits = QStringView(port).mid(3);
    if (digits.front() == QLatin1Char('0') ||
        !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }))
        return false;
    bool ok = false;
    number = digits.toUInt(&ok);
    return ok;
}

// A line of the terminal driver table reads "name node major minor[-last] type"; the name and
// the node never hold blanks, so the numbers are the third and second fields from the end.
bool driverCovers(const QString &line, quint32 major, quint32 minor) {
    const QStringList fields = line.simplified().split(QLatin1Char(' '));
    if (fields.size() < 5)
        return false;
    bool ok = false;
    if (fields[fields.size() - 3].toUInt(&ok) != major || !ok)
        return false;
    const QStringList range = fields[fields.size() - 2].split(QLatin1Char('-'));
    bool firstOk = false, lastOk = true;
    const quint32 first = range[0].toUInt(&firstOk);
    const quint32 last = range.size() > 1 ? range[1].toUInt(&lastOk) : first;
    return range.size() <= 2 && firstOk && lastOk && first <= minor && minor <= last;
}

bool isTerminalDevice(const DeviceTables &tables, quint32 major, quint32 minor) {
    QFile file(tables.ttyDrivers);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QStringList lines = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'));
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString &line) { return driverCovers(line, major, minor); });
}

// A UART slot that the serial core registered without finding hardware reports type 0
// (PORT_UNKNOWN); it has a device node but there is no port behind it.
bool isPhantomUart(const DeviceTables &tables, quint32 major, quint32 minor) {
    QFile type(QStringLiteral("%1/%2:%3/type").arg(tables.charDevices).arg(major).arg(minor));
    return type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "0";
}

Answer answerFrom(int error) {
    switch (error) {
    case ENOTTY:
    case EINVAL:
        return Answer::Unsupported;
    case EIO:
    case ENXIO:
    case ENODEV:
        return Answer::Gone;
    default:
        return Answer::Refused;
    }
}

Answer modemLines(int fd, unsigned long request, int lines) {
    return ::ioctl(fd, request, &lines) == 0 ? Answer::Done : answerFrom(errno);
}

bool speedFor(qint32 baudRate, speed_t &speed) {
    static constexpr struct {
        qint32 rate;
        speed_t speed;
    } kSpeeds[] = {{110, B110},       {300, B300},      {600, B600},       {1200, B1200},
                   {2400, B2400},     {4800, B4800},    {9600, B9600},     {19200, B19200},
                   {38400, B38400},   {57600, B57600},  {115200, B115200}, {230400, B230400},
                   {460800, B460800}, {921600, B921600}};
    for (const auto &entry : kSpeeds) {
        if (entry.rate == baudRate) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

} // namespace

QString portDevicePath(const QString &port) {
    // A NUL would cut the name short on its way to the system and name another file.
    if (port.isEmpty() || port.contains(QChar(0)))
        return {};
    quint32 number = 0;
    if (comPortNumber(port, number))
        return QStringLiteral("/dev/ttyS%1").arg(number - 1);
    if (port.startsWith(QLatin1Char('/')))
        return port;
    // A bare name lives in /dev; ".." would lead it out again.
    const QStringList parts = port.split(QLatin1Char('/'));
    if (parts.contains(QLatin1String("..")))
        return {};
    return QStringLiteral("/dev/") + port;
}

DeviceTables systemDeviceTables() {
    return {QStringLiteral("/proc/tty/drivers"), QStringLiteral("/sys/dev/char")};
}

ResolvedDevice resolveTerminal(const QString &port, const DeviceTables &tables) {
    ResolvedDevice result;
    const QString path = portDevicePath(port);
    if (path.isEmpty())
        return result;
    // The kernel resolves the name part by part, so "a/../b" needs a real directory "a".
    const std::unique_ptr<char, decltype(&std::free)> real(
        ::realpath(QFile::encodeName(path).constData(), nullptr), &std::free);
    struct stat info {};
    if (!real || ::stat(real.get(), &info) != 0) {
        if (errno == EACCES)
            result.resolution = Resolution::AccessDenied;
        return result;
    }
    // The terminal check decides without opening: opening some devices already acts
    // (a watchdog starts counting), so nothing else is ever opened.
    const quint32 major = ::major(info.st_rdev), minor = ::minor(info.st_rdev);
    if (!S_ISCHR(info.st_mode) || !isTerminalDevice(tables, major, minor) ||
        isPhantomUart(tables, major, minor))
        return result;
    result.resolution = Resolution::Terminal;
    result.path = QFile::decodeName(real.get());
    result.id = info.st_rdev;
    return result;
}

bool isDevice(int fd, quint64 id) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == id;
}

bool applyLineState(int fd, const LineState &state) {
    termios want{};
    speed_t speed = B0;
    if (!speedFor(state.baudRate, speed) || ::cfsetispeed(&want, speed) != 0 ||
        ::cfsetospeed(&want, speed) != 0)
        return false;
    switch (state.dataBits) {
    case 5:
        want.c_cflag |= CS5;
        break;
    case 6:
        want.c_cflag |= CS6;
        break;
    case 7:
        want.c_cflag |= CS7;
        break;
    case 8:
        want.c_cflag |= CS8;
        break;
    default:
        return false;
    }
    switch (state.parity) {
    case Parity::None:
        break;
    case Parity::Odd:
        want.c_cflag |= PARENB | PARODD;
        break;
    case Parity::Even:
        want.c_cflag |= PARENB;
        break;
    case Parity::Mark:
        want.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case Parity::Space:
        want.c_cflag |= PARENB | CMSPAR;
        break;
    }
    if (state.parity != Parity::None)
        want.c_iflag |= INPCK;
    if (state.stopBits == 2)
        want.c_cflag |= CSTOPB;
    else if (state.stopBits != 1)
        return false;
    // CLOCAL: the carrier line neither blocks nor hangs up the port; CREAD: the receiver runs,
    // so what the device sends waits in the queue until it is discarded.
    want.c_cflag |= CREAD | CLOCAL;
    if (::tcsetattr(fd, TCSANOW, &want) != 0)
        return false;

    // tcsetattr succeeds when any part of the request took, so the result is read back.
    termios got{};
    if (::tcgetattr(fd, &got) != 0)
        return false;
    constexpr tcflag_t kLineFlags =
        CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CREAD | CLOCAL;
    return (got.c_cflag & kLineFlags) == (want.c_cflag & kLineFlags) &&
           got.c_iflag == want.c_iflag && got.c_oflag == want.c_oflag &&
           got.c_lflag == want.c_lflag && ::cfgetospeed(&got) == speed &&
           ::cfgetispeed(&got) == speed;
}

bool applyReadTimeouts(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

Answer raiseModemLines(int fd) {
    return modemLines(fd, TIOCMBIS, TIOCM_DTR | TIOCM_RTS);
}
Answer dropDataTerminalReady(int fd) {
    return modemLines(fd, TIOCMBIC, TIOCM_DTR);
}
Answer dropRequestToSend(int fd) {
    return modemLines(fd, TIOCMBIC, TIOCM_RTS);
}

Answer discardQueues(int fd) {
    return ::tcflush(fd, TCIOFLUSH) == 0 ? Answer::Done : answerFrom(errno);
}

WriteResult writeWithin(int fd, const char *data, qint64 size, quint64 limitMs) {
    using Clock = std::chrono::steady_clock;
    // Negative settings reach here as 0xFFFFFFFF per byte; capped (at some 31 years) so the
    // deadline stays within the clock's range.
    constexpr quint64 kLongestLimitMs = 1'000'000'000'000;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(std::min(limitMs, kLongestLimitMs));
    WriteResult result;
    while (result.taken < size) {
        const ssize_t written = ::write(fd, data + result.taken, size_t(size - result.taken));
        if (written > 0) {
            result.taken += written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN)
            return result;
        // No room: sleep in poll until the system takes more or the time is up. Rounding the
        // rest up keeps the last sub-millisecond from turning into a busy loop.
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            break;
        const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, int(std::min<decltype(leftMs)>(leftMs, 60'000)));
        if (ready < 0 && errno != EINTR)
            return result;
        if (ready > 0 && (entry.revents & POLLNVAL))
            return result;
    }
    result.ok = true;
    return result;
}

QString systemTtyClassDir() {
    return QStringLiteral("/sys/class/tty");
}

bool portListReadable(const QString &ttyClassDir) {
    DIR *dir = ::opendir(QFile::encodeName(ttyClassDir).constData());
    if (!dir)
        return false;
    ::closedir(dir);
    return true;
}

} // namespace ttydevice
