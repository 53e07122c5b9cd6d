// SPDX-License-Identifier: MIT
// Windows: a named pipe, whose name carries the user, through Qt's local server. A pipe server
// makes a new instance for each client, so a failed connection leaves it listening.

#include "MeetingPoint.h"

#include <QLocalServer>
#include <QLocalSocket>

struct MeetingPoint::Listener {
    QLocalServer server;
};

MeetingPoint::MeetingPoint(QObject *parent) : QObject(parent) {}

MeetingPoint::~MeetingPoint() = default;

bool MeetingPoint::listen(const QString &address) {
    auto listener = std::make_unique<Listener>();
    listener->server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!listener->server.listen(address))
        return false;
    QLocalServer *server = &listener->server;
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            socket->setParent(this);
            emit arrived(socket);
        }
    });
    m_listener = std::move(listener);
    return true;
}
