#include "ErrorGuard.h"
#include "Main.h"
#include "ProcessorSampler.h"
#include "SettingsLocation.h"
#include "Style.h"
#include "TtyDevice.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

#ifndef KVELTA_VERSION
#define KVELTA_VERSION "unknown"
#endif
#ifndef KVELTA_APP_ID
#define KVELTA_APP_ID "kvelta"
#endif

namespace {

// The signals that end a session: logout (SIGHUP), Ctrl+C (SIGINT), `kill` and service stop
// (SIGTERM). Each must end the program the way closing the window does, so the port's modem
// lines drop and its lock file goes; dying on the default action would leave both behind.
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
// How long the window may take to close after such a signal before the port is given back and
// the program ends without it: a write to a stalled device alone may hold it for 3.5 s.
constexpr unsigned kCloseGraceSeconds = 6;

int endSignalPipe[2] = {-1, -1};
volatile sig_atomic_t endingOnSignal = 0;

extern "C" void onEndSignal(int number) {
    // A repeat (a second Ctrl+C, systemd's SIGTERM after a logout's SIGHUP) changes nothing:
    // the close is under way, and the grace timer ends it should it hang.
    if (endingOnSignal)
        return;
    endingOnSignal = number;
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Nothing but system calls is safe here; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = write(endSignalPipe[1], &byte, 1);
    alarm(kCloseGraceSeconds);
    errno = saved;
}

extern "C" void onCloseOverdue(int) {
    tty::releaseAllForExit();
    _exit(128 + endingOnSignal);
}

// Before QApplication: a signal that comes while the window is being built is kept in the pipe
// and handled once the event loop runs.
bool catchEndSignals() {
    if (pipe2(endSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // Each handler runs with the others held off, so a burst of signals is seen one at a time.
    for (const int number : kEndSignals)
        sigaddset(&action.sa_mask, number);
    action.sa_flags = SA_RESTART;
    action.sa_handler = onEndSignal;
    for (const int number : kEndSignals)
        sigaction(number, &action, nullptr);
    action.sa_handler = onCloseOverdue;
    sigaction(SIGALRM, &action, nullptr);
    return true;
}

void endOnSignal(QObject *owner) {
    auto *notifier = new QSocketNotifier(endSignalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        unsigned char bytes[16];
        while (read(endSignalPipe[0], bytes, sizeof bytes) > 0) {
        }
        // The window's own close path; with no window yet there is only the loop to leave.
        if (Form1)
            Form1->close();
        QCoreApplication::quit();
    });
}

void printHelp(const char *program) {
    std::printf(
        "Usage: %s [--help | --version]\n"
        "\n"
        "Kvelta %s: a small desktop monitor. Twice a second it shows the load of the first two\n"
        "processors and the share of memory in use in one small window, and drives a\n"
        "three-line indicator device over a serial port (9600 baud, 8N1, send only).\n"
        "Minimizing hides the window to the notification area; closing it, SIGTERM, SIGINT\n"
        "or SIGHUP end the program and release the port.\n"
        "\n"
        "The port and what line 3 of the indicator shows are chosen in the window's settings\n"
        "panel and kept in save.ini: beside the program when its folder holds one or can be\n"
        "written, else in $XDG_CONFIG_HOME/kvelta/ (~/.config/kvelta/ when that is unset).\n"
        "For this user and this copy that is:\n"
        "  %s\n"
        "\n"
        "Without a display, run it on Qt's offscreen platform (QT_QPA_PLATFORM=offscreen):\n"
        "it still samples and drives the indicator.\n"
        "\n"
        "  --help     show this text\n"
        "  --version  show the version\n",
        program, KVELTA_VERSION, qUtf8Printable(settingsFilePath(FolderCreation::None)));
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

    const bool signalsCaught = catchEndSignals();

    // The sampler starts before anything else; without it the program has nothing to show.
    std::optional<std::string> startupError;
    try {
        ProcessorSamplerStartup();
    } catch (const std::exception &error) {
        startupError = error.what();
    }

    // Shared-memory flushes to the X server cost a completion event, and so a wake-up, per
    // repaint of the bars; plain flushes of a window this small cost nothing noticeable.
    qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    // Wayland compositors and docks find the menu entry, and with it the icon, by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(KVELTA_APP_ID));
    if (signalsCaught)
        endOnSignal(&app);
    if (startupError) {
        QMessageBox box(QMessageBox::Critical, applicationTitle(),
                        errorBoxText(QString::fromStdString(*startupError)), QMessageBox::Ok);
        box.exec();
        return 1;
    }
    // Error boxes come and go while the window may be hidden in the tray: only closing the
    // window ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(applicationIcon());
    ShowMainForm = true;
    installApplicationFont();
    selectStyleOrReport(QStringLiteral("Ruby Graphite"));

    Form1 = new TForm1;
    if (ShowMainForm)
        Form1->show();
    const int code = app.exec();

    ProcessorSamplerShutdown();
    // Destroying the window removes the tray icon and closes the port.
    delete Form1;
    return code;
}
