// SPDX-License-Identifier: MIT
#pragma once

// The freedesktop desktop entry as an autostart folder holds it: what the sign-in start writes,
// and what it reads back, since the desktop's own autostart settings (GNOME's, KDE's, Xfce's)
// see the same file and may switch it off or change it.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace desktopentry {

// The Exec value that runs `arguments` (the program's path first) as they are, whatever
// characters they hold: each quoted, with the quoting rules' and the value's own escapes, and a
// literal "%" doubled so that no field code is read into it.
QString execValue(const QStringList &arguments);

// The arguments an Exec value runs, as a desktop runs them (field codes dropped); nothing when
// the value is malformed (an open quote).
std::optional<QStringList> execArguments(const QString &value);

// `entry` (the menu's own desktop entry) made into the autostart entry that runs `arguments`:
// its Exec replaced, nothing that keeps a desktop from starting it.
QByteArray withExec(const QByteArray &entry, const QStringList &arguments);

// Whether a desktop starts the program of this entry at sign-in: an application entry that is
// not Hidden, not switched off by GNOME's own key (X-GNOME-Autostart-enabled=false), and whose
// Exec runs a program `isThisProgram` recognises.
bool startsAtSignIn(const QByteArray &entry,
                    const std::function<bool(const QString &program)> &isThisProgram);

} // namespace desktopentry
