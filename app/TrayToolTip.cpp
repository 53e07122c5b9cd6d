// SPDX-License-Identifier: MIT
#include "TrayToolTip.h"

TrayToolTip::TrayToolTip(const QString &title, const QStringList &captions)
    : m_title(title), m_captions(captions), m_text(title) {}

bool TrayToolTip::show(const QList<int> &figures, int64_t nowMs) {
    if (figures == m_figures)
        return false;
    // m_figures stays as it was, so the change is not lost: after a show at 1000, new figures are
    // refused at 2500 and pass at 4000.
    if (m_shownOnce && nowMs - m_shownAt < kMinIntervalMs)
        return false;
    m_figures = figures;
    m_shownAt = nowMs;
    m_shownOnce = true;
    QString text = m_title;
    // Stops at the shorter list.
    for (qsizetype i = 0; i < m_captions.size() && i < m_figures.size(); ++i)
        text += QStringLiteral("\n%1: %2 %").arg(m_captions[i]).arg(m_figures[i]);
    m_text = text;
    return true;
}
