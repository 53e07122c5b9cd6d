// SPDX-License-Identifier: MIT
// Which language the window speaks for a user's list of languages: Russian, as it always has,
// unless a language Kvelta has a translation for (English) comes first.

#include "Translation.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

struct Case {
    const char *name;
    QStringList uiLanguages;
    const char *language;
    const char *core;     // the window's first caption
    const char *portBusy; // a port error
};

class TranslationTest : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override { installTranslation({}); }
};

TEST_P(TranslationTest, TheFirstLanguageKveltaHasWins) {
    const Case &c = GetParam();
    EXPECT_EQ(installTranslation(c.uiLanguages), QLatin1String(c.language));
    EXPECT_EQ(QCoreApplication::translate("TForm1", "Ядро 1"), QString::fromUtf8(c.core));
    EXPECT_EQ(QCoreApplication::translate("TBComPort", "Порт занят другой программой"),
              QString::fromUtf8(c.portBusy));
}

const char kCoreRu[] = "Ядро 1";
const char kBusyRu[] = "Порт занят другой программой";
const char kBusyEn[] = "The port is in use by another program";

INSTANTIATE_TEST_SUITE_P(
    Languages, TranslationTest,
    ::testing::Values(Case{"English", {"en-US", "en"}, "en", "Core 1", kBusyEn},
                      Case{"BritishEnglish", {"en-GB"}, "en", "Core 1", kBusyEn},
                      Case{"Russian", {"ru-RU", "ru"}, "ru", kCoreRu, kBusyRu},
                      Case{"C", {"C"}, "ru", kCoreRu, kBusyRu},
                      Case{"Nothing", {}, "ru", kCoreRu, kBusyRu},
                      Case{"GermanOnly", {"de-DE", "de"}, "ru", kCoreRu, kBusyRu},
                      Case{"GermanThenEnglish", {"de-DE", "en-US"}, "en", "Core 1", kBusyEn},
                      Case{"RussianThenEnglish", {"ru-RU", "en-US"}, "ru", kCoreRu, kBusyRu}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Switching back drops the translation: nothing of it stays behind.
TEST(Translation, AnotherChoiceReplacesTheLastOne) {
    installTranslation({QStringLiteral("en-US")});
    EXPECT_EQ(installTranslation({QStringLiteral("C")}), QLatin1String("ru"));
    EXPECT_EQ(QCoreApplication::translate("TForm1", "Ядро 1"), QString::fromUtf8(kCoreRu));
}

TEST(Translation, HelpLanguageIsTheFirstKnownOne) {
    const QStringList known{QStringLiteral("ru"), QStringLiteral("en")};
    EXPECT_EQ(preferredLanguage({QStringLiteral("ru-RU")}, known), QLatin1String("ru"));
    EXPECT_EQ(preferredLanguage({QStringLiteral("de-DE"), QStringLiteral("en-US")}, known),
              QLatin1String("en"));
    EXPECT_EQ(preferredLanguage({QStringLiteral("C")}, known), QString());
}

} // namespace
