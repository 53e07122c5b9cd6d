// SPDX-License-Identifier: MIT
#include "LoadBar.h"

#include "RubyGraphiteStyle.h"

#include <QStyleOptionProgressBar>

void LoadBar::showValue(int value) {
    // Updates are held while QProgressBar takes the value, so that its own repaint of the whole
    // bar is left out, and then are as they were; there are no child widgets that
    // setUpdatesEnabled would have to reach. update() below does nothing while they are held.
    const bool held = testAttribute(Qt::WA_UpdatesDisabled);
    setAttribute(Qt::WA_UpdatesDisabled, true);
    setValue(value);
    setAttribute(Qt::WA_UpdatesDisabled, held);
    const int shown = QProgressBar::value();
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    // As QProgressBar decides: the ends are always shown, and elsewhere a fill that has moved by
    // less than a chunk's width since it was painted waits for more.
    const qint64 steps = qint64(maximum()) - minimum();
    const int groove =
        style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this).width();
    const int chunk = style()->pixelMetric(QStyle::PM_ProgressBarChunkWidth, &option, this);
    const bool moved =
        shown != m_painted && (shown == minimum() || shown == maximum() ||
                               qAbs(qint64(shown) - m_painted) * groove > qint64(chunk) * steps);
    if (!moved)
        return;
    if (const auto *ruby = qobject_cast<const RubyGraphiteStyle *>(style()))
        update(ruby->barChange(option, m_painted, shown, this));
    else
        update();
}

void LoadBar::paintEvent(QPaintEvent *event) {
    m_painted = QProgressBar::value();
    QProgressBar::paintEvent(event);
}
