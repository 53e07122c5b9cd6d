// SPDX-License-Identifier: MIT
#pragma once

// The lock files that serial programs on this platform leave beside a port they hold
// ("LCK..ttyUSB0" in the lock directory). Two forms are in use: Qt's, whose lines are the PID,
// the program's name and the host's name (and, from Qt 5.11 on, two machine identifiers), and
// the classic one that terminal programs and the lock libraries write, the PID alone as "%10d\n".
// Both start with the PID, so each side reads the other's. Programs name the lock after the name
// they opened the device by, so one device may have several: minicom opened through a by-id link
// writes "LCK..serial_by-id_usb-..." and nothing under the kernel's name. A lock is respected while
// its owner lives, and it is removed only by the program that made it or once its owner is
// provably dead.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace tty {

struct LockOwner {
    qint64 pid = 0;
    QString program; // empty in the classic form
    QString host;    // empty in the classic form: the lock belongs to this machine
};

// The owner a lock file's contents name, or nothing when they name none (empty, not a PID).
std::optional<LockOwner> parseLockFile(const QByteArray &contents);

// What this program writes into a lock of its own: Qt's form, so that Qt's programs and the
// classic ones alike see who holds the port and that it is alive.
QByteArray lockFileContents(qint64 pid);

// Why a lock file that is there cannot be taken as a living program's claim, nor as a dead one's.
enum class LockDoubt {
    None,
    Empty,
    Directory,
    Link,       // a symbolic link, dangling or not: a lock file is never one
    Special,    // a FIFO, a socket or a device node stands at its place
    NoOwner,    // its text names no process
    OtherHost,  // another machine's program, which cannot be looked at from here
    Unreadable, // the system refused to read it
};

// A lock file as it was found: read without blocking, without following a link, a few hundred
// bytes at most, since the lock folder is open to every user and anything may stand there.
struct LockFile {
    bool exists = false;
    std::optional<LockOwner> owner;
    LockDoubt doubt = LockDoubt::None;
    int error = 0; // the system's reason, for Unreadable
};
LockFile readLockFile(const QString &path);

enum class OwnerState {
    Alive,
    Dead,   // no process of that PID exists on this machine
    Unknown // another host's, or a file that names no owner: respected as if alive
};
OwnerState ownerState(const std::optional<LockOwner> &owner);

// Where lock files live. Ours is made in the first of `ours` that can take it: the system's lock
// folder, where every other program looks. Other programs' are looked for in both lists, among
// them the folders Qt falls back to.
struct LockFolders {
    QStringList ours;
    QStringList others;
};
LockFolders systemLockFolders();

// The file names the convention gives a device opened by `path`: below /dev, the rest of the
// path with its slashes as "_"; elsewhere (a link of the user's own) the file name alone, as
// minicom names it, and the whole path as Qt does.
QStringList lockFileNames(const QString &path);

// Who keeps a port from us, as far as it can be told.
struct PortHolder {
    QString lockFile; // the lock file that keeps the port, when that is what does
    LockDoubt doubt = LockDoubt::None;
    int error = 0;
    qint64 pid = 0; // the program that holds it, when known
    QString program;
    QString host;
};

class PortLock {
public:
    enum class Result {
        Taken,     // the lock file is ours
        Busy,      // a living owner holds it, or one that cannot be proved dead (see holder())
        StaleKept, // its owner is dead, but the file cannot be removed by this user
        NoLock,    // no lock folder can take a file: the device's own exclusion stands alone
    };

    PortLock() = default;
    ~PortLock() { release(); }
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;

    // Takes the lock at `path` (empty: there is none to take), once none of `others` (the locks
    // the device's other names would have) holds the device.
    Result acquire(const QString &path, const QStringList &others = {});
    // Removes the file, provided it is still the one this object made.
    void release() noexcept;
    bool held() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    // Who holds the port, after an acquire that found it busy.
    const PortHolder &holder() const { return m_holder; }
    // The lock that was taken over had been left by a copy of this very program.
    bool tookOverOwnProgram() const { return m_tookOverOwn; }

private:
    Result respect(const QString &path, const LockFile &lock);

    QString m_path; // set while the file is ours
    PortHolder m_holder;
    bool m_tookOverOwn = false;
};

} // namespace tty
