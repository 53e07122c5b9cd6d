// SPDX-License-Identifier: MIT
// The window as a user sees it under the language of the environment (LANG, as CTest sets it):
// every text in that language and whole, with the panel closed and open. The two screenshots
// are kept in the build folder (locale-<language>-window.png, locale-<language>-panel.png).
//
// Usage: locale_tests <expected language: en or ru> <folder for the screenshots>

#include "Main.h"
#include "ProcessorSampler.h"
#include "ScriptedSnapshots.h"
#include "Style.h"
#include "Translation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

namespace {

QString expectedLanguage;
QString screenshotFolder;

// The window's fixed texts by control, in each language.
const std::map<QString, std::map<QString, QString>> kTexts = {
    {QStringLiteral("ru"),
     {{"Label1", "Ядро 1"},
      {"Label2", "Ядро 2"},
      {"Label4", "Память"},
      {"Button1", "<< Настройки"},
      {"Button2", "Открыть"},
      {"Label3", "Использовать 3 строку для:"},
      {"RadioButton1", "Отображения 3 ядра"},
      {"RadioButton2", "Отображения зан. памяти"}}},
    {QStringLiteral("en"),
     {{"Label1", "Core 1"},
      {"Label2", "Core 2"},
      {"Label4", "Memory"},
      {"Button1", "<< Settings"},
      {"Button2", "Open"},
      {"Label3", "Use line 3 for:"},
      {"RadioButton1", "The third core"},
      {"RadioButton2", "The memory in use"}}},
};

QString textOf(const QWidget *widget) {
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    return {};
}

TEST(Locale, TheWindowSpeaksTheUsersLanguageAndEveryTextIsWhole) {
    ASSERT_EQ(installTranslation(QLocale::system().uiLanguages()), expectedLanguage)
        << "under " << QLocale::system().name().toStdString();
    QTemporaryDir settings;
    ASSERT_TRUE(settings.isValid());
    SetSettingsDirectoryForTests(settings.path());
    ScriptedSnapshots snapshots;
    ProcessorSamplerStartup(snapshots);
    snapshots.queueLoads({0.0, 0.62, 0.35});
    {
        TForm1 form;
        Form1 = &form;
        form.Timer1->stop();
        form.Timer1Timer(form.Timer1);
        form.Timer1Timer(form.Timer1);
        form.show();
        form.grab().save(screenshotFolder + "/locale-" + expectedLanguage + "-window.png");
        form.Button1Click(form.Button1);
        for (int tick = 0; tick < 185; ++tick)
            form.Timer2Timer(form.Timer2);
        form.grab().save(screenshotFolder + "/locale-" + expectedLanguage + "-panel.png");

        const auto &texts = kTexts.at(expectedLanguage);
        for (const auto &[name, text] : texts) {
            SCOPED_TRACE(name.toStdString());
            const auto *widget = form.findChild<QWidget *>(name);
            ASSERT_NE(widget, nullptr);
            EXPECT_EQ(textOf(widget), text);
            // Whole: the control is as large as its text asks, and lies inside what holds it.
            EXPECT_GE(widget->width(), widget->sizeHint().width());
            EXPECT_GE(widget->height(), widget->sizeHint().height());
            EXPECT_TRUE(widget->parentWidget()->rect().contains(widget->geometry()))
                << "reaches out of " << widget->parentWidget()->objectName().toStdString();
        }
        // The memory line's text is the language's too, and fits where it stands.
        const QString memory = form.Label5->text();
        EXPECT_TRUE(memory.contains(QStringLiteral("%"))) << memory.toStdString();
        EXPECT_EQ(memory.startsWith(QStringLiteral("загружена на ")), expectedLanguage == "ru")
            << memory.toStdString();
        EXPECT_GE(form.Label5->width(), form.Label5->sizeHint().width());
        EXPECT_LE(form.Label5->geometry().right(), form.Button1->geometry().left());

        // Qt's own texts too: the port field's context menu.
        const std::unique_ptr<QMenu> menu(form.ComboBox1->lineEdit()->createStandardContextMenu());
        ASSERT_FALSE(menu->actions().isEmpty());
        const QString undo = menu->actions().first()->text();
        const bool cyrillic = std::any_of(
            undo.begin(), undo.end(), [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
        EXPECT_EQ(cyrillic, expectedLanguage == "ru") << undo.toStdString();
        Form1 = nullptr;
    }
    ProcessorSamplerShutdown();
    SetSettingsDirectoryForTests(QString());
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: locale_tests en|ru SCREENSHOT_FOLDER\n");
        return 2;
    }
    expectedLanguage = QString::fromLocal8Bit(argv[1]);
    screenshotFolder = QString::fromLocal8Bit(argv[2]);
    installApplicationFont();
    selectStyle(QStringLiteral("Ruby Graphite"));
    return RUN_ALL_TESTS();
}
