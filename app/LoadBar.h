// SPDX-License-Identifier: MIT
#pragma once

#include <QProgressBar>

// A processor's load bar. It shows no text, so it formats none: QProgressBar builds its text in
// the locale for every paint and every value it is given, whether it is shown or not.
class LoadBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

    QString text() const override { return isTextVisible() ? QProgressBar::text() : QString(); }

    // Shows a new value. QProgressBar repaints itself whole, at once, whenever its fill has moved
    // by a chunk's width or more; this bar keeps that rule but asks for the strip that changed
    // only, painted with the window's other changes in one go. The value, its signal and the
    // accessibility event are QProgressBar's.
    void showValue(int value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_painted = -1; // the value the screen shows
};
