// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// One rule for every text Kvelta shows or writes (the window, its boxes, the log, --help): the
// user's languages are tried in their order, and the first that Kvelta speaks wins: Russian, the
// program's own language, or one it has a translation for (English). C and POSIX name no
// language and mean the program's own, Russian. A user who reads only languages Kvelta has no
// translation for reads English, as with command-line tools.
// Returns the language chosen: "ru", or the translation's ("en").
QString chosenLanguage(const QStringList &uiLanguages);

// The file of Kvelta's own texts in a language other than Russian.
QString ownTranslation(const QString &language);

// Installs that language's texts, ours and Qt's own (the port field's context menu, the boxes'
// buttons), dropping those of an earlier choice. Returns the language chosen.
QString installTranslation(const QStringList &uiLanguages);
