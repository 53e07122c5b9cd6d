// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What the notification-area icon says when the pointer rests on it: the application's title,
// then each figure the window shows, one a line, under the window's own caption for it, in the
// user's language:
//     kvelta
//     Ядро 1: 12 %
//     Ядро 2: 30 %
//     Память: 45 %
// A tooltip set anew costs a message to the tray host (a D-Bus signal that the host answers
// with a question, for a StatusNotifierItem; a call to the shell on Windows): it is set only
// when a figure changed.
class TrayToolTip {
public:
    TrayToolTip(const QString &title, const QStringList &captions);

    // The text for the figures last given (the title alone before any).
    QString text() const { return m_text; }
    // Takes the figures, one for each caption; true when the text changed with them.
    bool show(const QList<int> &figures);

private:
    QString m_title;
    QStringList m_captions;
    QList<int> m_figures;
    QString m_text;
};
