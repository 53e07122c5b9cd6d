// SPDX-License-Identifier: MIT
#include "ErrorGuard.h"
#include "Main.h"
#include "PlatformEntry.h"
#include "ProcessorSampler.h"
#include "SettingsLocation.h"
#include "SingleInstance.h"
#include "Style.h"
#include "Translation.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLocale>
#include <QMessageBox>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#ifndef KVELTA_VERSION
#define KVELTA_VERSION "unknown"
#endif
#ifndef KVELTA_APP_ID
#define KVELTA_APP_ID "kvelta"
#endif

namespace {

// Qt's own remarks on what a platform lacks, which change nothing for this program: the tray's
// X11 hook on a platform that has none, and size hints on one without a window manager. A
// program that runs quietly says nothing; everything else Qt reports goes through.
QtMessageHandler qtHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    static const QStringList kNoise = {
        QStringLiteral("systemTrayWindowChanged"),
        QStringLiteral("This plugin does not support propagateSizeHints()"),
        // The copies' meeting folder is looked for among several; Qt remarks on each it rejects.
        QStringLiteral("XDG_RUNTIME_DIR not set"),
        QStringLiteral("QStandardPaths: wrong permissions on runtime directory"),
        QStringLiteral("QStandardPaths: runtime directory"),
    };
    if (type == QtWarningMsg || type == QtDebugMsg || type == QtInfoMsg)
        for (const QString &noise : kNoise)
            if (message.contains(noise))
                return;
    qtHandler(type, context, message);
}

// A copy runs already that this start may not ask for its window. A start with a screen says so
// in a box and fails, so that whatever started it (a menu, a script) knows; a start without one
// (the user unit) leaves the indicator to the copy that has it and ends as a service that has
// nothing to do.
int leaveToTheRunningCopy(const SingleInstance &single) {
    if (boxesShown()) {
        showBoxAndWait(QCoreApplication::translate(
                           "Kvelta", "Kvelta уже управляет индикатором без окна, как служба kvelta "
                                     "(PID %1). Чтобы открыть окно, остановите службу: "
                                     "systemctl --user stop kvelta")
                           .arg(single.runningPid()),
                       QMessageBox::Ok);
        return 1;
    }
    logLine(single.runningKind() == SingleInstance::Kind::Desktop
                ? QCoreApplication::translate("Kvelta", "Kvelta уже работает на рабочем столе "
                                                        "(PID %1) и управляет индикатором; этот "
                                                        "запуск завершается")
                      .arg(single.runningPid())
                : QCoreApplication::translate("Kvelta", "Kvelta уже работает без окна (PID %1) и "
                                                        "управляет индикатором; этот запуск "
                                                        "завершается")
                      .arg(single.runningPid()));
    return 0;
}

