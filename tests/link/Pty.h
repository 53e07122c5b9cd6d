// SPDX-License-Identifier: MIT
#pragma once

// A pseudo-terminal as the indicator: the port object opens the slave by its path, the test
// reads the master.

#include "BCPort.h"
#include "ErrorOf.h"
#include "SerialPorts.h"
#include "linux/TtyDevice.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QString>
#include <QtCore/qtestsupport_core.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

class Pty {
public:
    Pty() {
        int slave = -1;
        char name[128] = {};
        if (::openpty(&m_master, &slave, name, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        ::close(slave);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_slavePath = QString::fromLocal8Bit(name);
    }
    ~Pty() { closeMaster(); }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    QString slavePath() const { return m_slavePath; }
    int master() const { return m_master; }

    // The device vanishes: the slave is hung up.
    void closeMaster() {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    // Reads until `count` bytes have come or the bound passes.
    QByteArray read(qsizetype count, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
        return readWhile([&](const QByteArray &got) { return got.size() < count; }, bound);
    }

    // Reads until `end` has come (and returns what came before it) or the bound passes.
    QByteArray readUntil(char end, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
        QByteArray got =
            readWhile([&](const QByteArray &got) { return !got.contains(end); }, bound);
        return got.contains(end) ? got.left(got.indexOf(end)) : QByteArray("<no end marker>");
    }

    // Everything that has arrived so far, without waiting.
    QByteArray drain() {
        return readWhile([](const QByteArray &) { return true; }, std::chrono::milliseconds(0));
    }

    termios attributes() const {
        termios tio{};
        EXPECT_EQ(::tcgetattr(m_master, &tio), 0);
        return tio;
    }
    void setAttributes(const termios &tio) { EXPECT_EQ(::tcsetattr(m_master, TCSANOW, &tio), 0); }

private:
    template <typename More> QByteArray readWhile(More more, std::chrono::milliseconds bound) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + bound;
        QByteArray got;
        while (more(got)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd entry{m_master, POLLIN, 0};
            if (::poll(&entry, 1, int(std::max<qint64>(left.count(), 0))) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        return got;
    }

    int m_master = -1;
    QString m_slavePath;
};

// Runs the event loop until `done` holds or the bound passes; tells whether it held.
template <typename Done> bool waitFor(Done done, int boundMs = 5000) {
    return QTest::qWaitFor(done, boundMs);
}

// The system's ports as a test sees them: each pty, with the adapter it stands for.
inline QList<SystemPort> portsWith(const QHash<QString, PortIdentity> &identities) {
    QList<SystemPort> ports;
    for (auto found = identities.cbegin(); found != identities.cend(); ++found) {
        SystemPort port;
        port.name = QFileInfo(found.key()).fileName();
        port.devicePath = found.key();
        port.identity = found.value();
        ports.append(port);
    }
    return ports;
}

// A terminal device that finds stable names (and watches for them) in a folder of the test's own.
inline std::unique_ptr<tty::TtyDevice> withStableNames(const QString &folder) {
    tty::System system;
    system.tables.stableNames = {folder};
    return std::make_unique<tty::TtyDevice>(system);
}

// A terminal device that makes and looks for lock files in folders of the test's own.
inline std::unique_ptr<tty::TtyDevice>
withLockFolders(const tty::LockFolders &folders,
                const tty::DeviceTables &tables = tty::systemDeviceTables()) {
    return std::make_unique<tty::TtyDevice>(tty::System{tables, folders});
}

// Points a link at a new target in one step, as udev re-creates a by-id link.
inline void pointLink(const QString &link, const QString &target) {
    const QByteArray staged = QFile::encodeName(link + QStringLiteral(".new"));
    ::unlink(staged.constData());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), staged.constData()), 0);
    ASSERT_EQ(::rename(staged.constData(), QFile::encodeName(link).constData()), 0);
}

// Whether this process still holds a descriptor on the device.
inline bool holdsDevice(const QString &devicePath) {
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == devicePath.toStdString())
            return true;
    }
    return false;
}

// Descriptors of this process that lead to files and devices, and directory watches: what a port
// and its keeper hold and might leave behind. The toolkit's own wake-up descriptors and sockets
// (its threads start when they are first needed, sooner or later on a busy machine) are left out.
inline int countFileDescriptors() {
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with('/') || target == "anon_inode:inotify")
            ++count;
    }
    return count;
}

// Open descriptors and threads of this process, to show that nothing stays behind.
inline int countEntries(const char *dir) {
    int count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir))
        ++count;
    return count;
}

// The first sentence of the text of the EComPort that `action` raises: what happened, before
// which port and what comes next.
template <typename Action> std::string comPortHeadline(Action action) {
    const std::string text = errorOf<EComPort>(action);
    const size_t end = text.find(". ");
    return end == std::string::npos ? text : text.substr(0, end);
}
