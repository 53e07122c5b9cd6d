// SPDX-License-Identifier: MIT
// Which language Kvelta speaks for a user's list of languages: the first it speaks, Russian for
// C, English where it speaks none of them.

#include "Translation.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Checks the choice of language and the texts that follow from it. Each Case runs through one
// parameterised test, which asks for the choice alone, then installs it and looks up two captions
// through QCoreApplication. The installed translation is shared by the whole process, so the
// fixture puts the default back after each case. The two plain tests at the end cover what a
// switch leaves behind and the texts of Qt itself.
struct Case {
    const char *name;
    QStringList uiLanguages;
    const char *language;
    const char *core;     // the window's first caption
    const char *portBusy; // a port error
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name << " (" << c.uiLanguages.join(QLatin1Char(',')).toStdString() << " -> "
         << c.language << ")";
}

class TranslationTest : public ::testing::TestWithParam<Case> {
protected:
    // An empty list means Russian, the language of the source texts, so tests that run later in
    // this process and compare Russian captions are not disturbed.
    void TearDown() override { installTranslation({}); }
};

TEST_P(TranslationTest, TheFirstLanguageKveltaSpeaksWins) {
    const Case &c = GetParam();
    EXPECT_EQ(chosenLanguage(c.uiLanguages), QLatin1String(c.language));
    EXPECT_EQ(installTranslation(c.uiLanguages), QLatin1String(c.language));
    // The key is the Russian source text under the class name as context. Under "ru" it therefore
    // comes back unchanged; under "en" it must be found in the translation.
    EXPECT_EQ(QCoreApplication::translate("TForm1", "Ядро 1"), QString::fromUtf8(c.core));
    EXPECT_EQ(QCoreApplication::translate("TBComPort", "Порт занят другой программой"),
              QString::fromUtf8(c.portBusy));
}

const char kCoreRu[] = "Ядро 1";
const char kBusyRu[] = "Порт занят другой программой";
const char kBusyEn[] = "The port is in use by another program";

// A region is ignored ("en-GB" gives "en"), and an unknown language is skipped rather than ending
// the search: {"de-DE", "ru-RU"} gives "ru". English is the fallback once the list is exhausted,
// but an empty list gives Russian. The names become parts of test names, so they must be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Languages, TranslationTest,
    ::testing::Values(Case{"English", {"en-US", "en"}, "en", "Core 1", kBusyEn},
                      Case{"BritishEnglish", {"en-GB"}, "en", "Core 1", kBusyEn},
                      Case{"Russian", {"ru-RU", "ru"}, "ru", kCoreRu, kBusyRu},
                      Case{"C", {"C"}, "ru", kCoreRu, kBusyRu},
                      Case{"Posix", {"POSIX"}, "ru", kCoreRu, kBusyRu},
                      Case{"Nothing", {}, "ru", kCoreRu, kBusyRu},
                      Case{"GermanOnly", {"de-DE", "de"}, "en", "Core 1", kBusyEn},
                      Case{"ChineseOnly", {"zh-CN"}, "en", "Core 1", kBusyEn},
                      Case{"GermanThenRussian", {"de-DE", "ru-RU"}, "ru", kCoreRu, kBusyRu},
                      Case{"GermanThenEnglish", {"de-DE", "en-US"}, "en", "Core 1", kBusyEn},
                      Case{"RussianThenEnglish", {"ru-RU", "en-US"}, "ru", kCoreRu, kBusyRu}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Switching back drops the translation: nothing of it stays behind.
TEST(Translation, AnotherChoiceReplacesTheLastOne) {
    installTranslation({QStringLiteral("en-US")});
    EXPECT_EQ(installTranslation({QStringLiteral("C")}), QLatin1String("ru"));
    EXPECT_EQ(QCoreApplication::translate("TForm1", "Ядро 1"), QString::fromUtf8(kCoreRu));
}

// Qt's own texts follow: Russian under Russian, English once that choice is gone.
TEST(Translation, QtsOwnTextsSpeakTheSameLanguage) {
    installTranslation({QStringLiteral("ru-RU")});
    const QString undo = QCoreApplication::translate("QLineEdit", "&Undo");
    // translate() returns the source text when it finds nothing, so any difference proves that a
    // Qt catalogue is loaded.
    EXPECT_NE(undo, QStringLiteral("&Undo")) << "Qt's translation was not loaded";
    // German falls back to English here, so Qt's texts have to follow the language chosen and not
    // the one asked for.
    installTranslation({QStringLiteral("de-DE")});
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Undo"), QStringLiteral("&Undo"));
}

} // namespace
