// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// What the notification-area icon says when the pointer rests on it: the application's title,
// then each figure the window shows, one a line, under the window's own caption for it, in the
// user's language:
//     kvelta
//     Ядро 1: 12 %
//     Ядро 2: 30 %
//     Память: 45 %
// A tooltip set anew costs a message to the tray host, and for a StatusNotifierItem the host's
// question that follows (a D-Bus signal, a call and its answer: five wake-ups of the program,
// more than the refresh itself), and a call to the shell on Windows. So it is set only when a
// figure changed, and then at most once every kMinIntervalMs: a figure that changes in between
// is shown by the first refresh after that.
class TrayToolTip {
public:
    static constexpr int64_t kMinIntervalMs = 3000;

    TrayToolTip(const QString &title, const QStringList &captions);

    // The text for the figures last taken (the title alone before any).
    QString text() const { return m_text; }
    // Takes the figures of a refresh at `nowMs` (a monotonic clock), one for each caption; true
    // when the icon is to be given text() now.
    bool show(const QList<int> &figures, int64_t nowMs);

private:
    QString m_title;
    QStringList m_captions;
    QList<int> m_figures; // as text() shows them
    int64_t m_shownAt = 0;
    bool m_shownOnce = false;
    QString m_text;
};
