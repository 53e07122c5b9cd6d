// SPDX-License-Identifier: MIT
// Qt's own texts (a box's standard buttons, the port field's context menu) in the user's language
// on Windows, loaded as kvelta.exe loads them. This program's folder is laid out as the portable
// one: Qt's core library beside the program, Qt's translations under translations/ by the
// packaging's own install rules. Qt takes such a folder as its prefix, as it does kvelta.exe's.

#include "Translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

// Failures print the texts, not their characters one by one.
inline void PrintTo(const QString &s, std::ostream *out) {
    *out << '"' << s.toStdString() << '"';
}

namespace {

// What installTranslation hands to Qt: the folder that the install rules fill.
TEST(QtTranslationsFolder, IsTheOneBesideTheProgram) {
    EXPECT_EQ(
        QDir::cleanPath(QLibraryInfo::path(QLibraryInfo::TranslationsPath)),
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/translations")));
}

struct Text {
    const char *name;
    const char *context;
    const char *source;
    const char *russian;
};

void PrintTo(const Text &t, std::ostream *out) {
    *out << t.name << " (" << t.context << ", \"" << t.source << "\")";
}

class QtsOwnTexts : public ::testing::TestWithParam<Text> {};

// Russian under Russian; English again once a user who reads no Russian follows.
TEST_P(QtsOwnTexts, FollowTheLanguage) {
    const Text &t = GetParam();
    ASSERT_EQ(installTranslation({QStringLiteral("ru-RU")}), QStringLiteral("ru"));
    EXPECT_EQ(QCoreApplication::translate(t.context, t.source), QString::fromUtf8(t.russian))
        << "Qt's Russian translation was not found in "
        << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
    ASSERT_EQ(installTranslation({QStringLiteral("de-DE")}), QStringLiteral("en"));
    EXPECT_EQ(QCoreApplication::translate(t.context, t.source), QString::fromUtf8(t.source));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QtsOwnTexts,
    ::testing::Values(Text{"ABoxsCloseButton", "QPlatformTheme", "Close", "Закрыть"},
                      Text{"TheFieldsContextMenu", "QLineEdit", "&Undo", "&Отменить действие"}),
    [](const ::testing::TestParamInfo<Text> &info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
