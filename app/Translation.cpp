// SPDX-License-Identifier: MIT
#include "Translation.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QTranslator>

namespace {

// "en-US", "en_GB.UTF-8", "en" all name English; "C" and "POSIX" name no language.
QString languageOf(const QString &uiLanguage) {
    return QLocale(uiLanguage).language() == QLocale::C
               ? QString()
               : QLocale::languageToCode(QLocale(uiLanguage).language());
}

} // namespace

QString preferredLanguage(const QStringList &uiLanguages, const QStringList &known) {
    for (const QString &uiLanguage : uiLanguages)
        if (const QString language = languageOf(uiLanguage); known.contains(language))
            return language;
    return {};
}

QString installTranslation(const QStringList &uiLanguages) {
    static QTranslator *installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    for (const QString &uiLanguage : uiLanguages) {
        const QString language = languageOf(uiLanguage);
        if (language.isEmpty())
            continue;
        if (language == QLatin1String("ru"))
            return language;
        // The translations are built into the executable.
        const QString file = QStringLiteral(":/i18n/kvelta_%1.qm").arg(language);
        if (!QFile::exists(file))
            continue;
        auto *translator = new QTranslator;
        if (!translator->load(file)) {
            delete translator;
            continue;
        }
        QCoreApplication::installTranslator(translator);
        installed = translator;
        return language;
    }
    return QStringLiteral("ru");
}
