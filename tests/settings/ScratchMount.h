// SPDX-License-Identifier: MIT
#pragma once

// Small file systems for tests that need a disk to fill or a directory nobody may write: each
// test process moves into a mount namespace of its own first, so its mounts are seen by no one
// else and vanish with it.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// Gives the reason when entering a mount namespace of our own is not permitted.
inline std::string enterOwnMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) {
        if (errno != EPERM || ::geteuid() == 0)
            return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        // An ordinary user may mount inside a user namespace of their own. Each id maps to
        // itself: the test still runs as that user, not as the namespace's root, whom the code
        // under test would take for the system's.
        const QByteArray user = QByteArray::number(::geteuid());
        const QByteArray group = QByteArray::number(::getegid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("unshare(CLONE_NEWUSER | CLONE_NEWNS): ") + std::strerror(errno);
        const auto write = [](const char *path, const QByteArray &line) {
            QFile file(QString::fromLatin1(path));
            return file.open(QIODevice::WriteOnly) && file.write(line) == line.size();
        };
        if (!write("/proc/self/setgroups", "deny") ||
            !write("/proc/self/uid_map", user + ' ' + user + " 1") ||
            !write("/proc/self/gid_map", group + ' ' + group + " 1"))
            return "mapping the user namespace's ids failed";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making mounts private: ") + std::strerror(errno);
    return {};
}

// For a gtest test body: enters a mount namespace of its own, or skips the test saying why not.
#define ENTER_OWN_MOUNT_NAMESPACE_OR_SKIP()                                                        \
    do {                                                                                           \
        const std::string why = enterOwnMountNamespace();                                          \
        if (!why.empty())                                                                          \
            GTEST_SKIP() << "mounting a test file system is not permitted here (" << why << ")";   \
    } while (0)

// A small tmpfs of its own at a fresh directory.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const char *options) : m_dir(m_base.filePath(QStringLiteral("mnt"))) {
        QDir().mkpath(m_dir);
        if (::mount("tmpfs", QFile::encodeName(m_dir).constData(), "tmpfs", 0, options) != 0)
            m_error = std::string("mount -t tmpfs: ") + std::strerror(errno);
        else
            m_mounted = true;
    }
    ~SmallFileSystem() {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir).constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    const std::string &error() const { return m_error; }
    QString filePath(const QString &name) const { return m_dir + QLatin1Char('/') + name; }
    const QString &path() const { return m_dir; }
    // MS_RDONLY makes it read-only, 0 writable again.
    bool remount(unsigned long flags) const {
        return ::mount(nullptr, QFile::encodeName(m_dir).constData(), nullptr,
                       MS_REMOUNT | MS_BIND | flags, nullptr) == 0;
    }

private:
    QTemporaryDir m_base;
    QString m_dir;
    bool m_mounted = false;
    std::string m_error;
};
