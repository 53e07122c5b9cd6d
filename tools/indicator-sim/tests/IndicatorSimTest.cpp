// Runs the real indicator-sim and plays Kvelta's side of the line against it.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bound for every wait; the program answers in milliseconds, this only stops a hang.
constexpr auto kPatience = 5s;

// Reads everything a descriptor has until it ends, or until the bound.
class LineReader {
public:
    explicit LineReader(int fd) : m_fd(fd) {}

    std::optional<std::string> line() {
        auto deadline = Clock::now() + kPatience;
        for (;;) {
            if (auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            if (m_ended || !fill(deadline))
                return std::nullopt;
        }
    }

    // Everything up to the end of the stream.
    std::optional<std::string> rest() {
        auto deadline = Clock::now() + kPatience;
        while (!m_ended)
            if (!fill(deadline))
                return std::nullopt;
        return std::exchange(m_buffer, {});
    }

private:
    bool fill(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd pfd{m_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[1024];
        ssize_t count = ::read(m_fd, chunk, sizeof chunk);
        if (count <= 0)
            m_ended = true;
        else
            m_buffer.append(chunk, static_cast<std::size_t>(count));
        return true;
    }

    int m_fd;
    std::string m_buffer;
    bool m_ended = false;
};

class Sim {
public:
    explicit Sim(std::vector<std::string> args) {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        args.insert(args.begin(), INDICATOR_SIM_PATH);
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int failed = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
        m_outReader.emplace(m_out);
        m_errReader.emplace(m_err);
        if (failed != 0)
            throw std::runtime_error("cannot start " INDICATOR_SIM_PATH);
    }

    ~Sim() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
        ::close(m_err);
    }

    LineReader &out() { return *m_outReader; }
    LineReader &err() { return *m_errReader; }
    void signal(int number) { ::kill(m_pid, number); }

    // The exit status once standard output has ended; nullopt if it did not end in time.
    std::optional<int> exitStatus() {
        if (!m_outReader->rest())
            return std::nullopt;
        int status = 0;
        ::waitpid(std::exchange(m_pid, 0), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_pid = 0;
    int m_out = -1;
    int m_err = -1;
    std::optional<LineReader> m_outReader;
    std::optional<LineReader> m_errReader;
};

void writeAll(int fd, std::string_view bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()))
        << std::strerror(errno);
}

TEST(IndicatorSim, DecodesWhatKveltaWritesToItsPseudoTerminal) {
    Sim sim({"--lines"});
    auto first = sim.out().line();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->rfind("port /dev/pts/", 0), 0u) << *first;
    std::string path = first->substr(5);

    // Kvelta's way of taking the port: it must succeed while the simulator holds the slave.
    int port = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(port, 0) << std::strerror(errno);
    ASSERT_EQ(::ioctl(port, TIOCEXCL), 0) << std::strerror(errno);

    // Three writes per message, as Kvelta sends them; the last one ends by the quiet line.
    for (std::string_view part : {"/", "1", "7", "/", "3", "100", "/4", "2", "/", "2", "10"})
        writeAll(port, part);
    EXPECT_EQ(sim.out().line(), "1 7");
    EXPECT_EQ(sim.out().line(), "3 100");
    EXPECT_EQ(sim.out().line(), "malformed 3");
    EXPECT_EQ(sim.out().line(), "2 10");

    // A device that stops reading loses nothing: the bytes wait in the system.
    sim.signal(SIGUSR2);
    EXPECT_EQ(sim.out().line(), "paused");
    writeAll(port, "/15");
    sim.signal(SIGUSR2);
    EXPECT_EQ(sim.out().line(), "resumed");
    EXPECT_EQ(sim.out().line(), "1 5");

    // The device vanishes: Kvelta's next write fails.
    sim.signal(SIGUSR1);
    EXPECT_EQ(sim.out().line(), "closed");
    EXPECT_EQ(::write(port, "/", 1), -1);
    EXPECT_EQ(errno, EIO);
    ::close(port);

    sim.signal(SIGTERM);
    EXPECT_EQ(sim.exitStatus(), 0);
}

TEST(IndicatorSim, ReadsAGivenPortRawAndWritesNothingBack) {
    int master = -1;
    int slave = -1;
    char name[128];
    // A fresh pseudo-terminal is in cooked mode with echo: unless the simulator sets the port
    // raw, it gets no bytes (no newline ever comes) and the port echoes them back.
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);

    Sim sim({"--port", name, "--lines", "--exit-after", "2"});
    EXPECT_EQ(sim.out().line(), std::string("port ") + name);
    writeAll(master, "/17/25");
    EXPECT_EQ(sim.out().line(), "1 7");
    EXPECT_EQ(sim.out().line(), "2 5");
    EXPECT_EQ(sim.exitStatus(), 0);

    pollfd pfd{master, POLLIN, 0};
    EXPECT_EQ(::poll(&pfd, 1, 0), 0) << "the simulator wrote to the port";
    ::close(master);
    ::close(slave);
}

struct CommandLineCase {
    const char *name;
    std::vector<std::string> args;
    int status;
    std::string_view stderrHas;
};

void PrintTo(const CommandLineCase &c, std::ostream *os) {
    *os << c.name;
}

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, ExitsWithStatusAndText) {
    const CommandLineCase &c = GetParam();
    Sim sim(c.args);
    auto err = sim.err().rest();
    auto status = sim.exitStatus();
    ASSERT_TRUE(err);
    EXPECT_EQ(status, c.status);
    EXPECT_NE(err->find(c.stderrHas), std::string::npos) << *err;
}

TEST(IndicatorSim, HelpExplainsTheOptionsAndSignals) {
    Sim sim({"--help"});
    auto text = sim.out().rest();
    ASSERT_TRUE(text);
    for (std::string_view word : {"--port", "--lines", "--exit-after", "--idle-ms", "SIGUSR1",
                                  "SIGUSR2", "Ctrl+C", "Открыть"})
        EXPECT_NE(text->find(word), std::string::npos) << word;
    EXPECT_EQ(sim.exitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, CommandLine,
    testing::Values(
        CommandLineCase{"unknown_option", {"--bogus"}, 2, "unknown argument \"--bogus\""},
        CommandLineCase{"missing_value", {"--port"}, 2, "--port needs a value"},
        CommandLineCase{"exit_after_zero", {"--exit-after", "0"}, 2, "--exit-after needs"},
        CommandLineCase{"idle_not_a_number", {"--idle-ms", "5x"}, 2, "--idle-ms needs"},
        CommandLineCase{"no_such_port",
                        {"--port", "/dev/kvelta-none"},
                        1,
                        "cannot open /dev/kvelta-none: No such file or directory"},
        CommandLineCase{
            "not_a_terminal", {"--port", "/dev/null"}, 1, "/dev/null is not a serial port"}),
    [](const testing::TestParamInfo<CommandLineCase> &info) { return info.param.name; });

} // namespace
