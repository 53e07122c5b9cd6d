// SPDX-License-Identifier: MIT
#pragma once

// One running copy per user and settings file. A desktop program that lives in the
// notification area is started again from its menu entry or a login script while it runs; the
// second start hands over to the first (which brings its window back) and ends, instead of
// fighting it for the port and the settings file. Copies with settings files of their own (two
// copies of the program in two folders) and other users' copies stay independent.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The copy is named by its settings file; its socket and lock live in the user's runtime
    // folder ($XDG_RUNTIME_DIR), which only the user may enter.
    SingleInstance(const QString &runtimeDirectory, const QString &settingsPath,
                   QObject *parent = nullptr);

    enum class Claim {
        First,      // no other copy runs: this one listens for later starts
        HandedOver, // a running copy was asked to bring its window back
        Alone,      // no runtime folder to meet in: every copy runs on its own
    };
    // A lock left by a copy that crashed, and its socket, are taken over.
    Claim claim();

    QString socketPath() const { return m_socketPath; }

signals:
    // A later start asked this copy to show its window.
    void showRequested();

private:
    bool handOver();
    void answer();

    QString m_socketPath;
    QLockFile m_lock;
    QLocalServer m_server;
};
