// SPDX-License-Identifier: MIT
#pragma once

// One running copy per user and settings file. A desktop program that lives in the
// notification area is started again from its menu entry or a login script while it runs; the
// second start hands over to the first (which brings its window back) and ends, instead of
// fighting it for the port and the settings file. Copies with settings files of their own (two
// copies of the program in two folders) and other users' copies stay independent.
//
// A copy either has a window (the desktop's) or runs without a screen (the user unit's). A later
// start that has a window asks a running desktop copy for its window; a copy without one has no
// window to give, and a start without a screen never asks for one: each is told who drives the
// indicator instead.

#include <QLockFile>
#include <QObject>
#include <QString>

class MeetingPoint;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Kind { Desktop, Screenless };

    // The copy is named by its settings file, whatever path leads to it; it meets later starts
    // in `meetingFolder`, a folder only the user may enter.
    SingleInstance(const QString &meetingFolder, const QString &settingsPath, Kind kind,
                   QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        First,      // no other copy runs: this one listens for later starts
        HandedOver, // a running desktop copy was asked to bring its window back
        OtherRuns,  // a copy runs that this start may not or need not ask for a window: see
                    // runningKind()
        Alone,      // no folder to meet in: every copy runs on its own
    };
    // What a desktop start asks of a desktop copy that runs: its window, or nothing (a start in
    // the notification area, whose copy has its icon there already).
    enum class Ask { Window, Nothing };
    // A lock left by a copy that crashed, and its socket, are taken over.
    Claim claim(Ask ask = Ask::Window);

    // The copy that runs, after a claim that found one.
    Kind runningKind() const { return m_runningKind; }
    qint64 runningPid() const { return m_runningPid; }

    QString address() const { return m_address; }

signals:
    // A later start asked this copy to show its window.
    void showRequested();

private:
    Claim meet(Ask ask);
    void answer(QLocalSocket *socket);

    QString m_address;
    Kind m_kind;
    Kind m_runningKind = Kind::Desktop;
    qint64 m_runningPid = 0;
    QLockFile m_lock;
    MeetingPoint *m_meetingPoint;
};
