// SPDX-License-Identifier: MIT
#include "Translation.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>
#include <vector>

namespace {

const QString kOwnLanguage = QStringLiteral("ru");

// "en-US", "en_GB.UTF-8", "en" all name English; "C" and "POSIX" name no language.
QString languageOf(const QString &uiLanguage) {
    // QLocale falls back to the C locale for a name it does not know, so that too comes out empty
    // and counts as Russian in chosenLanguage().
    const QLocale locale(uiLanguage);
    return locale.language() == QLocale::C ? QString() : QLocale::languageToCode(locale.language());
}

} // namespace

// The translations are built into the executable.
QString ownTranslation(const QString &language) {
    return QStringLiteral(":/i18n/kvelta_%1.qm").arg(language);
}

QString chosenLanguage(const QStringList &uiLanguages) {
    for (const QString &uiLanguage : uiLanguages) {
        const QString language = languageOf(uiLanguage);
        // The first match ends the search: "de", "ru", "en" gives "ru" when no German file is
        // built in.
        if (language.isEmpty() || language == kOwnLanguage)
            return kOwnLanguage;
        if (QFile::exists(ownTranslation(language)))
            return language;
    }
    // With a non-empty list this is reached only when no entry matched; English is returned
    // without a look for its file.
    return uiLanguages.isEmpty() ? kOwnLanguage : QStringLiteral("en");
}

QString installTranslation(const QStringList &uiLanguages) {
    // Owns the translators, as installTranslator() does not, and keeps them alive between calls.
    static std::vector<std::unique_ptr<QTranslator>> installed;
    for (const auto &translator : installed)
        QCoreApplication::removeTranslator(translator.get());
    installed.clear();

    const QString language = chosenLanguage(uiLanguages);
    const auto install = [&](const QString &file, const QString &directory = {}) {
        auto translator = std::make_unique<QTranslator>();
        // A file that does not load is skipped; the language returned stays the same.
        if (translator->load(file, directory)) {
            QCoreApplication::installTranslator(translator.get());
            installed.push_back(std::move(translator));
        }
    };
    // Qt's own texts are English until its translation is loaded, Russian ones included.
    install(QStringLiteral("qtbase_") + language,
            QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // Qt searches the translator installed last first, so these texts win over Qt's.
    if (language != kOwnLanguage)
        install(ownTranslation(language));
    return language;
}
