// SPDX-License-Identifier: MIT
// Linux: ports are terminal devices under /dev, driven through termios and the modem-control
// ioctls on a descriptor of our own.

#include "TtyDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace tty {

namespace {

// Device numbers of the terminals that are not ports (Documentation/admin-guide/devices.txt).
constexpr quint32 kVirtualConsoleMajor = 4;
constexpr quint32 kVirtualConsolesEnd = 64; // minors 0..63; ttyS0 starts at 64
constexpr quint32 kSystemTtyMajor = 5;      // 5:0 /dev/tty, 5:1 /dev/console, 5:2 ptmx

struct DeviceNumber {
    quint32 major = 0;
    quint32 minor = 0;
    bool operator==(const DeviceNumber &) const = default;
};

DeviceNumber numberOf(dev_t device) {
    return {::major(device), ::minor(device)};
}

QByteArray readSmallFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(64 * 1024) : QByteArray();
}

QString systemWords(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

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
bool driverCovers(const QString &line, DeviceNumber device) {
    const QStringList fields = line.simplified().split(QLatin1Char(' '));
    if (fields.size() < 5)
        return false;
    bool ok = false;
    if (fields[fields.size() - 3].toUInt(&ok) != device.major || !ok)
        return false;
    const QStringList range = fields[fields.size() - 2].split(QLatin1Char('-'));
    bool firstOk = false, lastOk = true;
    const quint32 first = range[0].toUInt(&firstOk);
    const quint32 last = range.size() > 1 ? range[1].toUInt(&lastOk) : first;
    return range.size() <= 2 && firstOk && lastOk && first <= device.minor && device.minor <= last;
}

bool isTerminalDevice(const DeviceTables &tables, DeviceNumber device) {
    const QStringList lines =
        QString::fromLocal8Bit(readSmallFile(tables.ttyDrivers)).split(QLatin1Char('\n'));
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString &line) { return driverCovers(line, device); });
}

// A UART slot that the serial core registered without finding hardware reports type 0
// (PORT_UNKNOWN); it has a device node but there is no port behind it.
bool isPhantomUart(const DeviceTables &tables, DeviceNumber device) {
    QFile type(QStringLiteral("%1/%2:%3/type")
                   .arg(tables.charDevices)
                   .arg(device.major)
                   .arg(device.minor));
    return type.open(QIODevice::ReadOnly) && type.readAll().trimmed() == "0";
}

// The kernel's console lists its terminals by name ("ttyS0 tty0"); sysfs writes a "/" in a
// device name as "!".
std::vector<DeviceNumber> activeConsoles(const QString &consoleActive) {
    std::vector<DeviceNumber> devices;
    const QList<QByteArray> names = readSmallFile(consoleActive).simplified().split(' ');
    for (QByteArray name : names) {
        if (name.isEmpty() || name.contains(".."))
            continue;
        name.replace('!', '/');
        struct stat info {};
        if (::stat(("/dev/" + name).constData(), &info) == 0 && S_ISCHR(info.st_mode))
            devices.push_back(numberOf(info.st_rdev));
    }
    return devices;
}

// Field 7 of a process's stat line, tty_nr: its controlling terminal's device number in the
// kernel's own encoding (minor bits 0-7 and 20-31, major bits 8-19); 0 when there is none. Field
// 6 is its session. The command name before them may hold blanks and parentheses, so the fields
// are counted after the last ")".
struct ProcessTerminal {
    DeviceNumber terminal;
    qint64 session = 0;
};
std::optional<ProcessTerminal> terminalOf(const QByteArray &stat) {
    const qsizetype end = stat.lastIndexOf(')');
    if (end < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(end + 1).simplified().split(' ');
    if (fields.size() < 5)
        return std::nullopt;
    bool ok = false, sessionOk = false;
    const quint32 ttyNr = fields[4].toUInt(&ok);
    const qint64 session = fields[3].toLongLong(&sessionOk);
    if (!ok || !sessionOk || ttyNr == 0)
        return std::nullopt;
    return ProcessTerminal{{(ttyNr >> 8) & 0xfff, (ttyNr & 0xff) | ((ttyNr >> 12) & 0xfff00)},
                           session};
}

QString programOf(const QString &processes, qint64 pid) {
    return QString::fromUtf8(
        readSmallFile(QStringLiteral("%1/%2/comm").arg(processes).arg(pid)).trimmed());
}

// The session that runs in the terminal, if any: a shell, a login, a terminal program's child.
// Every process's stat is readable, whoever owns it, and names its controlling terminal.
std::optional<qint64> sessionIn(const QString &processes, DeviceNumber device) {
    QDir dir(processes);
    const QStringList entries = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (entry.isEmpty() || !entry.front().isDigit())
            continue;
        const std::optional<ProcessTerminal> found = terminalOf(
            readSmallFile(processes + QLatin1Char('/') + entry + QStringLiteral("/stat")));
        if (found && found->terminal == device)
            return found->session > 0 ? found->session : entry.toLongLong();
    }
    return std::nullopt;
}

