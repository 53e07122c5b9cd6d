// SPDX-License-Identifier: MIT
// Linux: lock files in the lock directory (/run/lock on Debian), created with O_EXCL so that two
// programs racing for a free port cannot both believe they have it.

#include "PortLock.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSysInfo>

#include <cerrno>
#include <climits>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace tty {

namespace {

QByteArray readLock(const QString &path) {
    QFile file(path);
    // A lock file is a few dozen bytes; anything longer is not one we could read anyway.
    return file.open(QIODevice::ReadOnly) ? file.read(4096) : QByteArray();
}

bool isOurs(const QString &path) {
    const std::optional<LockOwner> owner = parseLockFile(readLock(path));
    return owner && owner->pid == ::getpid() &&
           (owner->host.isEmpty() || owner->host == QSysInfo::machineHostName());
}

// The program's own name as Qt's lock files record it: the executable's file name, which Qt's
// readers compare with the name of the process that has the PID.
QByteArray executableName() {
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName().toUtf8();
}

bool createExclusively(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    const QByteArray contents = lockFileContents(::getpid());
    const bool written =
        ::write(fd, contents.constData(), size_t(contents.size())) == ssize_t(contents.size());
    ::close(fd);
    if (!written)
        ::unlink(QFile::encodeName(path).constData());
    return written;
}

} // namespace

std::optional<LockOwner> parseLockFile(const QByteArray &contents) {
    const QList<QByteArray> lines = contents.split('\n');
    bool ok = false;
    // The classic form pads the PID with blanks to ten places.
    const qint64 pid = lines.value(0).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    LockOwner owner;
    owner.pid = pid;
    owner.host = QString::fromUtf8(lines.value(2).trimmed());
    return owner;
}

QByteArray lockFileContents(qint64 pid) {
    return QByteArray::number(pid) + '\n' + executableName() + '\n' +
           QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
           QSysInfo::bootUniqueId() + '\n';
}

OwnerState ownerState(const std::optional<LockOwner> &owner) {
    if (!owner || (!owner->host.isEmpty() && owner->host != QSysInfo::machineHostName()))
        return OwnerState::Unknown;
    if (owner->pid > INT_MAX)
        return OwnerState::Dead; // no PID of this system is that large
    // EPERM: the process exists, it only belongs to another user.
    if (::kill(pid_t(owner->pid), 0) == 0 || errno == EPERM)
        return OwnerState::Alive;
    return errno == ESRCH ? OwnerState::Dead : OwnerState::Unknown;
}

PortLock::Result PortLock::acquire(const QString &path) {
    release();
    if (path.isEmpty())
        return Result::NoLock;
    const QByteArray name = QFile::encodeName(path);
    // Two rounds: a dead owner's file is removed in the first, and the second creates ours.
    for (int round = 0; round < 2; ++round) {
        if (createExclusively(path)) {
            m_path = path;
            return Result::Taken;
        }
        if (errno != EEXIST)
            return Result::NoLock;
        if (ownerState(parseLockFile(readLock(path))) != OwnerState::Dead)
            return Result::Busy;
        if (::unlink(name.constData()) != 0 && errno != ENOENT)
            return Result::StaleKept;
    }
    // Another program took the freed lock between our removal and our creation.
    return Result::Busy;
}

void PortLock::release() noexcept {
    if (m_path.isEmpty())
        return;
    // Only our own file goes: a lock that another program has put in its place is theirs.
    if (isOurs(m_path))
        ::unlink(QFile::encodeName(m_path).constData());
    m_path.clear();
}

} // namespace tty