// The help speaks the language the window would.
void printHelp(const char *program) {
    const char *text =
        chosenLanguage(QLocale::system().uiLanguages()) == QLatin1String("ru")
            ? "Использование: %s [--help | --version]\n"
              "\n"
              "Kvelta %s: маленький монитор загрузки. Дважды в секунду он показывает в одном\n"
              "небольшом окне загрузку второго и третьего процессоров (на машине с двумя\n"
              "процессорами — второго и среднюю обоих) и долю занятой памяти и передаёт их\n"
              "трёхстрочному индикатору через последовательный порт (9600 бод, 8N1, только\n"
              "передача). При сворачивании окно прячется в область уведомлений; закрытие окна\n"
              "или сигналы SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1 и SIGUSR2 завершают\n"
              "программу и освобождают порт. Повторный запуск той же копии возвращает окно уже\n"
              "работающей.\n"
              "\n"
              "Порт и то, что показывает третья строка индикатора, выбираются на панели\n"
              "настроек окна и хранятся в save.ini: рядом с программой, если её папка уже\n"
              "содержит этот файл или доступна для записи, иначе в $XDG_CONFIG_HOME/kvelta/\n"
              "(~/.config/kvelta/, если переменная не задана). Для этого пользователя и этой\n"
              "копии это:\n"
              "  %s\n"
              "\n"
              "Окно сделано для X11: постоянный размер, место, которое выбирает пользователь,\n"
              "полное скрытие. Где рабочий стол предлагает и X11, и Wayland (заданы DISPLAY и\n"
              "WAYLAND_DISPLAY), программа работает через XWayland, а у композитора без\n"
              "сворачивания (sway, Hyprland, river) - на Wayland; без дисплея X11 - на Wayland.\n"
              "Платформа, заданная в QT_QPA_PLATFORM, сохраняется: с QT_QPA_PLATFORM=wayland\n"
              "программа работает на Wayland. Без дисплея запускайте её на платформе offscreen\n"
              "(QT_QPA_PLATFORM=offscreen): она по-прежнему измеряет загрузку и управляет\n"
              "индикатором, а сообщения об ошибках пишет в стандартный поток ошибок.\n"
              "\n"
              "  --help     показать этот текст\n"
              "  --version  показать версию\n"
            : "Usage: %s [--help | --version]\n"
              "\n"
              "Kvelta %s: a small desktop monitor. Twice a second it shows the load of the second\n"
              "and third processors (on a machine with two, the second and the average of both)\n"
              "and the share of memory in use in one small window, and drives a three-line\n"
              "indicator device over a serial port (9600 baud, 8N1, send only).\n"
              "Minimizing hides the window to the notification area; closing it, or SIGTERM,\n"
              "SIGINT, SIGHUP, SIGQUIT, SIGUSR1 or SIGUSR2, end the program and release the\n"
              "port. Starting the same copy again brings back the window of the one that runs.\n"
              "\n"
              "The port and what line 3 of the indicator shows are chosen in the window's\n"
              "settings panel and kept in save.ini: beside the program when its folder holds one\n"
              "or can be written, else in $XDG_CONFIG_HOME/kvelta/ (~/.config/kvelta/ when that\n"
              "is unset). For this user and this copy that is:\n"
              "  %s\n"
              "\n"
              "Its window is made for X11: a fixed size, a place of your choosing, withdrawn "
              "while\n"
              "hidden. Where the desktop offers both X11 and Wayland (DISPLAY and WAYLAND_DISPLAY\n"
              "set), it runs through XWayland, or on Wayland under a compositor that has no\n"
              "minimize (sway, Hyprland, river); with no X display it runs on Wayland. A platform\n"
              "named in QT_QPA_PLATFORM is kept: QT_QPA_PLATFORM=wayland runs it on Wayland.\n"
              "Without a display, run it on Qt's offscreen platform (QT_QPA_PLATFORM=offscreen): "
              "it\n"
              "still samples and drives the indicator, and writes its error reports to standard\n"
              "error.\n"
              "\n"
              "  --help     show this text\n"
              "  --version  show the version\n";
    std::printf(text, program, KVELTA_VERSION,
                qUtf8Printable(settingsFilePath(FolderCreation::None)));
}

} // namespace

int main(int argc, char *argv[]) {
    // The two informational options answer without a display, so they come before QApplication.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kvelta %s\n", KVELTA_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        // The settings file's place follows the executable's folder, which needs the core
        // application object but no display.
        QCoreApplication core(argc, argv);
        const char *slash = std::strrchr(argv[0], '/');
        printHelp(slash ? slash + 1 : argv[0]);
        return 0;
    }

    entry::openReports();
    const bool endRequestsCaught = entry::catchEndRequests();

    // The sampler starts before anything else; without it the program has nothing to show.
    std::optional<std::string> startupError;
    try {
        ProcessorSamplerStartup();
    } catch (const std::exception &error) {
        startupError = error.what();
    }

    entry::chooseWindowSystem();
    qtHandler = qInstallMessageHandler(quietHandler);
    QApplication app(argc, argv);
    // Without a screen (the offscreen platform, under the service manager) nobody could answer
    // a box: standard error carries the reports.
    setBoxesShown(QGuiApplication::platformName() != QLatin1String("offscreen"));
    installTranslation(QLocale::system().uiLanguages());
    // Wayland compositors and docks find the menu entry, and with it the icon, by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(KVELTA_APP_ID));
    if (endRequestsCaught)
        entry::endOnRequest(&app, [] {
            // The window's own close path; with no window yet there is only the loop to leave.
            if (Form1)
                Form1->close();
            QCoreApplication::quit();
        });
    if (startupError) {
        showBoxAndWait(errorBoxText(QString::fromStdString(*startupError)), QMessageBox::Ok);
        return 1;
    }
    // Error boxes come and go while the window may be hidden in the tray: only closing the
    // window ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(applicationIcon());
    ShowMainForm = true;
    installApplicationFont();
    selectStyleOrReport(QStringLiteral("Ruby Graphite"));

    SingleInstance single(entry::runtimeDirectory(), settingsFilePath(FolderCreation::None),
                          boxesShown() ? SingleInstance::Kind::Desktop
                                       : SingleInstance::Kind::Screenless);
    switch (single.claim()) {
    case SingleInstance::Claim::HandedOver:
        return 0;
    case SingleInstance::Claim::OtherRuns:
        return leaveToTheRunningCopy(single);
    case SingleInstance::Claim::First:
    case SingleInstance::Claim::Alone:
        break;
    }

    Form1 = new TForm1;
    QObject::connect(&single, &SingleInstance::showRequested, Form1, &TForm1::bringBack);
    if (ShowMainForm)
        Form1->show();
    const int code = app.exec();

    ProcessorSamplerShutdown();
    // Destroying the window removes the tray icon and closes the port.
    delete Form1;
    return code;
}