// The program that holds a flock() on the device node, from the kernel's table of locks: a line
// reads "1: FLOCK  ADVISORY  WRITE 4242 00:1a:3 0 EOF", the file as its filesystem's device
// numbers in hexadecimal and the inode.
qint64 flockHolder(const struct stat &node) {
    const QList<QByteArray> lines = readSmallFile(QStringLiteral("/proc/locks")).split('\n');
    const QByteArray file = QByteArray::number(::major(node.st_dev), 16).rightJustified(2, '0') +
                            ':' +
                            QByteArray::number(::minor(node.st_dev), 16).rightJustified(2, '0') +
                            ':' + QByteArray::number(quint64(node.st_ino));
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[5] == file)
            return fields[4].toLongLong();
    }
    return 0;
}

// The terminals that belong to the system rather than to a device: opening one as the indicator
// would write into the console, or (the multiplexer) make a new terminal nobody reads.
bool isSystemTerminal(const DeviceTables &tables, DeviceNumber device) {
    if (device.major == kVirtualConsoleMajor && device.minor < kVirtualConsolesEnd)
        return true;
    if (device.major == kSystemTtyMajor && device.minor <= 2)
        return true;
    const std::vector<DeviceNumber> consoles = activeConsoles(tables.consoleActive);
    return std::find(consoles.begin(), consoles.end(), device) != consoles.end();
}

// A pseudo-terminal has no modem-control lines: its driver does not know the request.
Answer answerFrom(int error) {
    return error == ENOTTY || error == EINVAL ? Answer::Unsupported : Answer::Failed;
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

bool setCharacterSize(termios &tio, int dataBits) {
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    if (dataBits < 5 || dataBits > 8)
        return false;
    tio.c_cflag |= kSizes[dataBits - 5];
    return true;
}

void setParity(termios &tio, Parity parity) {
    switch (parity) {
    case Parity::None:
        return;
    case Parity::Odd:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case Parity::Even:
        tio.c_cflag |= PARENB;
        break;
    case Parity::Mark:
        tio.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case Parity::Space:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    }
    tio.c_iflag |= INPCK;
}

// The devices this process holds, for the release on the way out. Only the user-interface
// thread writes a slot; the exit path may interrupt it (from a signal handler), so a slot's
// descriptor is published after its lock path and withdrawn before the slot is reused. Slots are
// never freed: a new one is linked in front when every slot is taken, so however many ports a
// process holds, each is given back.
struct ExitSlot {
    std::atomic<int> fd{-1};
    char lock[PATH_MAX] = {};
    bool restore = false;
    termios found{};
    ExitSlot *next = nullptr;
};
std::atomic<ExitSlot *> exitSlots{nullptr};

void holdForExit(int fd, const QString &lockPath, const termios *found) {
    static const bool hooked = std::atexit(releaseAllForExit) == 0;
    Q_UNUSED(hooked);
    ExitSlot *slot = exitSlots.load();
    while (slot && slot->fd.load() >= 0)
        slot = slot->next;
    if (!slot) {
        slot = new ExitSlot;
        slot->next = exitSlots.load();
        exitSlots.store(slot);
    }
    const QByteArray path = QFile::encodeName(lockPath);
    const size_t length = std::min(size_t(path.size()), sizeof slot->lock - 1);
    std::memcpy(slot->lock, path.constData(), length);
    slot->lock[length] = '\0';
    slot->restore = found != nullptr;
    if (found)
        slot->found = *found;
    slot->fd.store(fd);
}

void letGoForExit(int fd) {
    for (ExitSlot *slot = exitSlots.load(); slot; slot = slot->next)
        if (slot->fd.load() == fd)
            slot->fd.store(-1);
}

// Whether the lock file at `path` names this process, read with system calls only.
bool lockIsOurs(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    long pid = 0;
    const char *c = text;
    while (*c == ' ')
        ++c;
    if (*c < '0' || *c > '9')
        return false;
    while (*c >= '0' && *c <= '9' && pid <= INT_MAX)
        pid = pid * 10 + (*c++ - '0');
    return *c == '\n' && pid == long(::getpid());
}

} // namespace

} // namespace tty

