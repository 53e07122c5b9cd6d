// indicator-sim: plays the three-line indicator device that Kvelta drives over a serial port.

#include "Exception.h"
#include "IndicatorDecoder.h"
#include "IndicatorPort.h"
#include "IndicatorView.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr std::string_view kUsage = R"(Usage: indicator-sim [options]

Plays the three-line indicator device that Kvelta drives over a serial port, so
Kvelta can be tried and tested without the device.

Without --port it opens a pseudo-terminal and prints its path (such as
/dev/pts/5). In Kvelta, open the settings panel, enter that path as the port,
press "Открыть" and close the panel: the readings then show up here.

The bytes are decoded as Kvelta sends them: "/", the line digit 1-3, then the
value in decimal digits (0 to 100, no leading zeros). Nothing ends a message but
the next "/", so a message is also taken as complete when the line stays quiet
for --idle-ms. Every byte that fits no message counts as malformed: a byte
outside a message, a line digit other than 1-3, a message without a value, a
value that is not plain digits or is above 100. The simulator never writes to
the port.

Options:
  --port PATH      read this serial port (a terminal device) instead of
                   opening a pseudo-terminal; it is set to raw 9600 8N1
  --lines          terse output for tests, one line each, flushed at once:
                     port PATH     always first: the port to open
                     L V           a message, line L, value V (e.g. "3 57")
                     malformed N   a run of N bytes that form no message
                     paused        reading stopped (SIGUSR2)
                     resumed       reading resumed (SIGUSR2)
                     closed        the port is closed (SIGUSR1, or its other
                                   side went away)
  --exit-after N   end after N messages (malformed runs do not count)
  --idle-ms MS     quiet time that completes a message, default 50;
                   0 waits for the next "/" only
  -h, --help       show this text

Signals:
  SIGINT (Ctrl+C), SIGTERM, SIGHUP
           end cleanly (exit status 0)
  SIGUSR1  close the port, as if the device were unplugged: a
           pseudo-terminal's path goes away; the counts stay on show
           until the program is ended
  SIGUSR2  stop reading, as a device that no longer takes bytes (they queue
           in the system until its buffers fill, then Kvelta's writes wait);
           a second SIGUSR2 reads again; no effect once the port is closed

Without --lines, a terminal shows the three lines redrawn in place; any other
output gets one plain line per change.

Exit status: 0 when ended by a signal or --exit-after, 1 on an error of the
port, 2 on a bad command line.
)";

struct Options {
    std::optional<std::string> port;
    bool lines = false;
    std::optional<std::uint64_t> exitAfter;
    int idleMs = 50;
};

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

Options parseOptions(int argc, char **argv) {
    Options options;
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
            options.port = std::string(value());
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

class Simulator {
public:
    Simulator(const Options &options, IndicatorPort port, IndicatorView &view)
        : m_options(options), m_port(std::move(port)), m_view(view) {}

    int run() {
        m_view.portOpened(m_port.path());
        while (!m_done && m_view.ok()) {
            pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {-1, POLLIN, 0}};
            if (m_port.isOpen() && !m_paused)
                fds[1].fd = m_port.readFd();
            int timeout = idleTimeout();
            int ready = ::poll(fds, 2, timeout);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                throw Exception(std::string("poll failed: ") + std::strerror(errno));
            }
            if (fds[0].revents & POLLIN)
                takeSignals();
            if (fds[1].fd >= 0 && fds[1].revents != 0)
                readPort();
            if (m_decoder.completesOnIdle() && idleTimeout() == 0)
                show(m_decoder.flushIdle());
        }
        m_view.finish();
        return 0;
    }

private:
    // Milliseconds until the quiet time completes the pending message; -1: nothing pending.
    int idleTimeout() const {
        if (m_options.idleMs == 0 || !m_decoder.completesOnIdle())
            return -1;
        auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - m_lastByte);
        auto left = m_options.idleMs - quiet.count();
        return left > 0 ? static_cast<int>(left) : 0;
    }

    void takeSignals() {
        unsigned char signals[64];
        ssize_t count;
        while ((count = ::read(g_signalPipe[0], signals, sizeof signals)) > 0) {
            for (ssize_t i = 0; i < count && !m_done; ++i) {
                switch (signals[i]) {
                case SIGUSR1:
                    if (m_port.isOpen()) {
                        m_port.close();
                        m_view.setStatus(IndicatorView::Status::Closed, "SIGUSR1");
                    }
                    break;
                case SIGUSR2:
                    if (m_port.isOpen()) {
                        m_paused = !m_paused;
                        m_view.setStatus(m_paused ? IndicatorView::Status::Paused
                                                  : IndicatorView::Status::Reading);
                    }
                    break;
                default:
                    m_done = true;
                    break;
                }
            }
        }
    }

    void readPort() {
        std::uint8_t buffer[4096];
        ssize_t count = ::read(m_port.readFd(), buffer, sizeof buffer);
        if (count > 0) {
            m_lastByte = std::chrono::steady_clock::now();
            show(m_decoder.feed(std::span(buffer, static_cast<std::size_t>(count))));
            return;
        }
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // End of file or an error such as EIO: the other side is gone for good (a serial
        // adapter unplugged; a pseudo-terminal cannot get here, its slave being held).
        std::string detail = count == 0 ? "end of file" : std::strerror(errno);
        show(m_decoder.flushIdle());
        m_port.close();
        m_view.setStatus(IndicatorView::Status::Closed, detail);
    }

    void show(const std::vector<IndicatorEvent> &events) {
        for (const IndicatorEvent &event : events) {
            if (m_done)
                return;
            m_view.show(event);
            if (m_options.exitAfter && m_view.messageCount() >= *m_options.exitAfter)
                m_done = true;
        }
    }

    const Options &m_options;
    IndicatorPort m_port;
    IndicatorView &m_view;
    IndicatorDecoder m_decoder;
    std::chrono::steady_clock::time_point m_lastByte;
    bool m_paused = false;
    bool m_done = false;
};

} // namespace

int main(int argc, char **argv) {
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const UsageError &error) {
        std::fprintf(stderr, "indicator-sim: %s\nTry 'indicator-sim --help'.\n",
                     error.text.c_str());
        return 2;
    }
    try {
        installSignals();
        IndicatorPort port = options.port ? IndicatorPort::openDevice(*options.port)
                                          : IndicatorPort::openPseudoTerminal();
        IndicatorView::Mode mode = options.lines                ? IndicatorView::Mode::Lines
                                   : isatty(STDOUT_FILENO) != 0 ? IndicatorView::Mode::Live
                                                                : IndicatorView::Mode::Plain;
        IndicatorView view(mode, stdout);
        Simulator simulator(options, std::move(port), view);
        return simulator.run();
    } catch (const Exception &error) {
        std::fprintf(stderr, "indicator-sim: %s\n", error.what());
        return 1;
    }
}
