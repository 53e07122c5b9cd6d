// SPDX-License-Identifier: MIT
#pragma once

#include <QFrame>

// The settings panel that slides in from the window's left edge. It is a class of its own so
// that what it is decides how it is drawn (its graphite face and ruby edge) and how it is
// spoken (a pane inside the window), not the name it happens to carry.
class SettingsPanel : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;
};
