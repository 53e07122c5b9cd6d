// SPDX-License-Identifier: MIT
#pragma once

// Linux: the port's device is a terminal under /dev, driven through termios and the modem-control
// ioctls on a descriptor of our own.
//
// One owner for the descriptor: TtyDevice opens the terminal, holds it and closes it, and every
// request on it (line state, modem lines, discarding, bounded writes) goes through it. Qt's
// serial-port engine is not used for the port: its buffered writes, its own error mapping and
// its notifiers would have to be worked around for what the indicator needs (the system's own
// errno to tell a vanished device from a refused one, a write bounded by the port's time limit,
// a descriptor the event loop can watch while a stalled device drains). The claims that serial
// programs on Linux make on a port are honoured both ways: a lock file named "LCK..<name>" in the
// system's lock directory (PortLock), flock() on the device, and its exclusive mode (TIOCEXCL).

#include "PortDevice.h"
#include "PortLock.h"
#include "SerialPorts.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace tty {

// The device path a port name stands for, or an empty text when the name can stand for none.
// "COMn" is /dev/ttyS(n-1), a bare name lives in /dev, an absolute path is taken whole up to the
// system's path limit.
QString portDevicePath(const QString &port);

// Where the system describes its terminals. Tests point these at fixtures; a real run uses the
// system's own.
struct DeviceTables {
    QString ttyDrivers;      // the table of terminal drivers with their device numbers
    QString charDevices;     // one entry per character device, named "major:minor"
    QString consoleActive;   // the terminals the kernel's console writes to, by name
    QString processes;       // one folder per process, whose status names its controlling terminal
    QStringList stableNames; // folders of links that name devices for good (by-id, by-path)
};
DeviceTables systemDeviceTables();

// The places a terminal device looks at: its tables and the lock folders.
struct System {
    DeviceTables tables = systemDeviceTables();
    LockFolders locks = systemLockFolders();
};

// What a name stands for, before anything is opened.
enum class Resolution {
    Terminal,     // a terminal with hardware behind it: a port
    Missing,      // nothing there, or a serial slot without hardware
    NotAPort,     // something else: see ResolvedDevice::what
    AccessDenied, // the way to it may not be looked at
};

// What stands at a name that is no port.
enum class NotAPort {
    None,
    NoDeviceName, // a name that cannot lead to a device ("..", a NUL, too long)
    RegularFile,
    Directory,
    Fifo,
    Socket,
    BlockDevice,
    NotATerminal,   // a character device that is no terminal (/dev/null)
    SystemTerminal, // the console, a virtual console, /dev/tty, the pseudo-terminal multiplexer
};

struct ResolvedDevice {
    Resolution resolution = Resolution::Missing;
    NotAPort what = NotAPort::None;
    QString path;   // with every link resolved, so each device has one name (and one lock)
    quint64 id = 0; // the device number
    // Every name the device goes by that another program may have opened it by: the path, the
    // name it was asked for, and each stable link that leads to it.
    QStringList names;
};

// Finds the device a port name stands for and decides whether it may be opened: only a
// character device that is a terminal with hardware behind it, and none of the terminals that
// belong to the system (the console, virtual consoles, the multiplexer that makes new
// pseudo-terminals).
ResolvedDevice resolveTerminal(const QString &port, const DeviceTables &tables);

// The lock file the convention gives a device path: "LCK.." and the name below /dev with its
// slashes as "_", in the first lock directory that can take it; empty when none can.
QString lockFilePath(const QString &devicePath, const QStringList &lockDirectories);
// Every lock file that another program holding the device by any of its names would have made.
QStringList lockFilePaths(const QStringList &names, const LockFolders &folders);

// The group that may read and write a device node, for telling the user whom the system lets
// in: empty when the node's permissions give no group both, nothing when the node cannot be
// looked at.
std::optional<QString> groupOf(const QString &devicePath);

// How a user stands to a group, for telling him what lets him in.
enum class Membership {
    InSession, // the running session has the group
    Listed,    // the group database lists him, but this session began before it did
    Outside,
};
Membership membershipOf(const QString &group);

enum class OpenResult {
    Opened,
    Missing,
    Busy,
    AccessDenied,
    SessionTerminal, // a terminal a session runs in: a shell's, a login's
    Failed,
};

// One open terminal with its lock file.
class TtyDevice final : public PortDevice {
public:
    explicit TtyDevice(System system = {});
    ~TtyDevice() override;
    TtyDevice(const TtyDevice &) = delete;
    TtyDevice &operator=(const TtyDevice &) = delete;

    QString locate(const QString &name) const override;
    bool nameIsReused(const QString &name) const override;
    Opening open(const QString &name, const QueueSizes &queues) override;
    bool isOpen() const override { return m_fd >= 0; }
    void close() noexcept override;

    // Sets the line state: raw binary, receiver on, modem status ignored, no flow control of any
    // kind, and the modem lines dropped by the kernel on the last close, whoever closes it (or
    // however the program ends). The read time-outs are left to their own step.
    bool applyLineState(const LineState &state) override;
    bool applyReadTimeouts() override;
    bool present() const override;
    Answer raiseModemLines() override;
    Answer dropDataTerminalReady() override;
    Answer dropRequestToSend() override;
    Answer discardQueues() override;
    WriteResult writeWithin(const char *data, qint64 size, quint64 limitMs) override;

    std::unique_ptr<RoomWatch> watchRoom() override;
    std::unique_ptr<ArrivalWatch> watchArrivals(const QString &name) const override;

private:
    // Takes the resolved device exclusively for writing, without making it this program's
    // controlling terminal. A device that changed between resolving and opening is missing; a
    // device that another program holds is busy, also for root, whom the kernel's exclusion lets
    // through: a lock file under any of its names that names a living owner or cannot be proved
    // stale, a flock() on it, or its exclusive mode. A terminal that is some session's
    // controlling terminal is never taken.
    OpenResult openResolved(const ResolvedDevice &device);
    OpenResult refuse(OpenResult result);

    System m_system;
    int m_fd = -1;
    bool m_exclusive = false; // TIOCEXCL is ours to clear
    PortLock m_lock;
    // A dead program's lock file that stays because this user may not remove it; the device is
    // open all the same, held by its exclusive mode alone.
    QString m_staleLock;
    // No lock folder could take our lock file: the device is held by its exclusive mode and the
    // flock alone.
    bool m_unlocked = false;
    bool m_unlockedRemarked = false;
    // Who keeps the device, after an open that found it busy or a session's terminal.
    PortHolder m_holder;
    int m_error = 0; // the system's reason for the last refusal
    // The line state as the device had it before we set ours, given back at the close.
    std::optional<QByteArray> m_foundState;
};

// The directory in which the system keeps its terminal devices, and whether it can be read.
QString systemTtyClassDir();
bool portListReadable(const QString &ttyClassDir);

// The ports Qt finds, provided the tty class directory can be read at all (Qt falls back to
// guessing from /dev when it cannot, which is no list), each with the stable links that the
// folders in `stableNameFolders` hold for it.
std::optional<QList<SystemPort>> systemPorts(const QString &ttyClassDir,
                                             const QStringList &stableNameFolders);

} // namespace tty
