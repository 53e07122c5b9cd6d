// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>
#include <QString>

// The executable has one style built in: its shapes drawn by RubyGraphiteStyle, its name and
// palette stored in its resource (app/styles/RubyGraphite.style). Applies it to the application
// when `name` is the name stored there; returns false, and applies nothing, for any other name.
bool selectStyle(const QString &name);

// Selects the style and, when it is missing, says so the way the user expects:
// "Style '<name>' not found" with a single Close button; the program goes on with the plain look.
void selectStyleOrReport(const QString &name);

// The application's own icon at every size a tray or a title bar asks for; it is also made the
// application's window icon.
QIcon applicationIcon();

// Makes the metric-compatible Tahoma known to Qt when the system has it, and sets the window
// font the layout was drawn for (Tahoma, 11 px).
void installApplicationFont();
