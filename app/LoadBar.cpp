// SPDX-License-Identifier: MIT
#include "LoadBar.h"

#include "RubyGraphiteStyle.h"

#include <QStyleOptionProgressBar>

void LoadBar::showValue(int value) {
    const int before = QProgressBar::value();
    if (value == before || !updatesEnabled()) {
        setValue(value);
        return;
    }
    // Updates are held while QProgressBar takes the value, so that its own repaint of the whole
    // bar is left out; there are no child widgets that setUpdatesEnabled would have to reach.
    setAttribute(Qt::WA_UpdatesDisabled, true);
    setValue(value);
    setAttribute(Qt::WA_UpdatesDisabled, false);
    if (QProgressBar::value() == before)
        return;
    QRect changed = rect();
    if (const auto *ruby = qobject_cast<const RubyGraphiteStyle *>(style())) {
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        changed = ruby->barChange(option, before, QProgressBar::value(), this);
    }
    update(changed);
}
