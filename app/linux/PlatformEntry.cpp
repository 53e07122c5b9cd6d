// SPDX-License-Identifier: MIT
// Linux: requests to end are signals; the window runs on X11 where the session offers it.

#include "PlatformEntry.h"

#include "PortDevice.h"
#include "SettingsLocation.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace entry {

namespace {

// The signals that end a session: logout (SIGHUP), Ctrl+C (SIGINT), `kill` and service stop
// (SIGTERM), and those whose default action also ends a program that does not expect them: Ctrl+
// backslash (SIGQUIT) and the two user signals. Each must end the program the way closing the
// window does, so the port's modem lines drop and its lock file goes; dying on the default action
// would leave both behind.
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};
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
    releaseAllForExit();
    _exit(128 + endingOnSignal);
}

// A folder that only this user may enter and write: his own, a folder itself (not a link to one,
// which could lead anywhere), and closed to everyone else.
bool isPrivateFolder(const QString &path) {
    struct stat info {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0 &&
           S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Compositors that have no minimize at all, whose XWayland windows a tray click cannot bring
// back from where the user put them (sway's scratchpad turns an X program's request down), while
// a Wayland window shown anew comes up on the workspace in view. Each says so in the environment
// of the programs it starts.
bool compositorWithoutMinimize() {
    if (!qEnvironmentVariableIsEmpty("SWAYSOCK") ||
        !qEnvironmentVariableIsEmpty("HYPRLAND_INSTANCE_SIGNATURE"))
        return true;
    const QString desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    for (const QString &desktop : desktops.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        for (const char *name : {"sway", "Hyprland", "river"})
            if (desktop.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

// Qt's X11 plugin takes these out of the command line itself; the three that name the first
// window's place, title and icon are its X11 spellings of -qwindowgeometry, -qwindowtitle and
// -qwindowicon.
constexpr ToolkitOption kX11Options[] = {
    {"-display", true, false}, {"-name", true, false},    {"-visual", true, false},
    {"-nograb", false, false}, {"-dograb", false, false}, {"-geometry", true, false},
    {"-title", true, false},   {"-icon", true, false},
};

} // namespace

std::span<const ToolkitOption> toolkitOptions() {
    return kX11Options;
}

const char *helpText() {
    return QT_TRANSLATE_NOOP(
        "Kvelta",
        "Использование: %1 [--hidden] [параметры Qt]\n"
        "       %1 --help | --version\n"
        "\n"
        "Kvelta %2: маленький монитор загрузки. Дважды в секунду он показывает в одном\n"
        "небольшом окне загрузку второго и третьего процессоров (на машине с двумя\n"
        "процессорами — второго и среднюю обоих) и долю занятой памяти и передаёт их\n"
        "трёхстрочному индикатору через последовательный порт (9600 бод, 8N1, только\n"
        "передача). При сворачивании окно прячется в область уведомлений; закрытие окна\n"
        "или сигналы SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1 и SIGUSR2 завершают\n"
        "программу и освобождают порт. Повторный запуск той же копии возвращает окно уже\n"
        "работающей.\n"
        "\n"
        "Порт и то, что показывает третья строка индикатора, выбираются на панели\n"
        "настроек окна и хранятся в save.ini, в разделе [settings]: port — порт (COM1\n"
        "значит /dev/ttyS0; ttyUSB0; путь вроде /dev/serial/by-id/...), showmem=1 —\n"
        "третья строка показывает значение третьего процессора, showmem=0 — загрузку\n"
        "памяти. Файл лежит рядом с программой, если её папка уже содержит его или\n"
        "доступна для записи, иначе в $XDG_CONFIG_HOME/kvelta/ (~/.config/kvelta/, если\n"
        "переменная не задана). Для этого пользователя и этой копии это:\n"
        "  %3\n"
        "\n"
        "Флажок «Запускать при входе» на панели настроек запускает эту копию вместе с\n"
        "сеансом, в области уведомлений: это запись автозапуска\n"
        "$XDG_CONFIG_HOME/autostart/io.github.kvelta.Kvelta.desktop, которую видят и\n"
        "переключают и настройки автозапуска GNOME, KDE и Xfce.\n"
        "\n"
        "Окно сделано для X11: постоянный размер, место, которое выбирает пользователь,\n"
        "полное скрытие. Где рабочий стол предлагает и X11, и Wayland (заданы DISPLAY и\n"
        "WAYLAND_DISPLAY), программа работает через XWayland, а у композитора без\n"
        "сворачивания (sway, Hyprland, river) — на Wayland; без дисплея X11 — на Wayland.\n"
        "Платформа, заданная в QT_QPA_PLATFORM, сохраняется: с QT_QPA_PLATFORM=wayland\n"
        "программа работает на Wayland. Без дисплея запускайте её как службу\n"
        "пользователя (systemctl --user enable --now kvelta.service) или на платформе\n"
        "offscreen (QT_QPA_PLATFORM=offscreen): она по-прежнему измеряет загрузку и\n"
        "управляет индикатором, а сообщения об ошибках пишет в стандартный поток ошибок.\n"
        "\n"
        "  --hidden   запуститься в области уведомлений, не показывая окна (так её\n"
        "             запускает вход в систему); где области уведомлений нет, окно\n"
        "             открывается свёрнутым\n"
        "  --help     показать этот текст\n"
        "  --version  показать версию\n"
        "\n"
        "Параметры Qt (-platform, -style, -display, -qwindowgeometry и другие) программа\n"
        "принимает. Неизвестный параметр — ошибка: программа не запускается и\n"
        "завершается с кодом 2.\n");
}

const char *noDisplayText() {
    // No X display answers and no Wayland compositor: a machine without a desktop, or a start
    // from a session that has none (ssh, a cron job). The program runs there all the same.
    return QT_TRANSLATE_NOOP(
        "Kvelta", "Kvelta: нет дисплея — не отвечают ни X11, ни Wayland. Без дисплея запускайте "
                  "Kvelta как службу пользователя (systemctl --user enable --now kvelta.service) "
                  "или с QT_QPA_PLATFORM=offscreen");
}

bool tellUser(Channel channel, const QString &text) {
    std::FILE *stream = channel == Channel::Output ? stdout : stderr;
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
    return true;
}

// Standard error is the report: a terminal, or the journal under the user unit.
void openReports() {}

QString runtimeDirectory() {
    // The session's own folder, as logind makes it; then the fallback Qt offers (a folder of the
    // user's in /tmp) when the session has none or one that others may enter.
    for (const QString &folder :
         {qEnvironmentVariable("XDG_RUNTIME_DIR"),
          QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)})
        if (isPrivateFolder(folder))
            return folder;
    // Someone else's folder of that name in /tmp: a folder of Kvelta's own in the user's cache,
    // unless that cache is another user's (root with his HOME): then the copies do not meet.
    const QString own = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                        QStringLiteral("/kvelta-runtime");
    if (!foreignOwner(QFile::encodeName(own)).isEmpty())
        return {};
    ::mkdir(QFile::encodeName(QFileInfo(own).path()).constData(), 0700);
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    return isPrivateFolder(own) ? own : QString();
}

bool catchEndRequests() {
    // A report line written to a pipe whose reader has gone (`kvelta 2>&1 | head -n1`) is lost;
    // it must not end the program and leave the indicator dark.
    signal(SIGPIPE, SIG_IGN);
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

void endOnRequest(QObject *owner, std::function<void()> end) {
    auto *notifier = new QSocketNotifier(endSignalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [end = std::move(end)] {
        unsigned char bytes[16];
        while (read(endSignalPipe[0], bytes, sizeof bytes) > 0) {
        }
        end();
    });
}

// Kvelta's window model is X11's: a fixed size, a place the user chooses, withdrawn while
// hidden. Wayland keeps none of these from the program (xdg-shell does not even say that a window
// was minimized), yet Qt takes its Wayland plugin whenever a Wayland display is there. So where
// the session also has an X display, XWayland carries the window, with Wayland to fall back on
// should the X display not answer; a platform the user named stays as it is. A compositor that
// minimizes nothing keeps nothing of that model from a Wayland window either, and brings one up
// on request: there Wayland comes first.
void chooseWindowSystem() {
    // Shared-memory flushes to the X server cost a completion event, and so a wake-up, per
    // repaint of the bars; plain flushes of a window this small cost nothing noticeable.
    qputenv("QT_XCB_NO_MITSHM", "1");
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    else
        qputenv("QT_QPA_PLATFORM", compositorWithoutMinimize() ? "wayland;xcb" : "xcb;wayland");
}

} // namespace entry
