// SPDX-License-Identifier: MIT
#include "CommandLine.h"
#include "ErrorGuard.h"
#include "Main.h"
#include "PlatformEntry.h"
#include "ProcessorSampler.h"
#include "SettingsLocation.h"
#include "SingleInstance.h"
#include "Style.h"
#include "Translation.h"
#include "TrayStart.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QStringList>
#include <QTranslator>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#ifndef KVELTA_VERSION
#define KVELTA_VERSION "unknown"
#endif
#ifndef KVELTA_APP_ID
#define KVELTA_APP_ID "kvelta"
#endif

namespace {

// The command line is answered before the application object exists, in the language the
// window would speak.
QString earlyText(const char *source) {
    const QString language = chosenLanguage(QLocale::system().uiLanguages());
    static QTranslator translation;
    static const bool loaded =
        language != QLatin1String("ru") && translation.load(ownTranslation(language));
    const QString text = loaded ? translation.translate("Kvelta", source) : QString();
    return text.isEmpty() ? QString::fromUtf8(source) : text;
}

QString programName(const char *argv0) {
    return QFileInfo(QFile::decodeName(argv0)).fileName();
}

// Qt's own remarks on what a platform lacks, which change nothing for this program: the tray's
// X11 hook on a platform that has none, and size hints on one without a window manager. A
// program that runs quietly says nothing; everything else Qt reports goes through.
QtMessageHandler qtHandler = nullptr;

// Qt's remarks while the application object picks its window system are held until it stands:
// without any display at all Qt lists each it tried and then aborts the program, telling the
// user to reinstall it. Such a start says in one line of the platform's how to run without a
// display, and fails. A platform named that does not exist is another matter, and Qt's own
// words stand.
struct HeldRemark {
    QtMsgType type;
    const char *category;
    QString message;
};
bool holdingRemarks = false;
std::vector<HeldRemark> heldRemarks;

void releaseRemarks() {
    holdingRemarks = false;
    for (const HeldRemark &remark : heldRemarks) {
        const QMessageLogContext context(nullptr, 0, nullptr, remark.category);
        qtHandler(remark.type, context, remark.message);
    }
    heldRemarks.clear();
}

bool noWindowSystemAnswered(QtMsgType type, const QString &message) {
    if (type != QtFatalMsg ||
        !message.contains(QLatin1String("no Qt platform plugin could be initialized")))
        return false;
    for (const HeldRemark &remark : heldRemarks)
        if (remark.message.contains(QLatin1String("Could not find the Qt platform plugin")))
            return false;
    return true;
}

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
    if (holdingRemarks) {
        const char *noDisplay = entry::noDisplayText();
        if (noDisplay && noWindowSystemAnswered(type, message)) {
            logLine(earlyText(noDisplay));
            // Nothing has been opened or written yet that an exit would leave behind.
            std::_Exit(1);
        }
        if (type != QtFatalMsg) {
            heldRemarks.push_back({type, context.category, message});
            return;
        }
        releaseRemarks();
    }
    qtHandler(type, context, message);
}

// A copy runs already that this start may not ask for its window. A start with a screen says so
// in a box and fails, so that whatever started it (a menu, a script) knows; a start without one
// (the user unit) leaves the indicator to the copy that has it and ends as a service that has
// nothing to do. So does a start in the notification area, which asks for no window: the copy
// that runs has the indicator, and the icon where it has one.
int leaveToTheRunningCopy(const SingleInstance &single, bool hidden) {
    if (boxesShown() && !hidden) {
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

QString mistakeText(const CommandLine &line, const char *argv0) {
    const char *text = nullptr;
    switch (line.mistake) {
    case CommandLine::Mistake::UnknownOption:
        text = QT_TRANSLATE_NOOP("Kvelta", "%1: неизвестный параметр «%2»; параметры: %1 --help");
        break;
    case CommandLine::Mistake::MissingValue:
        text = QT_TRANSLATE_NOOP("Kvelta", "%1: параметру «%2» нужно значение; параметры: %1 "
                                           "--help");
        break;
    case CommandLine::Mistake::UnexpectedArgument:
    case CommandLine::Mistake::None:
        text = QT_TRANSLATE_NOOP("Kvelta", "%1: лишний аргумент «%2»: программа не принимает "
                                           "имён и файлов; параметры: %1 --help");
        break;
    }
    return earlyText(text).arg(programName(argv0), QString::fromLocal8Bit(line.argument));
}

// Says it where the person who started the program reads it, or in a box where there is no such
// place (a Windows program started from its menu entry with an option).
int answer(entry::Channel channel, const QString &text, int code, int argc, char *argv[]) {
    if (!entry::tellUser(channel, text)) {
        QApplication app(argc, argv);
        QMessageBox box(channel == entry::Channel::Error ? QMessageBox::Critical
                                                         : QMessageBox::Information,
                        applicationTitle(), text.trimmed(), QMessageBox::Ok);
        box.exec();
    }
    return code;
}

} // namespace

int main(int argc, char *argv[]) {
    // The command line is answered before anything else, without a display: a mistake opens no
    // window and no port and touches no file.
    const CommandLine line =
        readCommandLine(std::span<const char *const>(argv + std::min(argc, 1), argv + argc),
                        entry::toolkitOptions());
    switch (line.action) {
    case CommandLine::Action::Mistake:
        return answer(entry::Channel::Error, mistakeText(line, argv[0]) + QLatin1Char('\n'), 2,
                      argc, argv);
    case CommandLine::Action::Version:
        return answer(entry::Channel::Output,
                      QStringLiteral("kvelta %1\n").arg(QLatin1String(KVELTA_VERSION)), 0, argc,
                      argv);
    case CommandLine::Action::Help: {
        // The settings file's place follows the executable's folder, which needs the core
        // application object but no display.
        std::optional<QCoreApplication> core(std::in_place, argc, argv);
        const QString text = earlyText(entry::helpText())
                                 .arg(programName(argv[0]), QLatin1String(KVELTA_VERSION),
                                      settingsFilePath(FolderCreation::None));
        core.reset();
        return answer(entry::Channel::Output, text, 0, argc, argv);
    }
    case CommandLine::Action::Run:
        break;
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
    holdingRemarks = true;
    QApplication app(argc, argv);
    releaseRemarks();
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
    // A start in the notification area leaves the window of a copy that runs where it is.
    switch (
        single.claim(line.hidden ? SingleInstance::Ask::Nothing : SingleInstance::Ask::Window)) {
    case SingleInstance::Claim::HandedOver:
        return 0;
    case SingleInstance::Claim::OtherRuns:
        return leaveToTheRunningCopy(single, line.hidden);
    case SingleInstance::Claim::First:
    case SingleInstance::Claim::Alone:
        break;
    }

    Form1 = new TForm1;
    QObject::connect(&single, &SingleInstance::showRequested, Form1, &TForm1::bringBack);
    if (line.hidden)
        startInNotificationArea(*Form1);
    else
        Form1->show();
    const int code = app.exec();

    ProcessorSamplerShutdown();
    // Destroying the window removes the tray icon and closes the port.
    delete Form1;
    return code;
}
