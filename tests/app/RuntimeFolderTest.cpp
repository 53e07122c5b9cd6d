// SPDX-License-Identifier: MIT
// The folder in which the copies of the program meet, as an ordinary user's start finds it: the
// session's own folder, then the one Qt makes in the temporary folder, then a folder of Kvelta's
// own in the user's cache; never one that another user could have put in place. Run as root,
// each case runs in a child process as the user nobody, whose folders these are.

#include "PlatformEntry.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

enum class Place { Missing, Private, Link, AnotherUsers };
enum class Folder { Session, InTmp, InCache, None };

struct RuntimeCase {
    const char *name;
    Place session; // XDG_RUNTIME_DIR; Missing: not set
    Place inTmp;   // <TMPDIR>/runtime-<user>, where Qt looks without one
    Place inCache; // <XDG_CACHE_HOME>/kvelta-runtime
    Folder expected;
};

void PrintTo(const RuntimeCase &c, std::ostream *out) {
    *out << c.name;
}

const RuntimeCase kCases[] = {
    {"TheSessionsFolder", Place::Private, Place::Missing, Place::Missing, Folder::Session},
    {"NoSessionFolderQtsInTmp", Place::Missing, Place::Missing, Place::Missing, Folder::InTmp},
    {"ASessionFolderThatIsALink", Place::Link, Place::Missing, Place::Missing, Folder::InTmp},
    {"AnotherUsersFolderInTmp", Place::Missing, Place::AnotherUsers, Place::Missing,
     Folder::InCache},
    {"ALinkInTmp", Place::Missing, Place::Link, Place::Missing, Folder::InCache},
    {"TheCacheFolderFromBefore", Place::Missing, Place::Link, Place::Private, Folder::InCache},
    {"NoPrivateFolderAnywhere", Place::Missing, Place::Link, Place::Link, Folder::None},
    {"AnotherUsersFolderInTheCache", Place::Missing, Place::Link, Place::AnotherUsers,
     Folder::None},
};

class RuntimeFolderTest : public ::testing::TestWithParam<RuntimeCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_scratch.isValid());
        m_asRoot = ::geteuid() == 0;
        m_uid = m_asRoot ? kNobody : ::geteuid();
        m_gid = m_asRoot ? kNobody : ::getegid();
        const passwd *user = ::getpwuid(m_uid);
        ASSERT_NE(user, nullptr);
        m_userName = user->pw_name;
        const std::string base = m_scratch.path().toStdString();
        // The scratch folder is the test's temporary folder and the user's home at once: open
        // to the user, as /tmp and a home are.
        ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
        m_tmp = base + "/tmp";
        ASSERT_EQ(::mkdir(m_tmp.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(m_tmp.c_str(), 01777), 0);
        m_home = base + "/home";
        make(m_home, Place::Private);
        m_elsewhere = base + "/elsewhere";
        make(m_elsewhere, Place::Private);
    }

    // path as the case has it, for the user.
    void make(const std::string &path, Place place) {
        switch (place) {
        case Place::Missing:
            return;
        case Place::Private:
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
            ASSERT_EQ(::chown(path.c_str(), m_uid, m_gid), 0) << path;
            return;
        case Place::Link:
            // Even a link to a folder of the user's own: whoever made the link can turn it.
            ASSERT_EQ(::symlink(m_elsewhere.c_str(), path.c_str()), 0) << path;
            return;
        case Place::AnotherUsers:
            if (!m_asRoot)
                GTEST_SKIP() << "needs root to make a folder that another user owns";
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
            return;
        }
    }

    // runtimeDirectory() in a process of the user, with the case's environment.
    std::string runtimeDirectoryOfTheUser(const std::string &session) {
        int answer[2];
        if (::pipe(answer) != 0)
            return "<no pipe>";
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(answer[0]);
            if (m_asRoot &&
                (::setgroups(0, nullptr) != 0 || ::setgid(m_gid) != 0 || ::setuid(m_uid) != 0))
                ::_exit(2);
            if (session.empty())
                ::unsetenv("XDG_RUNTIME_DIR");
            else
                ::setenv("XDG_RUNTIME_DIR", session.c_str(), 1);
            ::setenv("TMPDIR", m_tmp.c_str(), 1);
            ::setenv("HOME", m_home.c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (m_home + "/.cache").c_str(), 1);
            ::setenv("USER", m_userName.c_str(), 1);
            const QByteArray folder = entry::runtimeDirectory().toUtf8();
            const bool written = ::write(answer[1], folder.constData(), folder.size()) ==
                                 static_cast<ssize_t>(folder.size());
            ::_exit(written ? 0 : 3);
        }
        ::close(answer[1]);
        std::string folder;
        char buffer[512];
        for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                break;
            folder.append(buffer, static_cast<size_t>(got));
        }
        ::close(answer[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        return folder;
    }

    QTemporaryDir m_scratch;
    bool m_asRoot = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    std::string m_userName;
    std::string m_tmp, m_home, m_elsewhere;
};

TEST_P(RuntimeFolderTest, IsTheUsersOwnOrNone) {
    const RuntimeCase &c = GetParam();
    const std::string session = m_scratch.path().toStdString() + "/session";
    make(session, c.session);
    make(m_tmp + "/runtime-" + m_userName, c.inTmp);
    // Without a folder from before, the user's cache folder is made as well.
    if (c.inCache != Place::Missing)
        make(m_home + "/.cache", Place::Private);
    const std::string cache = m_home + "/.cache/kvelta-runtime";
    make(cache, c.inCache);
    if (IsSkipped() || HasFatalFailure())
        return;

    const std::string expected[] = {session, m_tmp + "/runtime-" + m_userName, cache, ""};
    const std::string folder =
        runtimeDirectoryOfTheUser(c.session == Place::Missing ? std::string() : session);
    ASSERT_EQ(folder, expected[static_cast<int>(c.expected)]);
    if (folder.empty())
        return;
    // What came back is the user's alone, a folder and no link.
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, m_uid);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RuntimeFolderTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
