// SPDX-License-Identifier: MIT
#pragma once

// The platform side of the port object: what a port name means on this system, which devices
// may be opened as ports, and the device itself.
//
// One owner for the descriptor: TtyDevice opens the terminal, holds it and closes it, and every
// request on it (line state, modem lines, discarding, bounded writes) goes through it. Qt's
// serial-port engine is not used for the port: its buffered writes, its own error mapping and
// its notifiers would have to be worked around for what the indicator needs (the system's own
// errno to tell a vanished device from a refused one, a write bounded by the port's time limit,
// a descriptor the event loop can watch while a stalled device drains). The lock-file convention
// that Qt's engine and other serial programs follow is kept: a lock file named "LCK..<name>" in
// the system's lock directory (PortLock), and TIOCEXCL on the descriptor, so either side sees
// the other.

#include "PortLock.h"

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

enum class Resolution { Terminal, Missing, AccessDenied };

struct ResolvedDevice {
    Resolution resolution = Resolution::Missing;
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

enum class Parity { None, Odd, Even, Mark, Space };
struct LineState {
    qint32 baudRate = 9600;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;
};

// How the system answered a request on the device. Which codes a driver answers with once its
// device has been unplugged or hung up differs from driver to driver, so a failure is a failure;
// whether the device is still there is asked of the device itself (TtyDevice::present).
enum class Answer {
    Done,
    Unsupported, // the device has no such function (no modem-control lines, for one)
    Failed,
};

enum class OpenResult {
    Opened,
    Missing,
    Busy,
    AccessDenied,
    SessionTerminal, // a terminal a session runs in: a shell's, a login's
    Failed,
};

enum class WriteOutcome {
    Written,  // every byte taken
    TimedOut, // the device took no more within the limit
    Failed,   // the system refused the write: hung up, unplugged, or not to be trusted
};
struct WriteResult {
    WriteOutcome outcome = WriteOutcome::Failed;
    qint64 taken = 0;
};

// One open terminal with its lock file.
class TtyDevice {
public:
    TtyDevice();
    ~TtyDevice();
    TtyDevice(const TtyDevice &) = delete;
    TtyDevice &operator=(const TtyDevice &) = delete;

    // Takes the resolved device exclusively for writing, without making it this program's
    // controlling terminal. A device that changed between resolving and opening is missing; a
    // device that another program holds is busy, also for root, whom the kernel's exclusion lets
    // through: a lock file under any of its names that names a living owner or cannot be proved
    // stale, a flock() on it, or its exclusive mode. A terminal that is some session's
    // controlling terminal is never taken. `processes` is where the processes are listed.
    OpenResult open(const ResolvedDevice &device, const LockFolders &locks,
                    const QString &processes);
    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    // A dead program's lock file that stays because this user may not remove it; empty when
    // there is none. The device is open all the same, held by its exclusive mode alone.
    QString staleLockKept() const { return m_staleLock; }
    // No lock folder could take our lock file: the device is held by its exclusive mode and the
    // flock alone.
    bool openWithoutLockFile() const { return m_unlocked; }
    // Who keeps the device, after an open that found it busy or a session's terminal.
    const PortHolder &holder() const { return m_holder; }
    // The group that may read and write the device node, for telling the user whom the system
    // lets in: empty when the node's permissions give no group both, nothing when the node
    // cannot be looked at.
    static std::optional<QString> groupOf(const QString &devicePath);
    // Gives the descriptor and the lock file back, with the line state it was found in.
    void close() noexcept;

    // Sets the line state, built from nothing rather than from the device's current state:
    // raw binary, receiver on, modem status ignored, no flow control of any kind, and the modem
    // lines dropped by the kernel on the last close, whoever closes it (or however the program
    // ends). The read time-outs are left to their own step.
    bool applyLineState(const LineState &state);
    // The program never reads, so a read returns at once with what has arrived.
    bool applyReadTimeouts();
    // Whether the device still answers on the open descriptor: false once it has been unplugged
    // or hung up, whatever a failed request said.
    bool present() const;
    Answer raiseModemLines();
    Answer dropDataTerminalReady();
    Answer dropRequestToSend();
    Answer discardQueues();

    // Hands the bytes to the system, waiting while it has no room, until all are taken or the
    // time limit has passed.
    WriteResult writeWithin(const char *data, qint64 size, quint64 limitMs);

private:
    OpenResult refuse(OpenResult result);

    int m_fd = -1;
    bool m_exclusive = false; // TIOCEXCL is ours to clear
    PortLock m_lock;
    QString m_staleLock;
    bool m_unlocked = false;
    PortHolder m_holder;
    // The line state as the device had it before we set ours, given back at the close.
    std::optional<QByteArray> m_foundState;
};

// Gives back every device this process holds: modem lines down, queues discarded, the line state
// as it was found, exclusive mode off, descriptor closed, our lock file removed. Only system calls,
// so that it may run from exit() (as when the display connection breaks) or from a signal handler.
void releaseAllForExit() noexcept;

// The directory in which the system keeps its terminal devices, and whether it can be read.
QString systemTtyClassDir();
bool portListReadable(const QString &ttyClassDir);

} // namespace tty
