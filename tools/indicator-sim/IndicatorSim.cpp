// SPDX-License-Identifier: MIT
// indicator-sim: plays the three-line indicator device that Kvelta drives over a serial port.

#include "Exception.h"
#include "IndicatorView.h"
#include "Simulator.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr std::string_view kUsage = R"(Usage: indicator-sim [options]

Plays the three-line indicator device that Kvelta drives over a serial port, so
Kvelta can be tried and tested without the device.

Without --port it opens a pseudo-terminal and prints its path (such as
/dev/pts/5). In Kvelta, open the settings panel, enter that path as the port,
press "Открыть" and close the panel: the readings then show up here.

The device can be unplugged and plugged in again, as a USB adapter can: by the
key u when the simulator runs on a terminal, or by SIGUSR1. Unplugged, its
pseudo-terminal hangs up (Kvelta's writes fail with EIO) and goes away;
plugged in again, it is a new pseudo-terminal, usually under another path.
--link gives it a name that stays.

The bytes are decoded as Kvelta sends them: "/", the line digit 1-3, then the
value in decimal digits (0 to 100, no leading zeros). Nothing ends a message but
the next "/", so a message is also taken as complete when the line stays quiet
for --idle-ms. Every byte that fits no message counts as malformed: a byte
outside a message, a line digit other than 1-3, a message without a value, a
value that is not plain digits or is above 100. A message cut off by an unplug
is lost. The simulator never writes to the port.

Options:
  --link PATH      keep PATH a symbolic link to the current pseudo-terminal,
                   as udev keeps /dev/serial/by-id names: made at start,
                   removed while unplugged and at the end, replaced in one
                   step on each replug. PATH must not exist or be a symbolic
                   link (an existing one is taken over); anything else there
                   is left alone and the simulator ends. Not with --port.
  --port PATH      read this serial port (a terminal device) instead of
                   opening a pseudo-terminal; it is set to raw 9600 8N1.
                   Unplugging then only lets go of the port, and plugging in
                   opens it again: Kvelta's side of a real line stays there
  --lines          terse output for tests, one line each, flushed at once:
                     port PATH     the port to open: first, and again after
                                   each replug
                     L V           a message, line L, value V (e.g. "3 57")
                     malformed N   a run of N bytes that form no message
                     paused        reading stopped (SIGUSR2)
                     resumed       reading resumed (SIGUSR2)
                     unplugged     the device was unplugged (SIGUSR1 or u)
                     closed        the port's other side went away (--port
                                   only); SIGUSR1 or u opens it again
  --exit-after N   end after N messages (malformed runs do not count)
  --idle-ms MS     quiet time that completes a message, default 50;
                   0 waits for the next "/" only
  -h, --help       show this text

Keys (when standard input and output are both a terminal):
  u        unplug the device; pressed again, plug it in again
  Ctrl+C   end cleanly

Signals:
  SIGINT (Ctrl+C), SIGTERM, SIGHUP
           end cleanly (exit status 0); the --link link is removed
  SIGUSR1  unplug the device, as u does; the next SIGUSR1 plugs it in again.
           The counts stay on show throughout
  SIGUSR2  stop reading, as a device that no longer takes bytes (they queue
           in the system until its buffers fill, then Kvelta's writes wait);
           a second SIGUSR2 reads again; no effect while unplugged, and a
           device plugged in again reads

Without --lines, a terminal shows the three lines redrawn in place; any other
output gets one plain line per change.

Exit status: 0 when ended by a signal or --exit-after, 1 on an error of the
port or of the link, 2 on a bad command line.
)";

struct UsageError {
    std::string text;
};

std::uint64_t parseNumber(std::string_view option, std::string_view text, std::uint64_t min,
                          std::uint64_t max) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < min ||
        value > max)
        throw UsageError{std::string(option) + " needs a whole number from " + std::to_string(min) +
                         " to " + std::to_string(max) + ", not \"" + std::string(text) + "\""};
    return value;
}

SimulatorOptions parseOptions(int argc, char **argv) {
    SimulatorOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc)
                throw UsageError{std::string(arg) + " needs a value"};
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
            std::exit(0);
        } else if (arg == "--port") {
            options.device = std::string(value());
        } else if (arg == "--link") {
            options.link = std::string(value());
            if (options.link->empty())
                throw UsageError{"--link needs a path"};
        } else if (arg == "--lines") {
            options.lines = true;
        } else if (arg == "--exit-after") {
            options.exitAfter = parseNumber(arg, value(), 1, UINT64_MAX);
        } else if (arg == "--idle-ms") {
            options.idleMs = static_cast<int>(parseNumber(arg, value(), 0, 60000));
        } else {
            throw UsageError{"unknown argument \"" + std::string(arg) + "\""};
        }
    }
    // A real port has its own name already, and a link over it could only shadow it.
    if (options.link && options.device)
        throw UsageError{"--link works with the simulator's own pseudo-terminal, not with --port"};
    return options;
}

// Signals reach the poll loop through this pipe, so no work happens in a handler.
int g_signalPipe[2] = {-1, -1};

extern "C" void onSignal(int signal) {
    int savedErrno = errno;
    auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] auto written = ::write(g_signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void installSignals() {
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Exception(std::string("cannot create a pipe: ") + std::strerror(errno));
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
        sigaction(signal, &action, nullptr);
    // A reader of --lines that goes away must end us through a failed write, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
}

// Single key presses from the terminal the simulator runs on: no Enter needed, and no echo
// that would scribble over the live view. Ctrl+C still ends through SIGINT. Only a person
// watching the terminal presses keys, so with output to a pipe or a file (tests, scripts) the
// terminal is not touched: several simulators sharing one could otherwise restore each
// other's settings out of order and leave it without echo.
class Keyboard {
public:
    Keyboard() {
        if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
            return;
        // In the background of a shell, changing the terminal would stop us (SIGTTOU) and the
        // keys belong to the foreground job anyway. A terminal that is not our controlling
        // one has no such owner.
        pid_t foreground = tcgetpgrp(STDIN_FILENO);
        if (foreground >= 0 && foreground != getpgrp())
            return;
        if (tcgetattr(STDIN_FILENO, &m_saved) != 0)
            return;
        termios keys = m_saved;
        keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0)
            m_fd = STDIN_FILENO;
    }
    Keyboard(const Keyboard &) = delete;
    Keyboard &operator=(const Keyboard &) = delete;
    ~Keyboard() {
        if (m_fd >= 0)
            tcsetattr(m_fd, TCSANOW, &m_saved);
    }

    // The descriptor to poll for keys; -1 without a keyboard.
    int fd() const { return m_fd; }

private:
    termios m_saved{};
    int m_fd = -1;
};

} // namespace

int main(int argc, char **argv) {
    SimulatorOptions options;
    try {
        options = parseOptions(argc, argv);
    } catch (const UsageError &error) {
        std::fprintf(stderr, "indicator-sim: %s\nTry 'indicator-sim --help'.\n",
                     error.text.c_str());
        return 2;
    }
    try {
        installSignals();
        Keyboard keyboard;
        IndicatorView::Mode mode = options.lines                ? IndicatorView::Mode::Lines
                                   : isatty(STDOUT_FILENO) != 0 ? IndicatorView::Mode::Live
                                                                : IndicatorView::Mode::Plain;
        IndicatorView view(mode, stdout, options.link.value_or(""), keyboard.fd() >= 0);
        Simulator simulator(options, view, g_signalPipe[0], keyboard.fd());
        return simulator.run();
    } catch (const Exception &error) {
        std::fprintf(stderr, "indicator-sim: %s\n", error.what());
        return 1;
    }
}
