// SPDX-License-Identifier: MIT
#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

namespace {

const QByteArray kShow = "show\n";

// The settings file's path names the copy; it is hashed so any path fits a socket's name.
QString copyName(const QString &settingsPath) {
    const QString path = QFileInfo(settingsPath).absoluteFilePath();
    const QByteArray digest =
        QCryptographicHash::hash(QFile::encodeName(path), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("kvelta-") + QString::fromLatin1(digest.left(16));
}

} // namespace

SingleInstance::SingleInstance(const QString &runtimeDirectory, const QString &settingsPath,
                               QObject *parent)
    : QObject(parent),
      m_socketPath(runtimeDirectory.isEmpty()
                       ? QString()
                       : runtimeDirectory + QLatin1Char('/') + copyName(settingsPath)),
      m_lock(m_socketPath + QStringLiteral(".lock")) {
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::answer);
}

SingleInstance::Claim SingleInstance::claim() {
    if (m_socketPath.isEmpty() || !QFileInfo(QFileInfo(m_socketPath).path()).isWritable())
        return Claim::Alone;
    // A copy holds the lock for as long as it runs; the lock of a copy that died is stale at
    // once (its process is gone), so a crash never blocks the next start.
    m_lock.setStaleLockTime(0);
    if (!m_lock.tryLock(0)) {
        if (m_lock.error() != QLockFile::LockFailedError)
            return Claim::Alone;
        return handOver() ? Claim::HandedOver : Claim::Alone;
    }
    // The socket of a copy that crashed is still there; nobody listens on it.
    QLocalServer::removeServer(m_socketPath);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_socketPath))
        return Claim::Alone;
    return Claim::First;
}

bool SingleInstance::handOver() {
    // The running copy may be starting still: its lock is taken before its socket listens.
    const QDeadlineTimer deadline(2000);
    do {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(200)) {
            socket.write(kShow);
            return socket.waitForBytesWritten(500);
        }
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return false;
}

void SingleInstance::answer() {
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const QByteArray got = socket->property("got").toByteArray() + socket->readAll();
            socket->setProperty("got", got);
            if (got.contains(kShow)) {
                socket->disconnectFromServer();
                emit showRequested();
            }
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}
