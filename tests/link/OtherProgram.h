// SPDX-License-Identifier: MIT
#pragma once

// Other programs on the same machine, as the link meets them: a piece of a test run in a child
// process (optionally as the unprivileged user nobody), and a program that holds a terminal in
// exclusive mode without any lock file.

#include <QFile>
#include <QString>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

constexpr uid_t kNobody = 65534;

// Who a child runs as: a user, his group, and the groups his session has.
struct Account {
    uid_t uid = kNobody;
    gid_t gid = kNobody;
    std::vector<gid_t> groups;
};

// The text `action` returns in a forked child, as `account` when one is given; "<...>" when the
// child could not run it. The child only reports: it never returns into the test.
inline std::string inChild(const std::function<std::string()> &action,
                           const std::optional<Account> &account) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "<no pipe>";
    const pid_t child = ::fork();
    if (child < 0)
        return "<no fork>";
    if (child == 0) {
        ::close(fds[0]);
        std::string text = "<could not become the user>";
        if (!account || (::setgroups(account->groups.size(), account->groups.data()) == 0 &&
                         ::setgid(account->gid) == 0 && ::setuid(account->uid) == 0))
            text = action();
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return got;
}

inline std::string asNobody(const std::function<std::string()> &action) {
    return inChild(action, Account{});
}

// A user of the system's own, made for one test with `useradd` and removed again: the group
// database names him in the groups given.
class TestUser {
public:
    explicit TestUser(const std::string &name, const std::string &groups = {}) : m_name(name) {
        std::string command = "useradd --system --no-create-home --shell /usr/sbin/nologin ";
        if (!groups.empty())
            command += "--groups " + groups + " ";
        m_made = std::system((command + m_name + " >/dev/null 2>&1").c_str()) == 0;
        if (const passwd *entry = m_made ? ::getpwnam(m_name.c_str()) : nullptr)
            m_account = {entry->pw_uid, entry->pw_gid, {entry->pw_gid}};
        else
            m_made = false;
    }
    ~TestUser() {
        if (m_made)
            (void)!std::system(("userdel " + m_name + " >/dev/null 2>&1").c_str());
    }
    TestUser(const TestUser &) = delete;
    TestUser &operator=(const TestUser &) = delete;

    bool made() const { return m_made; }
    const std::string &name() const { return m_name; }
    // A session that has the user's own group alone, whatever the database says.
    Account account() const { return m_account; }

private:
    std::string m_name;
    bool m_made = false;
    Account m_account;
};

// A program that opens a terminal, makes it exclusive and holds it until let go; as it goes it
// tells whether the terminal was still exclusive, clears the mode and closes, as a well-behaved
// program does.
class ExclusiveHolder {
public:
    explicit ExclusiveHolder(const QString &path) {
        if (::pipe(m_ready) != 0 || ::pipe(m_release) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY);
            char byte = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0 ? 'h' : '!';
            (void)!::write(m_ready[1], &byte, 1);
            (void)!::read(m_release[0], &byte, 1);
            int exclusive = 0;
            ::ioctl(fd, TIOCGEXCL, &exclusive);
            byte = exclusive ? 'x' : '-';
            ::ioctl(fd, TIOCNXCL);
            ::close(fd);
            (void)!::write(m_ready[1], &byte, 1);
            ::_exit(0);
        }
        char byte = 0;
        m_holding = ::read(m_ready[0], &byte, 1) == 1 && byte == 'h';
    }
    ~ExclusiveHolder() { letGo(); }
    bool holding() const { return m_holding; }

    // Lets the terminal go; true when it was still exclusive up to then.
    bool letGo() {
        if (m_pid <= 0)
            return false;
        char byte = 0;
        const bool told = ::write(m_release[1], "r", 1) == 1 && ::read(m_ready[0], &byte, 1) == 1;
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        for (int fd : {m_ready[0], m_ready[1], m_release[0], m_release[1]})
            ::close(fd);
        return told && byte == 'x';
    }

private:
    pid_t m_pid = -1;
    int m_ready[2] = {-1, -1};
    int m_release[2] = {-1, -1};
    bool m_holding = false;
};

// A session that runs in a terminal, as a terminal window starts a shell on the pseudo-terminal
// it was given: a process in a session of its own, with the terminal as its controlling
// terminal, until the object goes.
class TerminalSession {
public:
    explicit TerminalSession(const QString &path) {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::setsid();
            // Opened without O_NOCTTY by a session leader that has none, it becomes the session's
            // controlling terminal.
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
            const char byte = fd >= 0 ? 's' : '!';
            (void)!::write(ready[1], &byte, 1);
            ::close(ready[1]);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        m_running = ::read(ready[0], &byte, 1) == 1 && byte == 's';
        ::close(ready[0]);
    }
    ~TerminalSession() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool running() const { return m_running; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_running = false;
};
