// SPDX-License-Identifier: MIT
#pragma once

// Where the copies of the program meet: the first copy listens at an address in a folder that
// only its user may enter, and later starts connect to it. The platform listens; what the copies
// say to each other is SingleInstance's.

#include <QObject>
#include <QString>

#include <memory>

class QLocalSocket;

class MeetingPoint : public QObject {
    Q_OBJECT
public:
    explicit MeetingPoint(QObject *parent = nullptr);
    ~MeetingPoint() override;

    // Listens at `address`, taking over what a copy that has gone left there. It goes on
    // listening whatever a connection meets (a process out of descriptors for a moment).
    bool listen(const QString &address);

signals:
    // A later start has connected; the socket is the meeting point's child.
    void arrived(QLocalSocket *socket);

private:
    struct Listener;
    std::unique_ptr<Listener> m_listener;
};
