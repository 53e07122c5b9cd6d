#include "ErrorGuard.h"
#include "Main.h"
#include "ProcessorSampler.h"
#include "SettingsLocation.h"
#include "Style.h"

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

int endSignalPipe[2] = {-1, -1};

extern "C" void onEndSignal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Nothing but write() is safe here; the event loop does the rest. A full pipe already
    // holds a request to end, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = write(endSignalPipe[1], &byte, 1);
    errno = saved;
}

// Before QApplication: a signal that comes while the window is being built is kept in the pipe
// and handled once the event loop runs.
bool catchEndSignals() {
    if (pipe2(endSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    // A second signal of the same kind takes the default action: a user whose Ctrl+C did not
    // end the program can still end it with the next one.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int number : kEndSignals)
        sigaction(number, &action, nullptr);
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
        "Its window is made for X11: a fixed size, a place of your choosing, withdrawn while\n"
        "hidden. Where the desktop offers both X11 and Wayland (DISPLAY and WAYLAND_DISPLAY\n"
        "set), it runs through XWayland; with no X display it runs on Wayland. A platform\n"
        "named in QT_QPA_PLATFORM is kept: QT_QPA_PLATFORM=wayland runs it on Wayland.\n"
        "Without a display, run it on Qt's offscreen platform (QT_QPA_PLATFORM=offscreen): it\n"
        "still samples and drives the indicator.\n"
        "\n"
        "  --help     show this text\n"
        "  --version  show the version\n",
        program, KVELTA_VERSION, qUtf8Printable(settingsFilePath(FolderCreation::None)));
}

// Kvelta's window model is X11's: a fixed size, a place the user chooses, withdrawn while
// hidden. Wayland keeps none of these from the program (xdg-shell does not even say that a window
// was minimized), yet Qt takes its Wayland plugin whenever a Wayland display is there. So where
// the session also has an X display, XWayland carries the window, with Wayland to fall back on
// should the X display not answer; a platform the user named stays as it is.
void preferX11Window() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    qputenv("QT_QPA_PLATFORM",
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "xcb" : "xcb;wayland");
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
    preferX11Window();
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
