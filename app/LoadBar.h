// SPDX-License-Identifier: MIT
#pragma once

#include <QProgressBar>

// A processor's load bar. It shows no text, so it formats none: QProgressBar builds its text in
// the locale for every paint and every value it is given, whether it is shown or not.
class LoadBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

    QString text() const override { return isTextVisible() ? QProgressBar::text() : QString(); }
};
