// SPDX-License-Identifier: MIT
#pragma once

#include <QList>

#include <functional>

class QAbstractButton;
class QLabel;
class QRadioButton;

// What a screen reader (AT-SPI on Linux, UI Automation on Windows) is told about the window.
// Qt describes most controls itself; these describe what Qt cannot know: which caption names a
// bar or a figure, that the settings panel is a pane inside the window, that the line-3 buttons
// form one group under their caption, and whether the settings button's panel is open.
namespace accessibility {

// Installs the descriptions, once, after the application object exists and before the first
// widget's first text, and follows screen readers that start later. Widgets of the kinds they
// know (load bars, the settings panel) are described as they are first asked about; the others
// are described by the calls below.
void install();

// A button that opens and closes a panel: expanded while `open` says it is open. Call
// toggled() after it changed.
void describeToggle(QAbstractButton *button, std::function<bool()> open);
void toggled(QAbstractButton *button);

// Radio buttons that choose one thing, grouped under their caption.
void groupUnder(QLabel *caption, const QList<QAbstractButton *> &buttons);

// A label that shows a figure, named by the caption beside it ("Память"), its value the text.
void describeFigure(QLabel *figure, QLabel *caption);

// Tab lands on the checked one of a group of radio buttons (on the first while none is), and
// leaves the group with the next Tab; the arrow keys move inside it, as elsewhere on the desktop.
void tabToChecked(const QList<QRadioButton *> &buttons);

} // namespace accessibility
