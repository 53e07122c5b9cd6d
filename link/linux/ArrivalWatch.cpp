// SPDX-License-Identifier: MIT
// Linux: a port arrives as a name in a folder. One inotify instance, read by the event loop,
// watches the folder of the name the user gave, /dev with the kernel's names, and the folders of
// udev's stable names. udev creates a device node, then sets its group and mode, then adds its
// /dev/serial links, so creations, renames into place and attribute changes all count. A folder
// that does not exist yet is watched through its nearest existing parent, so its creation is seen
// too, and watched itself from then on.

#include "TtyDevice.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>

#include <sys/inotify.h>
#include <unistd.h>

namespace tty {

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

class FolderWatch : public ArrivalWatch {
public:
    explicit FolderWatch(QStringList folders) : m_folders(std::move(folders)) {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            return;
        addWatches();
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
    }
    ~FolderWatch() override {
        m_notifier.reset();
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    // A folder watched already keeps its watch: adding again after a change only adds what has
    // come into existence (/dev/serial/by-id with the first USB adapter).
    void addWatches() {
        for (const QString &folder : m_folders) {
            const QString existing = nearestExisting(folder);
            if (!existing.isEmpty())
                ::inotify_add_watch(m_fd, QFile::encodeName(existing).constData(), kMask);
        }
    }

    void readEvents() {
        // The events themselves do not matter, only that something changed: the keeper looks.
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
        if (!any)
            return;
        addWatches();
        emit arrived();
    }

    QStringList m_folders;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace

std::unique_ptr<ArrivalWatch> TtyDevice::watchArrivals(const QString &name) const {
    QStringList folders{QStringLiteral("/dev")};
    // The user's name may be a link in a folder of its own.
    const QString path = portDevicePath(name);
    if (!path.isEmpty())
        folders.prepend(QFileInfo(path).path());
    folders += m_system.tables.stableNames;
    folders.removeDuplicates();
    return std::make_unique<FolderWatch>(folders);
}

} // namespace tty
