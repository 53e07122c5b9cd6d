// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// The window's texts and the port's messages are Russian, as the program has always shown
// them, for Russian and for every language Kvelta has no translation for (C and POSIX
// included). A user who reads a language that it has a translation for (English) sees that
// one: the user's languages are tried in their order, and the first that Kvelta has wins.
// Returns the language in use, "ru" or the translation's.
QString installTranslation(const QStringList &uiLanguages);

// The first of the user's languages that is among `known` ("ru", "en"), or an empty text.
QString preferredLanguage(const QStringList &uiLanguages, const QStringList &known);
