// SPDX-License-Identifier: MIT
#include "SingleInstance.h"

#include "MeetingPoint.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

namespace {

// What the copies say. The running copy names itself as a later start connects
// ("kvelta desktop 1234"); a desktop start that finds a desktop copy asks for its window.
const QByteArray kShow = "show\n";
const QByteArray kDesktop = "desktop";
const QByteArray kScreenless = "screenless";
// A request is a few bytes: anything longer, or nothing at all within the time, is not one of
// ours, and the connection is dropped.
constexpr qint64 kRequestLimit = 16;
constexpr int kRequestTimeMs = 1000;

// The settings file names the copy, by its canonical path, so that two spellings of one folder
// (a link to it) are one copy. A file not yet made is named by its folder's canonical path. The
// path is hashed so that any path fits a socket's name.
QString copyName(const QString &settingsPath) {
    const QFileInfo file(settingsPath);
    QString path = file.canonicalFilePath();
    if (path.isEmpty()) {
        const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
        path =
            (folder.isEmpty() ? file.absolutePath() : folder) + QLatin1Char('/') + file.fileName();
    }
    const QByteArray digest =
        QCryptographicHash::hash(QFile::encodeName(path), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("kvelta-") + QString::fromLatin1(digest.left(16));
}

} // namespace

SingleInstance::SingleInstance(const QString &meetingFolder, const QString &settingsPath, Kind kind,
                               QObject *parent)
    : QObject(parent), m_address(meetingFolder.isEmpty()
                                     ? QString()
                                     : meetingFolder + QLatin1Char('/') + copyName(settingsPath)),
      m_kind(kind), m_lock(m_address + QStringLiteral(".lock")),
      m_meetingPoint(new MeetingPoint(this)) {
    connect(m_meetingPoint, &MeetingPoint::arrived, this, &SingleInstance::answer);
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim(Ask ask) {
    if (m_address.isEmpty() || !QFileInfo(QFileInfo(m_address).path()).isWritable())
        return Claim::Alone;
    // A copy holds the lock for as long as it runs; the lock of a copy that died is stale at
    // once (its process is gone), so a crash never blocks the next start.
    m_lock.setStaleLockTime(0);
    if (!m_lock.tryLock(0)) {
        if (m_lock.error() != QLockFile::LockFailedError)
            return Claim::Alone;
        return meet(ask);
    }
    return m_meetingPoint->listen(m_address) ? Claim::First : Claim::Alone;
}

SingleInstance::Claim SingleInstance::meet(Ask ask) {
    // The running copy may be starting still: its lock is taken before it listens.
    const QDeadlineTimer deadline(2000);
    do {
        QLocalSocket socket;
        socket.connectToServer(m_address);
        if (socket.waitForConnected(200)) {
            // A copy of an earlier version names nothing and only listens for the request.
            QByteArray line;
            while (!line.contains('\n') && line.size() <= kRequestLimit * 4 &&
                   socket.waitForReadyRead(kRequestTimeMs))
                line += socket.read(kRequestLimit * 4);
            const QList<QByteArray> words = line.trimmed().split(' ');
            m_runningKind = words.value(1) == kScreenless ? Kind::Screenless : Kind::Desktop;
            m_runningPid = words.value(2).toLongLong();
            if (ask == Ask::Nothing || m_kind == Kind::Screenless ||
                m_runningKind == Kind::Screenless)
                return Claim::OtherRuns;
            socket.write(kShow);
            return socket.waitForBytesWritten(500) ? Claim::HandedOver : Claim::Alone;
        }
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return Claim::Alone;
}

void SingleInstance::answer(QLocalSocket *socket) {
    socket->setReadBufferSize(kRequestLimit + 1);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto drop = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    QTimer::singleShot(kRequestTimeMs, socket, drop);
    socket->write("kvelta " + (m_kind == Kind::Desktop ? kDesktop : kScreenless) + ' ' +
                  QByteArray::number(QCoreApplication::applicationPid()) + '\n');
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, drop] {
        QByteArray got = socket->property("got").toByteArray();
        got += socket->read(kRequestLimit + 1 - got.size());
        if (got.size() > kRequestLimit) {
            drop();
            return;
        }
        socket->setProperty("got", got);
        if (!got.endsWith('\n'))
            return;
        // A copy without a screen has no window to show.
        if (got == kShow && m_kind == Kind::Desktop)
            emit showRequested();
        socket->disconnectFromServer();
    });
}
