// SPDX-License-Identifier: MIT
#pragma once

// Tells when entries appear or change in a few directories, from the event loop and without
// waking up while nothing happens there. A directory that does not exist yet is watched through
// its nearest existing parent, so its creation is seen too.

#include <QObject>
#include <QStringList>

#include <memory>

class QSocketNotifier;

class DirectoryWatch : public QObject {
    Q_OBJECT
public:
    explicit DirectoryWatch(QObject *parent = nullptr);
    ~DirectoryWatch() override;

    // Adds these directories to what is watched; false when none of them could be.
    bool watch(const QStringList &directories);
    // Stops watching and gives every resource back.
    void clear();
    bool isWatching() const { return m_fd >= 0; }

signals:
    // Something was created, renamed into place, or had its permissions changed.
    void changed();

private:
    void readEvents();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
