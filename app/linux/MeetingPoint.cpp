// SPDX-License-Identifier: MIT
// Linux: a Unix socket in the meeting folder, accepted from the event loop.
//
// Qt's QLocalServer closes for good when one accept() fails (a process briefly out of
// descriptors), and every later start would then run as a second copy. Here a failed accept
// only rests the listener for a moment: the connection waits in the socket's queue meanwhile.

#include "MeetingPoint.h"

#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// How long the listener rests when the process has no descriptor, or no memory, to spare.
constexpr int kRestMs = 100;

} // namespace

struct MeetingPoint::Listener {
    int fd = -1;
    QSocketNotifier *notifier = nullptr;
    QTimer *rest = nullptr;
    ~Listener() {
        delete notifier; // before its descriptor goes
        delete rest;
        if (fd >= 0)
            ::close(fd);
    }
};

MeetingPoint::MeetingPoint(QObject *parent) : QObject(parent) {}

MeetingPoint::~MeetingPoint() = default;

bool MeetingPoint::listen(const QString &address) {
    const QByteArray path = QFile::encodeName(address);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof name.sun_path)
        return false;
    std::memcpy(name.sun_path, path.constData(), size_t(path.size()));

    auto listener = std::make_unique<Listener>();
    listener->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener->fd < 0)
        return false;
    // The socket of a copy that has gone is still there; nobody listens on it. The caller holds
    // the copies' lock, so no living copy's socket is taken away.
    ::unlink(path.constData());
    if (::bind(listener->fd, reinterpret_cast<const sockaddr *>(&name), sizeof name) != 0 ||
        ::listen(listener->fd, 16) != 0)
        return false;

    listener->notifier = new QSocketNotifier(listener->fd, QSocketNotifier::Read, this);
    listener->rest = new QTimer(this);
    listener->rest->setSingleShot(true);
    listener->rest->setInterval(kRestMs);
    Listener *l = listener.get();
    connect(listener->rest, &QTimer::timeout, this, [l] { l->notifier->setEnabled(true); });
    connect(listener->notifier, &QSocketNotifier::activated, this, [this, l] {
        const int fd = ::accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                l->notifier->setEnabled(false);
                l->rest->start();
            }
            return;
        }
        auto *socket = new QLocalSocket(this);
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            return;
        }
        emit arrived(socket);
    });
    m_listener = std::move(listener);
    return true;
}
