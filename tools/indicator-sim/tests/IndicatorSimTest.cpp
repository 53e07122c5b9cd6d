// SPDX-License-Identifier: MIT
// Runs the real indicator-sim and plays Kvelta's side of the line against it.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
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
                // A terminal's output ends its lines in CR LF.
                if (line.ends_with('\r'))
                    line.pop_back();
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

// The simulator as a child process. Its standard output is a pipe, or, given a terminal,
// the terminal's slave side as both standard input and output, the way a person runs it; the
// test then types on the master side and reads the output there.
class Sim {
public:
    explicit Sim(std::vector<std::string> args, int terminalMaster = -1) {
        int out[2];
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        if (terminalMaster >= 0) {
            out[0] = ::fcntl(terminalMaster, F_DUPFD_CLOEXEC, 0);
            out[1] = ::open(ptsname(terminalMaster), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (out[0] < 0 || out[1] < 0)
                throw std::runtime_error("terminal");
        } else if (pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (terminalMaster >= 0)
            posix_spawn_file_actions_adddup2(&actions, out[1], STDIN_FILENO);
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
    pid_t pid() const { return m_pid; }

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

// A pseudo-terminal pair that the simulator does not inherit: a copy in the child would keep
// the line up after the test closes its side.
bool openTerminal(int &master, int &slave, char *name = nullptr) {
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return false;
    return ::fcntl(master, F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(slave, F_SETFD, FD_CLOEXEC) == 0;
}

// The port path from the simulator's "port PATH" line; empty for any other line.
std::string portOf(const std::optional<std::string> &line) {
    constexpr std::string_view kPrefix = "port ";
    return line && line->starts_with(kPrefix) ? line->substr(kPrefix.size()) : std::string();
}

// Opens a port as Kvelta does: by name, read and write, exclusively.
int openLikeKvelta(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && ::ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Where the link at path points; nullopt when there is no link.
std::optional<std::string> linkTarget(const std::string &path) {
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error)
        return std::nullopt;
    return target.string();
}

bool nameExists(const std::string &path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string fileText(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t openDescriptors(pid_t pid) {
    auto fds = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd");
    return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

// A folder of its own for a test's link, removed with whatever is left in it.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "indicator-sim-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        m_path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string path(std::string_view name) const { return m_path + "/" + std::string(name); }

private:
    std::string m_path;
};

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

    // The device is unplugged: Kvelta's next write fails.
    sim.signal(SIGUSR1);
    EXPECT_EQ(sim.out().line(), "unplugged");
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
    ASSERT_TRUE(openTerminal(master, slave, name));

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

TEST(IndicatorSim, LinkFollowsThePortThroughUnplugAndReplug) {
    ScratchFolder folder;
    std::string link = folder.path("indicator");
    Sim sim({"--lines", "--link", link});
    std::string first = portOf(sim.out().line());
    ASSERT_NE(first, "");
    EXPECT_EQ(linkTarget(link), first);

    int port = openLikeKvelta(link);
    ASSERT_GE(port, 0) << std::strerror(errno);
    writeAll(port, "/17");
    EXPECT_EQ(sim.out().line(), "1 7");

    // Unplugged: the tty hangs up as a USB adapter's does, and its by-id style name goes.
    sim.signal(SIGUSR1);
    EXPECT_EQ(sim.out().line(), "unplugged");
    EXPECT_FALSE(nameExists(link));
    pollfd pfd{port, POLLOUT, 0};
    ASSERT_EQ(::poll(&pfd, 1, 0), 1);
    EXPECT_TRUE(pfd.revents & POLLHUP);
    EXPECT_EQ(::write(port, "/", 1), -1);
    EXPECT_EQ(errno, EIO);
    ::close(port);

    // Plugged in again: a new pseudo-terminal behind the same name.
    sim.signal(SIGUSR1);
    std::string second = portOf(sim.out().line());
    ASSERT_NE(second, "");
    EXPECT_EQ(linkTarget(link), second);
    int replugged = openLikeKvelta(link);
    ASSERT_GE(replugged, 0) << std::strerror(errno);
    writeAll(replugged, "/25");
    EXPECT_EQ(sim.out().line(), "2 5");
    ::close(replugged);

    sim.signal(SIGTERM);
    EXPECT_EQ(sim.exitStatus(), 0);
    EXPECT_FALSE(nameExists(link)) << "the link outlived the simulator";
}

TEST(IndicatorSim, ReplugCyclesLeaveNoDescriptorsBehind) {
    ScratchFolder folder;
    Sim sim({"--lines", "--link", folder.path("indicator")});
    ASSERT_NE(portOf(sim.out().line()), "");
    std::size_t before = openDescriptors(sim.pid());
    for (int cycle = 0; cycle < 20; ++cycle) {
        // Each signal waits for its answer: signals sent at once may merge into one.
        sim.signal(SIGUSR1);
        ASSERT_EQ(sim.out().line(), "unplugged") << "cycle " << cycle;
        sim.signal(SIGUSR1);
        ASSERT_NE(portOf(sim.out().line()), "") << "cycle " << cycle;
    }
    EXPECT_EQ(openDescriptors(sim.pid()), before);
}

// What a --link path holds before the simulator starts.
struct LinkPathCase {
    const char *name;
    enum class Holds { File, Folder, DanglingLink, LinkToFile } holds;
    bool refused;
};

void PrintTo(const LinkPathCase &c, std::ostream *os) {
    *os << c.name;
}

class LinkPath : public testing::TestWithParam<LinkPathCase> {};

TEST_P(LinkPath, TakesOverOnlyALink) {
    using Holds = LinkPathCase::Holds;
    const LinkPathCase &c = GetParam();
    ScratchFolder folder;
    std::string link = folder.path("indicator");
    std::string data = folder.path("data");
    { std::ofstream(data) << "keep me"; }
    switch (c.holds) {
    case Holds::File:
        std::filesystem::copy_file(data, link);
        break;
    case Holds::Folder:
        std::filesystem::create_directory(link);
        break;
    case Holds::DanglingLink:
        std::filesystem::create_symlink("/dev/pts/kvelta-gone", link);
        break;
    case Holds::LinkToFile:
        std::filesystem::create_symlink(data, link);
        break;
    }

    Sim sim({"--lines", "--link", link});
    if (c.refused) {
        auto err = sim.err().rest();
        EXPECT_EQ(sim.exitStatus(), 1);
        ASSERT_TRUE(err);
        EXPECT_NE(err->find(link + " exists and is not a symbolic link"), std::string::npos)
            << *err;
        if (c.holds == Holds::File)
            EXPECT_EQ(fileText(link), "keep me");
        else
            EXPECT_TRUE(std::filesystem::is_directory(link));
        return;
    }
    std::string port = portOf(sim.out().line());
    ASSERT_NE(port, "");
    EXPECT_EQ(linkTarget(link), port);
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.exitStatus(), 0);
    EXPECT_FALSE(nameExists(link));
    EXPECT_EQ(fileText(data), "keep me") << "a file behind the old link was touched";
}

INSTANTIATE_TEST_SUITE_P(
    Holding, LinkPath,
    testing::Values(LinkPathCase{"a_file", LinkPathCase::Holds::File, true},
                    LinkPathCase{"a_folder", LinkPathCase::Holds::Folder, true},
                    LinkPathCase{"a_dangling_link", LinkPathCase::Holds::DanglingLink, false},
                    LinkPathCase{"a_link_to_a_file", LinkPathCase::Holds::LinkToFile, false}),
    [](const testing::TestParamInfo<LinkPathCase> &info) { return info.param.name; });

TEST(IndicatorSim, KeyUUnplugsAndReplugsOnItsTerminal) {
    int master = -1;
    int slave = -1;
    ASSERT_TRUE(openTerminal(master, slave));
    Sim sim({"--lines"}, master);
    // Only the simulator holds the terminal from here, so its end shows as the end of output.
    ::close(slave);
    std::string first = portOf(sim.out().line());
    ASSERT_NE(first, "");

    // Keys act at once and are not echoed over the output.
    termios running{};
    ASSERT_EQ(tcgetattr(master, &running), 0);
    EXPECT_EQ(running.c_lflag & (ICANON | ECHO), 0u);

    writeAll(master, "u");
    EXPECT_EQ(sim.out().line(), "unplugged");
    int stale = ::open(first.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_LT(stale, 0) << "the unplugged pseudo-terminal can still be opened";
    if (stale >= 0)
        ::close(stale);

    // Other keys do nothing.
    writeAll(master, "xq u");
    std::string second = portOf(sim.out().line());
    ASSERT_NE(second, "");
    int port = openLikeKvelta(second);
    ASSERT_GE(port, 0) << std::strerror(errno);
    writeAll(port, "/33");
    EXPECT_EQ(sim.out().line(), "3 3");
    ::close(port);

    sim.signal(SIGTERM);
    EXPECT_EQ(sim.exitStatus(), 0);
    termios after{};
    ASSERT_EQ(tcgetattr(master, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), ICANON | ECHO) << "the terminal was not restored";
    ::close(master);
}

TEST(IndicatorSim, GivenPortIsLetGoAndOpenedAgain) {
    int master = -1;
    int slave = -1;
    char name[128];
    ASSERT_TRUE(openTerminal(master, slave, name));
    Sim sim({"--port", name, "--lines"});
    EXPECT_EQ(sim.out().line(), std::string("port ") + name);

    sim.signal(SIGUSR1);
    EXPECT_EQ(sim.out().line(), "unplugged");
    sim.signal(SIGUSR1);
    EXPECT_EQ(sim.out().line(), std::string("port ") + name);
    writeAll(master, "/25");
    EXPECT_EQ(sim.out().line(), "2 5");

    // The line's other side goes away: the simulator says so and waits to be ended.
    ::close(master);
    ::close(slave);
    EXPECT_EQ(sim.out().line(), "closed");
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.exitStatus(), 0);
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
    for (std::string_view word : {"--port", "--link", "--lines", "--exit-after", "--idle-ms",
                                  "SIGUSR1", "SIGUSR2", "Ctrl+C", "Открыть", "unplugged", "u "})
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
        CommandLineCase{"link_with_port",
                        {"--port", "/dev/null", "--link", "/tmp/kvelta-link"},
                        2,
                        "--link works with the simulator's own pseudo-terminal"},
        CommandLineCase{"link_empty", {"--link", ""}, 2, "--link needs a path"},
        CommandLineCase{"link_in_missing_folder",
                        {"--link", "/kvelta-none/indicator"},
                        1,
                        "cannot create the link /kvelta-none/indicator"},
        CommandLineCase{"no_such_port",
                        {"--port", "/dev/kvelta-none"},
                        1,
                        "cannot open /dev/kvelta-none: No such file or directory"},
        CommandLineCase{
            "not_a_terminal", {"--port", "/dev/null"}, 1, "/dev/null is not a serial port"}),
    [](const testing::TestParamInfo<CommandLineCase> &info) { return info.param.name; });

} // namespace
