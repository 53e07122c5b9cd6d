// SPDX-License-Identifier: MIT
#pragma once

#include <QMessageBox>
#include <QString>

#include <cstdio>
#include <exception>
#include <utility>

// The executable's file name up to its first ".", every character after the first in lower case.
QString applicationTitle();

// The text an error box shows: the message, with "." appended when its last character's code
// lies above that of ".".
QString errorBoxText(const QString &message);

// Writes one line to standard error, which is where a program run by a service manager (the
// systemd user unit) is read: every error box, and the port keeper's events.
void logLine(const QString &text);
// Where logLine writes instead of standard error: a log file, for a program that has no
// standard error (a Windows program started from its menu entry). Each line there begins with
// its local time, and the lines are UTF-8; the file's owner writes its byte-order mark.
void setLogFile(std::FILE *file);

// Whether errors open boxes. On a platform without a screen (offscreen, under the service
// manager) nobody could press OK: the line on standard error is the report, and the program goes
// on as after an OK.
void setBoxesShown(bool shown);
bool boxesShown();

// The window the boxes belong to: each box is owned by it (transient for it under X11 and
// Wayland, its owner window on Windows), so that it stays above it and a click on the window
// cannot bury it. Until there is one, boxes stand alone.
void setBoxOwner(QWidget *window);

// A box that waits for its one button, for the errors of start-up; logged like every box.
void showBoxAndWait(const QString &text, QMessageBox::StandardButton button);

// Shows an error the way every handler's errors reach the user: a critical box with the
// application title and an OK button. The box does not block: the program goes on. Every error
// is a line in the log, whatever boxes are up. An error that recurs on every tick must leave one
// box, not an endless pile of them: while a box with a given text is up, the same text opens no
// second one, and while a box raised by a given source (a timer, a button) is up, that source
// opens no second one whatever its text, for errors that quote changing data.
void showException(const std::exception &error, const void *source = nullptr);

// Closes the boxes of faults that pass by themselves (Exception::passes): the port they spoke of
// is back and carrying the readings. A box of any other error stays until it is answered.
void dismissPassingBoxes();

// Runs one handler; an error that leaves it ends the handler there and is shown.
template <typename Handler> void guarded(Handler &&handler, const void *source = nullptr) {
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception &error) {
        showException(error, source);
    }
}
