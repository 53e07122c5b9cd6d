// SPDX-License-Identifier: MIT
#include "TrayToolTip.h"

TrayToolTip::TrayToolTip(const QString &title, const QStringList &captions)
    : m_title(title), m_captions(captions), m_text(title) {}

bool TrayToolTip::show(const QList<int> &figures) {
    if (figures == m_figures)
        return false;
    m_figures = figures;
    QString text = m_title;
    for (qsizetype i = 0; i < m_captions.size() && i < figures.size(); ++i)
        text += QStringLiteral("\n%1: %2 %").arg(m_captions[i]).arg(figures[i]);
    m_text = text;
    return true;
}