void releaseAllForExit() noexcept {
    const int saved = errno;
    for (tty::ExitSlot *slot = tty::exitSlots.load(); slot; slot = slot->next) {
        const int fd = slot->fd.exchange(-1);
        if (fd < 0)
            continue;
        int lines = TIOCM_DTR | TIOCM_RTS;
        ::ioctl(fd, TIOCMBIC, &lines);
        ::ioctl(fd, TCFLSH, TCIOFLUSH);
        if (slot->restore)
            ::tcsetattr(fd, TCSANOW, &slot->found);
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        if (slot->lock[0] != '\0' && tty::lockIsOurs(slot->lock))
            ::unlink(slot->lock);
    }
    errno = saved;
}

namespace tty {

QString portDevicePath(const QString &port) {
    // A NUL would cut the name short on its way to the system and name another file.
    if (port.isEmpty() || port.contains(QChar(0)))
        return {};
    quint32 number = 0;
    if (comPortNumber(port, number))
        return QStringLiteral("/dev/ttyS%1").arg(number - 1);
    if (port.startsWith(QLatin1Char('/')))
        return QFile::encodeName(port).size() < PATH_MAX ? port : QString();
    // A bare name lives in /dev; ".." would lead it out again.
    const QStringList parts = port.split(QLatin1Char('/'));
    if (parts.contains(QLatin1String("..")))
        return {};
    return QStringLiteral("/dev/") + port;
}

DeviceTables systemDeviceTables() {
    return {QStringLiteral("/proc/tty/drivers"),
            QStringLiteral("/sys/dev/char"),
            QStringLiteral("/sys/class/tty/console/active"),
            QStringLiteral("/proc"),
            {QStringLiteral("/dev/serial/by-id"), QStringLiteral("/dev/serial/by-path")}};
}

namespace {

NotAPort kindOfNode(mode_t mode) {
    if (S_ISREG(mode))
        return NotAPort::RegularFile;
    if (S_ISDIR(mode))
        return NotAPort::Directory;
    if (S_ISFIFO(mode))
        return NotAPort::Fifo;
    if (S_ISSOCK(mode))
        return NotAPort::Socket;
    if (S_ISBLK(mode))
        return NotAPort::BlockDevice;
    return NotAPort::NotATerminal;
}

} // namespace

ResolvedDevice resolveTerminal(const QString &port, const DeviceTables &tables) {
    ResolvedDevice result;
    const QString path = portDevicePath(port);
    if (path.isEmpty()) {
        result.resolution = Resolution::NotAPort;
        result.what = NotAPort::NoDeviceName;
        result.path = port;
        return result;
    }
    // The kernel resolves the name part by part, so "a/../b" needs a real directory "a".
    const std::unique_ptr<char, decltype(&std::free)> real(
        ::realpath(QFile::encodeName(path).constData(), nullptr), &std::free);
    struct stat info {};
    if (!real || ::stat(real.get(), &info) != 0) {
        if (errno == EACCES)
            result.resolution = Resolution::AccessDenied;
        result.path = path;
        return result;
    }
    result.path = QFile::decodeName(real.get());
    // The terminal check decides without opening: opening some devices already acts
    // (a watchdog starts counting, the multiplexer makes a terminal), so nothing else is ever
    // opened.
    const DeviceNumber device = numberOf(info.st_rdev);
    if (!S_ISCHR(info.st_mode) || !isTerminalDevice(tables, device)) {
        result.resolution = Resolution::NotAPort;
        result.what = kindOfNode(info.st_mode);
        return result;
    }
    // A serial slot the kernel registered without hardware has a node, but no port behind it.
    if (isPhantomUart(tables, device))
        return result;
    if (isSystemTerminal(tables, device)) {
        result.resolution = Resolution::NotAPort;
        result.what = NotAPort::SystemTerminal;
        return result;
    }
    result.resolution = Resolution::Terminal;
    result.id = info.st_rdev;
    result.names = QStringList{result.path, path};
    for (const QString &folder : tables.stableNames) {
        const QFileInfoList links = QDir(folder).entryInfoList(QDir::System | QDir::Files);
        for (const QFileInfo &link : links)
            if (link.isSymLink() && link.canonicalFilePath() == result.path)
                result.names << link.absoluteFilePath();
    }
    result.names.removeDuplicates();
    return result;
}

QString lockFilePath(const QString &devicePath, const QStringList &lockDirectories) {
    QString name = devicePath;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.prepend(QLatin1String("LCK.."));
    for (const QString &directory : lockDirectories) {
        const QFileInfo info(directory);
        const QString path = directory + QLatin1Char('/') + name;
        if (info.isDir() && info.isReadable() && (QFile::exists(path) || info.isWritable()))
            return path;
    }
    return {};
}

QStringList lockFilePaths(const QStringList &names, const LockFolders &folders) {
    QStringList paths;
    QStringList seen; // /var/lock is /run/lock on most systems: each folder is looked in once
    for (const QString &folder : folders.ours + folders.others) {
        const QString real = QFileInfo(folder).canonicalFilePath();
        if (real.isEmpty() || seen.contains(real))
            continue;
        seen << real;
        for (const QString &name : names)
            for (const QString &file : lockFileNames(name))
                paths << folder + QLatin1Char('/') + file;
    }
    return paths;
}

TtyDevice::TtyDevice(System system) : m_system(std::move(system)) {}

TtyDevice::~TtyDevice() {
    close();
}

OpenResult TtyDevice::refuse(OpenResult result) {
    close();
    return result;
}

OpenResult TtyDevice::openResolved(const ResolvedDevice &device) {
    const LockFolders &locks = m_system.locks;
    const QString &processes = m_system.tables.processes;
    close();
    m_holder = {};
    m_error = 0;
    // Ours is named after the kernel's name, as the convention has it; every other name's lock
    // is another program's claim on the same device.
    const QString lockPath = lockFilePath(device.path, locks.ours);
    switch (m_lock.acquire(lockPath, lockFilePaths(device.names, locks))) {
    case PortLock::Result::Busy:
        m_holder = m_lock.holder();
        // The classic form names no program: the process it names does.
        if (m_holder.program.isEmpty() && m_holder.pid > 0 && m_holder.host.isEmpty())
            m_holder.program = programOf(processes, m_holder.pid);
        return refuse(OpenResult::Busy);
    case PortLock::Result::StaleKept:
        m_staleLock = lockPath;
        break;
    case PortLock::Result::NoLock:
        m_unlocked = true;
        break;
    case PortLock::Result::Taken:
        break;
    }
    // A shell's terminal, or a login's, would take our bytes as typed input and keep its line
    // set to ours: whoever names it, it is nobody's indicator.
    if (const std::optional<qint64> session = sessionIn(processes, numberOf(device.id))) {
        m_holder.pid = *session;
        m_holder.program = programOf(processes, *session);
        return refuse(OpenResult::SessionTerminal);
    }
    m_fd = ::open(QFile::encodeName(device.path).constData(),
                  O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        m_error = errno;
        switch (m_error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case EIO: // a terminal that has been hung up for good: its device is gone
            return refuse(OpenResult::Missing);
        case EBUSY:
            return refuse(OpenResult::Busy);
        case EACCES:
        case EPERM:
            return refuse(OpenResult::AccessDenied);
        default:
            return refuse(OpenResult::Failed);
        }
    }
    struct stat info {};
    if (::fstat(m_fd, &info) != 0 || !S_ISCHR(info.st_mode) || info.st_rdev != device.id) {
        // The name was pointed at another device between the check and the open.
        return refuse(OpenResult::Missing);
    }
    // The kernel lets root through another program's exclusive mode; we keep out all the same.
    // A pseudo-terminal keeps the mode of a copy of ours that was killed while it held it, for
    // as long as its other side is open: that copy's lock, now taken over, says so.
    int exclusive = 0;
    if (::ioctl(m_fd, TIOCGEXCL, &exclusive) == 0 && exclusive && !m_lock.tookOverOwnProgram())
        return refuse(OpenResult::Busy);
    // picocom and tio claim a port with flock() alone, and see ours the same way.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        m_holder.pid = flockHolder(info);
        if (m_holder.pid > 0)
            m_holder.program = programOf(processes, m_holder.pid);
        return refuse(OpenResult::Busy);
    }
    // Exclusive for everyone but root, also for programs that ignore lock files.
    if (::ioctl(m_fd, TIOCEXCL) != 0) {
        m_error = errno;
        return refuse(OpenResult::Failed);
    }
    m_exclusive = true;
    termios found{};
    if (::tcgetattr(m_fd, &found) == 0)
        m_foundState = QByteArray(reinterpret_cast<const char *>(&found), sizeof found);
    holdForExit(m_fd, m_lock.path(), m_foundState ? &found : nullptr);
    return OpenResult::Opened;
}

