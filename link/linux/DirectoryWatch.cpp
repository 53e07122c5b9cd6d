// SPDX-License-Identifier: MIT
// Linux: one inotify instance read by the event loop. udev creates a device node, then sets its
// group and mode, then adds its /dev/serial links, so creations, renames into place and
// attribute changes all count.

#include "DirectoryWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;

// The directory itself when it exists, or the nearest parent that does.
QString nearestExisting(QString directory) {
    while (!QFileInfo(directory).isDir()) {
        const QString parent = QFileInfo(directory).path();
        if (parent == directory)
            return {};
        directory = parent;
    }
    return directory;
}

} // namespace

DirectoryWatch::DirectoryWatch(QObject *parent) : QObject(parent) {}

DirectoryWatch::~DirectoryWatch() {
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool DirectoryWatch::watch(const QStringList &directories) {
    // One instance for as long as anything is watched; a directory watched already keeps its
    // watch, so calling this again after a change only adds what has come into existence.
    if (m_fd < 0) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            return false;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &DirectoryWatch::readEvents);
    }
    bool any = false;
    for (const QString &directory : directories) {
        const QString existing = nearestExisting(directory);
        if (!existing.isEmpty() &&
            ::inotify_add_watch(m_fd, QFile::encodeName(existing).constData(), kMask) >= 0)
            any = true;
    }
    return any;
}

void DirectoryWatch::clear() {
    // clear() may run from a slot of the notifier's own signal: it goes once that has returned.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        // Parented, so it goes with the watch should no event loop get to it first.
        m_notifier->setParent(this);
        m_notifier.release()->deleteLater();
    }
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void DirectoryWatch::readEvents() {
    // The events themselves do not matter, only that something changed: the caller looks again.
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (any)
        emit changed();
}
