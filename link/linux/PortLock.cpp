// SPDX-License-Identifier: MIT
// Linux: lock files in the lock directory (/run/lock on Debian), created with O_EXCL so that two
// programs racing for a free port cannot both believe they have it.

#include "PortLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QSysInfo>

#include <cerrno>
#include <climits>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tty {

namespace {

// A lock file is a few dozen bytes: Qt's form with its two identifiers stays under 200.
constexpr qsizetype kLockFileLimit = 512;

// The lock files the port objects of this process hold now. A lock that names this process but
// is none of these was left by an earlier process that had the same PID, and is stale.
QSet<QString> &heldHere() {
    static QSet<QString> held;
    return held;
}

// The program's own name as Qt's lock files record it: the executable's file name, which Qt's
// readers compare with the name of the process that has the PID.
QByteArray executableName() {
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName().toUtf8();
}

bool isOurs(const QString &path) {
    const std::optional<LockOwner> owner = readLockFile(path).owner;
    return owner && owner->pid == ::getpid() &&
           (owner->host.isEmpty() || owner->host == QSysInfo::machineHostName());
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
    owner.program = QString::fromUtf8(lines.value(1).trimmed());
    owner.host = QString::fromUtf8(lines.value(2).trimmed());
    return owner;
}

QByteArray lockFileContents(qint64 pid) {
    return QByteArray::number(pid) + '\n' + executableName() + '\n' +
           QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
           QSysInfo::bootUniqueId() + '\n';
}

LockFile readLockFile(const QString &path) {
    LockFile lock;
    // A FIFO would hold the open until someone writes to it, and a link could lead anywhere:
    // neither is followed, and only a regular file is read.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return lock;
        lock.exists = true;
        lock.doubt = errno == ELOOP ? LockDoubt::Link : LockDoubt::Unreadable;
        lock.error = errno;
        return lock;
    }
    lock.exists = true;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        lock.doubt = LockDoubt::Unreadable;
        lock.error = errno;
    } else if (S_ISDIR(info.st_mode)) {
        lock.doubt = LockDoubt::Directory;
    } else if (!S_ISREG(info.st_mode)) {
        lock.doubt = LockDoubt::Special;
    } else {
        char text[kLockFileLimit];
        const ssize_t n = ::read(fd, text, sizeof text);
        if (n < 0) {
            lock.doubt = LockDoubt::Unreadable;
            lock.error = errno;
        } else if (n == 0) {
            lock.doubt = LockDoubt::Empty;
        } else {
            lock.owner = parseLockFile(QByteArray(text, n));
            if (!lock.owner)
                lock.doubt = LockDoubt::NoOwner;
            else if (!lock.owner->host.isEmpty() && lock.owner->host != QSysInfo::machineHostName())
                lock.doubt = LockDoubt::OtherHost;
        }
    }
    ::close(fd);
    return lock;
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

LockFolders systemLockFolders() {
    // /var/lock leads to /run/lock on Debian; the others are where Qt's programs fall back to
    // when the lock folder cannot be written.
    return {{QStringLiteral("/run/lock"), QStringLiteral("/var/lock")},
            {QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
             QStringLiteral("/var/spool/uucp"), QStringLiteral("/var/lock/lockdev"),
             QStringLiteral("/tmp"), QStringLiteral("/var/tmp")}};
}

QStringList lockFileNames(const QString &path) {
    if (path.startsWith(QLatin1String("/dev/"))) {
        QString name = path.mid(5);
        name.replace(QLatin1Char('/'), QLatin1Char('_'));
        return {QStringLiteral("LCK..") + name};
    }
    QString whole = path;
    whole.replace(QLatin1Char('/'), QLatin1Char('_'));
    return {QStringLiteral("LCK..") + QFileInfo(path).fileName(), QStringLiteral("LCK..") + whole};
}

PortLock::Result PortLock::respect(const QString &path, const LockFile &lock) {
    m_holder = {path, lock.doubt, lock.error, 0, {}, {}};
    if (lock.owner) {
        m_holder.pid = lock.owner->pid;
        m_holder.program = lock.owner->program;
        m_holder.host = lock.owner->host;
    }
    return Result::Busy;
}

PortLock::Result PortLock::acquire(const QString &path, const QStringList &others) {
    release();
    m_holder = {};
    m_tookOverOwn = false;
    // Another name's lock is another program's claim on the same device. A dead one's is left
    // for its own kind to clear: it keeps nobody out.
    for (const QString &other : others) {
        if (other == path)
            continue;
        const LockFile lock = readLockFile(other);
        if (!lock.exists)
            continue;
        if (lock.doubt != LockDoubt::None)
            return respect(other, lock);
        const bool ourOwnOld = lock.owner->pid == ::getpid() && !heldHere().contains(other);
        if (!ourOwnOld && ownerState(lock.owner) != OwnerState::Dead)
            return respect(other, lock);
    }
    if (path.isEmpty())
        return Result::NoLock;
    const QByteArray name = QFile::encodeName(path);
    // Two rounds: a dead owner's file is removed in the first, and the second creates ours.
    for (int round = 0; round < 2; ++round) {
        if (createExclusively(path)) {
            m_path = path;
            heldHere().insert(path);
            return Result::Taken;
        }
        if (errno != EEXIST)
            return Result::NoLock;
        const LockFile lock = readLockFile(path);
        if (!lock.exists)
            continue;
        if (lock.doubt != LockDoubt::None)
            return respect(path, lock);
        // Our PID in a lock that no port object of ours holds: a process before us had it.
        const bool ourOwnOld = lock.owner->pid == ::getpid() && !heldHere().contains(path);
        if (!ourOwnOld && ownerState(lock.owner) != OwnerState::Dead)
            return respect(path, lock);
        m_tookOverOwn = lock.owner->program.toUtf8() == executableName();
        if (::unlink(name.constData()) != 0 && errno != ENOENT)
            return Result::StaleKept;
    }
    // Another program took the freed lock between our removal and our creation.
    return Result::Busy;
}

void PortLock::release() noexcept {
    if (m_path.isEmpty())
        return;
    heldHere().remove(m_path);
    // Only our own file goes: a lock that another program has put in its place is theirs.
    if (isOurs(m_path))
        ::unlink(QFile::encodeName(m_path).constData());
    m_path.clear();
}

} // namespace tty