std::optional<QString> groupOf(const QString &devicePath) {
    struct stat info {};
    if (::stat(QFile::encodeName(devicePath).constData(), &info) != 0)
        return std::nullopt;
    // A group that may not both read and write would not let the user in either.
    if ((info.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
        return QString();
    std::vector<char> buffer(16384);
    group entry{};
    group *found = nullptr;
    if (::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QString::number(info.st_gid);
    return QString::fromLocal8Bit(found->gr_name);
}

void TtyDevice::close() noexcept {
    if (m_fd >= 0) {
        letGoForExit(m_fd);
        // The line goes back to the state it was found in: a terminal program that opens the
        // port after us, or the device's own driver, finds its settings, not ours.
        if (m_foundState && m_foundState->size() == qsizetype(sizeof(termios))) {
            termios found{};
            std::memcpy(&found, m_foundState->constData(), sizeof found);
            ::tcsetattr(m_fd, TCSANOW, &found);
        }
        // Clearing another program's exclusive mode would open its device to everyone.
        if (m_exclusive)
            ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
    }
    m_fd = -1;
    m_exclusive = false;
    m_foundState.reset();
    m_lock.release();
    m_staleLock.clear();
    m_unlocked = false;
}

bool TtyDevice::applyLineState(const LineState &state) {
    termios current{};
    if (::tcgetattr(m_fd, &current) != 0)
        return false;
    termios want{};
    // The read time-outs are a step of their own; the flow-control characters are the usual
    // ones, without effect while XON/XOFF is off.
    want.c_cc[VMIN] = current.c_cc[VMIN];
    want.c_cc[VTIME] = current.c_cc[VTIME];
    want.c_cc[VSTART] = 0x11;
    want.c_cc[VSTOP] = 0x13;
    speed_t speed = B0;
    if (!speedFor(state.baudRate, speed) || ::cfsetispeed(&want, speed) != 0 ||
        ::cfsetospeed(&want, speed) != 0 || !setCharacterSize(want, state.dataBits))
        return false;
    setParity(want, state.parity);
    if (state.stopBits == 2)
        want.c_cflag |= CSTOPB;
    else if (state.stopBits != 1)
        return false;
    // CLOCAL: the carrier line neither blocks nor hangs up the port; CREAD: the receiver runs,
    // so what the device sends waits in the queue until it is discarded; HUPCL: the kernel
    // drops DTR and RTS at the last close, also when the program dies without closing.
    want.c_cflag |= CREAD | CLOCAL | HUPCL;
    if (::tcsetattr(m_fd, TCSANOW, &want) != 0)
        return false;

    // tcsetattr succeeds when any part of the request took, so the result is read back.
    termios got{};
    if (::tcgetattr(m_fd, &got) != 0)
        return false;
    constexpr tcflag_t kLineFlags =
        CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CREAD | CLOCAL | HUPCL;
    return (got.c_cflag & kLineFlags) == (want.c_cflag & kLineFlags) &&
           got.c_iflag == want.c_iflag && got.c_oflag == want.c_oflag &&
           got.c_lflag == want.c_lflag && ::cfgetospeed(&got) == speed &&
           ::cfgetispeed(&got) == speed;
}

bool TtyDevice::applyReadTimeouts() {
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0)
        return false;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0 || ::tcgetattr(m_fd, &tio) != 0)
        return false;
    return tio.c_cc[VMIN] == 0 && tio.c_cc[VTIME] == 0;
}

bool TtyDevice::present() const {
    // A terminal that has been hung up (its adapter unplugged, a pseudo-terminal's other side
    // closed) reports the hang-up to poll from then on.
    pollfd entry{m_fd, POLLOUT, 0};
    int ready;
    do
        ready = ::poll(&entry, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready >= 0 && !(entry.revents & (POLLHUP | POLLERR | POLLNVAL));
}

namespace {
Answer modemLines(int fd, unsigned long request, int lines) {
    return ::ioctl(fd, request, &lines) == 0 ? Answer::Done : answerFrom(errno);
}
} // namespace

Answer TtyDevice::raiseModemLines() {
    return modemLines(m_fd, TIOCMBIS, TIOCM_DTR | TIOCM_RTS);
}
Answer TtyDevice::dropDataTerminalReady() {
    return modemLines(m_fd, TIOCMBIC, TIOCM_DTR);
}
Answer TtyDevice::dropRequestToSend() {
    return modemLines(m_fd, TIOCMBIC, TIOCM_RTS);
}

Answer TtyDevice::discardQueues() {
    return ::tcflush(m_fd, TCIOFLUSH) == 0 ? Answer::Done : answerFrom(errno);
}

WriteResult TtyDevice::writeWithin(const char *data, qint64 size, quint64 limitMs) {
    using Clock = std::chrono::steady_clock;
    // Negative settings reach here as 0xFFFFFFFF per byte; capped (at some 31 years) so the
    // deadline stays within the clock's range.
    constexpr quint64 kLongestLimitMs = 1'000'000'000'000;
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(std::min(limitMs, kLongestLimitMs));
    WriteResult result;
    while (result.taken < size) {
        const ssize_t written = ::write(m_fd, data + result.taken, size_t(size - result.taken));
        if (written > 0) {
            result.taken += written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN) {
            result.reason = systemWords(errno);
            return result;
        }
        // No room: sleep in poll until the system takes more or the time is up. Rounding the
        // rest up keeps the last sub-millisecond from turning into a busy loop. A hang-up wakes
        // the poll, and the next write reports it.
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            result.outcome = WriteOutcome::TimedOut;
            return result;
        }
        const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd entry{m_fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, int(std::min<decltype(leftMs)>(leftMs, 60'000)));
        if (ready < 0 && errno != EINTR) {
            result.reason = systemWords(errno);
            return result;
        }
        if (ready > 0 && (entry.revents & POLLNVAL))
            return result;
    }
    result.outcome = WriteOutcome::Written;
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

namespace {

// What the user reads of the device: the port object puts it into its sentences.
const char kNoDeviceName[] = QT_TRANSLATE_NOOP("TBComPort", "имя, которое не ведёт к устройству");
const char kRegularFile[] = QT_TRANSLATE_NOOP("TBComPort", "обычный файл");
const char kDirectory[] = QT_TRANSLATE_NOOP("TBComPort", "каталог");
const char kFifo[] = QT_TRANSLATE_NOOP("TBComPort", "именованный канал (FIFO)");
const char kSocket[] = QT_TRANSLATE_NOOP("TBComPort", "сокет");
const char kBlockDevice[] = QT_TRANSLATE_NOOP("TBComPort", "блочное устройство (диск)");
const char kNotATerminal[] =
    QT_TRANSLATE_NOOP("TBComPort", "символьное устройство, но не терминал");
const char kSystemTerminal[] =
    QT_TRANSLATE_NOOP("TBComPort", "терминал самой системы (консоль, /dev/tty или ptmx)");
const char kSessionTerminal[] =
    QT_TRANSLATE_NOOP("TBComPort", "терминал, в котором работает %1 (PID %2)");
const char kHeldBy[] = QT_TRANSLATE_NOOP("TBComPort", "держит %1 (PID %2)");
const char kHeldByPid[] = QT_TRANSLATE_NOOP("TBComPort", "держит программа с PID %1");
const char kHeldByOurCopy[] = QT_TRANSLATE_NOOP("TBComPort", "держит другая копия Kvelta (PID %1)");
const char kHeldBySomeone[] = QT_TRANSLATE_NOOP("TBComPort", "держит другая программа");
const char kHeldByLock[] = QT_TRANSLATE_NOOP("TBComPort", "держит файл блокировки %1, который %2");
const char kLockEmpty[] = QT_TRANSLATE_NOOP("TBComPort", "пуст");
const char kLockDirectory[] = QT_TRANSLATE_NOOP("TBComPort", "является каталогом");
const char kLockLink[] = QT_TRANSLATE_NOOP("TBComPort", "является символической ссылкой");
const char kLockSpecial[] = QT_TRANSLATE_NOOP("TBComPort", "не является обычным файлом");
const char kLockNoOwner[] = QT_TRANSLATE_NOOP("TBComPort", "не содержит номера процесса");
const char kLockOtherHost[] =
    QT_TRANSLATE_NOOP("TBComPort", "оставлен программой на другом компьютере (%1)");
const char kLockUnreadable[] = QT_TRANSLATE_NOOP("TBComPort", "не читается: %1");
const char kRemoveLock[] =
    QT_TRANSLATE_NOOP("TBComPort", "Если порт свободен, удалите этот файл: %1");
const char kJoinGroup[] = QT_TRANSLATE_NOOP(
    "TBComPort", "Добавьте пользователя в группу %1: sudo usermod -aG %1 %2, затем выйдите из "
                 "системы и войдите снова");
const char kLogInAgain[] = QT_TRANSLATE_NOOP(
    "TBComPort", "Пользователь %1 уже в группе %2, но этот сеанс начат раньше: выйдите из системы "
                 "и войдите снова");
const char kNoGroupGrantsAccess[] = QT_TRANSLATE_NOOP(
    "TBComPort", "Устройство не разрешает чтение и запись ни одной группе: дайте его группе "
                 "dialout правилом udev (GROUP=\"dialout\", MODE=\"0660\") и подключите снова");
const char kStaleLockKept[] = QT_TRANSLATE_NOOP(
    "TBComPort", "Порт %1 открыт, но файл блокировки %2 остался от завершённой программы и не "
                 "может быть удалён: удалите его командой sudo rm %2");
const char kNoLockFolder[] =
    QT_TRANSLATE_NOOP("TBComPort", "В папку блокировок %1 нельзя записать: порт %2 открыт без "
                                   "файла блокировки, только в монопольном режиме");

QString translated(const char *text) {
    return QCoreApplication::translate("TBComPort", text);
}

QString notAPortText(NotAPort what) {
    switch (what) {
    case NotAPort::None:
    case NotAPort::NoDeviceName:
        return translated(kNoDeviceName);
    case NotAPort::RegularFile:
        return translated(kRegularFile);
    case NotAPort::Directory:
        return translated(kDirectory);
    case NotAPort::Fifo:
        return translated(kFifo);
    case NotAPort::Socket:
        return translated(kSocket);
    case NotAPort::BlockDevice:
        return translated(kBlockDevice);
    case NotAPort::NotATerminal:
        return translated(kNotATerminal);
    case NotAPort::SystemTerminal:
        return translated(kSystemTerminal);
    }
    return {};
}

QString userName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return QString::number(::geteuid());
    return QString::fromLocal8Bit(found->pw_name);
}

// The program's own name as the kernel gives it to every process: what another copy's lock or
// flock reads as.
QString ownProgram() {
    return QString::fromUtf8(readSmallFile(QStringLiteral("/proc/self/comm")).trimmed());
}

QString lockDoubtText(const PortHolder &holder) {
    switch (holder.doubt) {
    case LockDoubt::None:
        return {};
    case LockDoubt::Empty:
        return translated(kLockEmpty);
    case LockDoubt::Directory:
        return translated(kLockDirectory);
    case LockDoubt::Link:
        return translated(kLockLink);
    case LockDoubt::Special:
        return translated(kLockSpecial);
    case LockDoubt::NoOwner:
        return translated(kLockNoOwner);
    case LockDoubt::OtherHost:
        return translated(kLockOtherHost).arg(holder.host);
    case LockDoubt::Unreadable:
        return translated(kLockUnreadable).arg(systemWords(holder.error));
    }
    return {};
}

// Who holds the port, in the words the port object puts after the port's name.
void describeHolder(const PortHolder &holder, Refusal &refusal) {
    if (holder.doubt != LockDoubt::None) {
        refusal.cause = translated(kHeldByLock).arg(holder.lockFile, lockDoubtText(holder));
        // The lock folder is open to all but sticky: only the file's owner (or root) removes it.
        struct stat info {};
        const bool ours = ::lstat(QFile::encodeName(holder.lockFile).constData(), &info) == 0 &&
                          info.st_uid == ::geteuid();
        refusal.remedy =
            translated(kRemoveLock)
                .arg((ours ? QStringLiteral("rm ") : QStringLiteral("sudo rm ")) + holder.lockFile);
        return;
    }
    if (holder.pid <= 0)
        refusal.cause = translated(kHeldBySomeone);
    else if (!holder.program.isEmpty() && holder.program == ownProgram())
        refusal.cause = translated(kHeldByOurCopy).arg(holder.pid);
    else if (holder.program.isEmpty())
        refusal.cause = translated(kHeldByPid).arg(holder.pid);
    else
        refusal.cause = translated(kHeldBy).arg(holder.program).arg(holder.pid);
}

// What lets the user in: the group that may read and write the node, joined or joined anew by
// logging in again; or, for a node no group may use, a rule that gives it one.
QString accessRemedy(const QString &path) {
    const std::optional<QString> group = groupOf(path);
    if (group && group->isEmpty())
        return translated(kNoGroupGrantsAccess);
    const QString name = group.value_or(QStringLiteral("dialout"));
    switch (membershipOf(name)) {
    case Membership::Listed:
        return translated(kLogInAgain).arg(userName(), name);
    case Membership::InSession:
    case Membership::Outside:
        break;
    }
    return translated(kJoinGroup).arg(name, userName());
}

} // namespace

Membership membershipOf(const QString &group) {
    std::vector<char> buffer(65536);
    struct group entry {};
    struct group *found = nullptr;
    if (::getgrnam_r(QFile::encodeName(group).constData(), &entry, buffer.data(), buffer.size(),
                     &found) != 0 ||
        !found)
        return Membership::Outside;
    const gid_t id = found->gr_gid;
    std::vector<gid_t> session(std::max(::getgroups(0, nullptr), 0) + 1);
    const int count = ::getgroups(int(session.size()), session.data());
    if (::getegid() == id || std::find(session.begin(), session.begin() + std::max(count, 0), id) !=
                                 session.begin() + std::max(count, 0))
        return Membership::InSession;
    // One reading of the account gives both what the database lists him by: his own group, and
    // his name among the group's members.
    std::vector<char> own(16384);
    passwd account{};
    passwd *me = nullptr;
    if (::getpwuid_r(::geteuid(), &account, own.data(), own.size(), &me) != 0)
        me = nullptr;
    if (me && me->pw_gid == id)
        return Membership::Listed;
    const QByteArray user = me ? QByteArray(me->pw_name) : QByteArray::number(::geteuid());
    for (char **member = found->gr_mem; member && *member; ++member)
        if (user == *member)
            return Membership::Listed;
    return Membership::Outside;
}

QString TtyDevice::locate(const QString &name) const {
    const ResolvedDevice device = resolveTerminal(name, m_system.tables);
    return device.resolution == Resolution::Terminal ? device.path : QString();
}

bool TtyDevice::nameIsReused(const QString &name) const {
    // The kernel gives a pseudo-terminal the lowest free number: once its other side has closed,
    // the next terminal anyone opens (a shell's, another program's) gets the same name. A link
    // of one's own (indicator-sim --link, socat's link=) names the device itself.
    const QString path = portDevicePath(name);
    return path.startsWith(QLatin1String("/dev/pts/")) && !QFileInfo(path).isSymLink();
}

Opening TtyDevice::open(const QString &name, const QueueSizes &) {
    // Linux sizes its terminals' queues itself: there is nothing to ask for.
    Opening opening;
    const ResolvedDevice device = resolveTerminal(name, m_system.tables);
    Refusal &refusal = opening.refusal;
    refusal.path = device.path.isEmpty() ? name : device.path;
    switch (device.resolution) {
    case Resolution::Terminal:
        break;
    case Resolution::Missing:
        refusal.kind = Refusal::Kind::Missing;
        return opening;
    case Resolution::NotAPort:
        refusal.kind = Refusal::Kind::NotAPort;
        refusal.cause = notAPortText(device.what);
        return opening;
    case Resolution::AccessDenied:
        refusal.kind = Refusal::Kind::AccessDenied;
        refusal.remedy = accessRemedy(refusal.path);
        return opening;
    }
    switch (openResolved(device)) {
    case OpenResult::Opened:
        opening.opened = true;
        opening.path = device.path;
        if (!m_staleLock.isEmpty())
            opening.notices << translated(kStaleLockKept).arg(device.path, m_staleLock);
        if (m_unlocked && !m_unlockedRemarked) {
            m_unlockedRemarked = true;
            opening.remarks << translated(kNoLockFolder)
                                   .arg(m_system.locks.ours.join(QStringLiteral(", ")),
                                        device.path);
        }
        return opening;
    case OpenResult::Missing:
        refusal.kind = Refusal::Kind::Missing;
        break;
    case OpenResult::Busy:
        refusal.kind = Refusal::Kind::Busy;
        describeHolder(m_holder, refusal);
        break;
    case OpenResult::AccessDenied:
        refusal.kind = Refusal::Kind::AccessDenied;
        refusal.remedy = accessRemedy(device.path);
        break;
    case OpenResult::SessionTerminal:
        refusal.kind = Refusal::Kind::NotAPort;
        refusal.cause = translated(kSessionTerminal).arg(m_holder.program).arg(m_holder.pid);
        break;
    case OpenResult::Failed:
        refusal.kind = Refusal::Kind::Failed;
        break;
    }
    if (m_error != 0)
        refusal.reason = systemWords(m_error);
    return opening;
}

namespace {

// The descriptor turns writable when the terminal's queue has room.
class NotifierRoomWatch : public RoomWatch {
public:
    explicit NotifierRoomWatch(int fd) : m_notifier(fd, QSocketNotifier::Write) {
        connect(&m_notifier, &QSocketNotifier::activated, this, &RoomWatch::room);
    }

private:
    QSocketNotifier m_notifier;
};

} // namespace

std::unique_ptr<RoomWatch> TtyDevice::watchRoom() {
    return std::make_unique<NotifierRoomWatch>(m_fd);
}

} // namespace tty

std::unique_ptr<PortDevice> systemPortDevice() {
    return std::make_unique<tty::TtyDevice>();
}
