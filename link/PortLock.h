// SPDX-License-Identifier: MIT
#pragma once

// The lock file that serial programs on this platform leave beside a port they hold
// ("LCK..ttyUSB0" in the lock directory). Two forms are in use: Qt's, whose lines are the PID,
// the program's name and the host's name (and, from Qt 5.11 on, two machine identifiers), and
// the classic one that terminal programs and the lock libraries write, the PID alone as "%10d\n".
// Both start with the PID, so each side reads the other's. A lock is respected while its owner
// lives, and it is removed only by the program that made it or once its owner is provably dead.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace tty {

struct LockOwner {
    qint64 pid = 0;
    QString host; // empty in the classic form: the lock belongs to this machine
};

// The owner a lock file's contents name, or nothing when they name none (empty, not a PID).
std::optional<LockOwner> parseLockFile(const QByteArray &contents);

// What this program writes into a lock of its own: Qt's form, so that Qt's programs and the
// classic ones alike see who holds the port and that it is alive.
QByteArray lockFileContents(qint64 pid);

enum class OwnerState {
    Alive,
    Dead,   // no process of that PID exists on this machine
    Unknown // another host's, or a file that names no owner: respected as if alive
};
OwnerState ownerState(const std::optional<LockOwner> &owner);

class PortLock {
public:
    enum class Result {
        Taken,     // the lock file is ours
        Busy,      // a living (or unknowable) owner holds it
        StaleKept, // its owner is dead, but the file cannot be removed by this user
        NoLock,    // no lock directory can take a file: the device's own exclusion stands alone
    };

    PortLock() = default;
    ~PortLock() { release(); }
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;

    // Takes the lock at `path` (empty: there is none to take).
    Result acquire(const QString &path);
    // Removes the file, provided it is still the one this object made.
    void release() noexcept;
    bool held() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }

private:
    QString m_path; // set while the file is ours
};

} // namespace tty
