// SPDX-License-Identifier: MIT
// Where the settings file lives: beside the executable for a portable copy, in the user's
// configuration folder for an installed one, and in a folder whose name is not UTF-8 as well.

#include "SettingsLocation.h"
#include "FileStore.h"
#include "IniFiles.h"
#include "NativePath.h"
#include "ScratchMount.h"
#include "TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct BytesCase {
    const char *name;
    QByteArray bytes;
};

void PrintTo(const BytesCase &c, std::ostream *os) {
    *os << c.name;
}

class PathBytes : public testing::TestWithParam<BytesCase> {};

TEST_P(PathBytes, SurviveTheWayThroughAString) {
    const QByteArray &bytes = GetParam().bytes;
    const QString path = pathFromBytes(bytes);
    EXPECT_EQ(pathToBytes(path), bytes);
    // Valid UTF-8 reads as itself, without escapes, so paths in it show as they are.
    if (QUtf8StringView(bytes).isValidUtf8()) {
        EXPECT_EQ(path.toUtf8(), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, PathBytes,
    testing::Values(BytesCase{"Ascii", "/opt/kvelta/save.ini"},
                    BytesCase{"Cyrillic", "/home/\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD/save.ini"},
                    BytesCase{"Astral", "/tmp/\xF0\x9F\x98\x80/save.ini"},
                    BytesCase{"Latin1Folder", "/home/user/R\xE9sum\xE9/save.ini"},
                    BytesCase{"LoneContinuationBytes", "/tmp/\x80\xBF/x"},
                    BytesCase{"CutSequence", "/tmp/\xD0/x\xE2\x82"},
                    BytesCase{"Overlong", "/tmp/\xC0\xAF\xE0\x80\xAF"},
                    BytesCase{"EncodedSurrogate", "/tmp/\xED\xA0\x80\xED\xB2\x80"},
                    BytesCase{"BeyondUnicode", "/tmp/\xF4\x90\x80\x80\xF8\x88\x80\x80\x80"},
                    BytesCase{"ByteOrderMarkAtTheStart", "\xEF\xBB\xBFsave.ini"},
                    BytesCase{"EveryHighByte",
                              [] {
                                  QByteArray all;
                                  for (int b = 0x80; b <= 0xFF; ++b)
                                      all.append(char(b));
                                  return all;
                              }()}),
    caseName<BytesCase>);

TEST(PathBytesEscapes, StandForTheirByteOnly) {
    // The lone surrogates the conversion uses for stray bytes, and nothing else.
    EXPECT_EQ(pathFromBytes("a\xFF"), QStringLiteral("a") + QChar(char16_t(0xDCFF)));
    // A surrogate pair whose low half lies in that range is a character, not an escape.
    const QString astral = QString::fromUcs4(U"\U0001043F");
    ASSERT_EQ(astral.at(1).unicode(), 0xDC3F);
    const QString astralHigh = QString::fromUcs4(U"\U000100FF");
    ASSERT_EQ(astralHigh.at(1).unicode(), 0xDCFF);
    EXPECT_EQ(pathToBytes(astralHigh), astralHigh.toUtf8());
}

// Runs with HOME and XDG_CONFIG_HOME of the test's own, put back afterwards.
class SettingsLocation : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_home.isValid());
        m_oldHome = qgetenv("HOME");
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        m_hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qunsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override {
        qputenv("HOME", m_oldHome);
        if (m_hadConfig)
            qputenv("XDG_CONFIG_HOME", m_oldConfig);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    static mode_t modeOf(const QString &path) {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    QTemporaryDir m_home;
    QByteArray m_oldHome;
    QByteArray m_oldConfig;
    bool m_hadConfig = false;
};

TEST_F(SettingsLocation, AWritableFolderKeepsTheFileBesideTheExecutable) {
    QTemporaryDir program;
    EXPECT_EQ(settingsFilePathIn(QFile::encodeName(program.path())),
              program.filePath(QStringLiteral("save.ini")));
    EXPECT_FALSE(QFileInfo::exists(m_home.filePath(QStringLiteral(".config"))));
}

// An installed copy: a folder nobody may write, with or without a save.ini in it.
TEST_F(SettingsLocation, AReadOnlyFolderUsesTheConfigurationFolderUnlessItHoldsTheFile) {
    ENTER_OWN_MOUNT_NAMESPACE_OR_SKIP();
    SmallFileSystem program("size=64k,mode=0755");
    ASSERT_TRUE(program.error().empty()) << program.error();
    ASSERT_TRUE(program.remount(MS_RDONLY)) << std::strerror(errno);
    const QByteArray folder = QFile::encodeName(program.path());

    const QString expected = m_home.filePath(QStringLiteral(".config/kvelta/save.ini"));
    EXPECT_EQ(settingsFilePathIn(folder), expected);
    EXPECT_EQ(modeOf(m_home.filePath(QStringLiteral(".config"))), 0700u);
    EXPECT_EQ(modeOf(m_home.filePath(QStringLiteral(".config/kvelta"))), 0700u);
    // Every rule of the file holds there.
    TIniFile ini(settingsFilePathIn(folder));
    ini.WriteString(QStringLiteral("settings"), QStringLiteral("port"), QStringLiteral("COM1"));
    ini.WriteInteger(QStringLiteral("settings"), QStringLiteral("showmem"), 1);
    EXPECT_EQ(readBytes(expected), QByteArray("[settings]\nport=COM1\nshowmem=1\n"));

    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("xdg"))));
    EXPECT_EQ(settingsFilePathIn(folder), m_home.filePath(QStringLiteral("xdg/kvelta/save.ini")));
    EXPECT_EQ(modeOf(m_home.filePath(QStringLiteral("xdg/kvelta"))), 0700u);
    // Only an absolute path counts, as the XDG base directory rules say.
    qputenv("XDG_CONFIG_HOME", "relative/xdg");
    EXPECT_EQ(settingsFilePathIn(folder), expected);

    // A save.ini beside the executable keeps the copy portable, read-only folder or not.
    ASSERT_TRUE(program.remount(0)) << std::strerror(errno);
    writeBytes(program.filePath(QStringLiteral("save.ini")), "[settings]\nport=COM3\n");
    ASSERT_TRUE(program.remount(MS_RDONLY)) << std::strerror(errno);
    EXPECT_EQ(settingsFilePathIn(folder), program.filePath(QStringLiteral("save.ini")));
}

// Root may write /usr/bin, yet a copy there is an installed one: its file goes to root's
// configuration folder, never beside the installed program.
TEST_F(SettingsLocation, RootsInstalledCopyKeepsItsFileInTheConfigurationFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may write where installed programs live";
    const QString expected = m_home.filePath(QStringLiteral(".config/kvelta/save.ini"));
    for (const char *installed : {"/usr/bin", "/usr/local/bin", "/opt/kvelta/bin"})
        EXPECT_EQ(settingsFilePathIn(installed), expected) << installed;
    QTemporaryDir portable;
    EXPECT_EQ(settingsFilePathIn(QFile::encodeName(portable.path())),
              portable.filePath(QStringLiteral("save.ini")));
}

// Root with a user's HOME (sudo -E): the configuration folder lies in a home that is not root's,
// and root makes nothing there, not even where an earlier root run left a folder of its own.
struct ForeignCase {
    const char *name;
    bool usersHome;         // the home belongs to another user (nobody), not to root
    const char *rootFolder; // a folder in the home that is root's already, or nullptr
};

void PrintTo(const ForeignCase &c, std::ostream *os) {
    *os << c.name;
}

class ForeignHome : public SettingsLocation, public testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignHome, RootMakesNothingInAnotherUsersHome) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may make folders in another user's home";
    const ForeignCase &c = GetParam();
    const uid_t nobody = 65534;
    if (c.rootFolder) {
        ASSERT_EQ(::mkdir(QFile::encodeName(m_home.filePath(c.rootFolder)).constData(), 0700), 0);
    }
    if (c.usersHome) {
        ASSERT_EQ(::chown(QFile::encodeName(m_home.path()).constData(), nobody, nobody), 0);
    }

    // An installed copy, whose file root keeps in the configuration folder.
    const QString path = settingsFilePathIn("/usr/bin");
    EXPECT_EQ(path, m_home.filePath(QStringLiteral(".config/kvelta/save.ini")));
    const passwd *user = ::getpwuid(nobody);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(foreignOwner(pathToBytes(path)),
              c.usersHome ? QString::fromLocal8Bit(user->pw_name) : QString());
    EXPECT_EQ(QFileInfo::exists(m_home.filePath(QStringLiteral(".config/kvelta"))), !c.usersHome);
}

INSTANTIATE_TEST_SUITE_P(
    Homes, ForeignHome,
    testing::Values(ForeignCase{"AUsersFreshHome", true, nullptr},
                    ForeignCase{"ARootFolderInAUsersHome", true, ".config"},
                    ForeignCase{"RootsOwnHome", false, nullptr}),
    caseName<ForeignCase>);

// Telling where the file would be (kvelta --help) makes no folder.
TEST_F(SettingsLocation, ALookAtThePathMakesNoFolder) {
    ENTER_OWN_MOUNT_NAMESPACE_OR_SKIP();
    SmallFileSystem program("size=64k,mode=0755");
    ASSERT_TRUE(program.error().empty()) << program.error();
    ASSERT_TRUE(program.remount(MS_RDONLY)) << std::strerror(errno);
    EXPECT_EQ(settingsFilePathIn(QFile::encodeName(program.path()), FolderCreation::None),
              m_home.filePath(QStringLiteral(".config/kvelta/save.ini")));
    EXPECT_FALSE(QFileInfo::exists(m_home.filePath(QStringLiteral(".config"))));
}

TEST_F(SettingsLocation, AFolderNamedInAnotherEncodingIsThatFolder) {
    QTemporaryDir base;
    const QByteArray folder =
        QFile::encodeName(base.path()) + "/Kvelta \xCF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xFB";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const QString path = settingsFilePathIn(folder);
    ASSERT_EQ(pathToBytes(path), folder + "/save.ini");
    EXPECT_FALSE(filestore::exists(path));

    TIniFile ini(path);
    ini.WriteString(QStringLiteral("settings"), QStringLiteral("port"), QStringLiteral("COM4"));
    EXPECT_TRUE(filestore::exists(path));
    struct stat st;
    EXPECT_EQ(::stat((folder + "/save.ini").constData(), &st), 0) << "not where it was asked for";
    EXPECT_EQ(ini.ReadString(QStringLiteral("settings"), QStringLiteral("port"), {}),
              QStringLiteral("COM4"));
    // The error text names the folder, its stray bytes as U+FFFD.
    TIniFile refused(path);
    try {
        refused.WriteString(QStringLiteral("settings"), QStringLiteral("port"),
                            QStringLiteral("a\nb"));
        ADD_FAILURE() << "no error";
    } catch (const EIniFileException &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("/save.ini. ")));
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Unable to write to /")));
    }
}

// Runs program (a path in bytes) and gives what it printed.
QByteArray outputOf(const QByteArray &program) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return "<no pipe>";
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        char *const argv[] = {const_cast<char *>(program.constData()), nullptr};
        ::execv(program.constData(), argv);
        ::_exit(127);
    }
    ::close(out[1]);
    QByteArray printed;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        printed.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return printed;
}

// The program itself, copied where a user or a package puts it, finds its file by its own path.
TEST_F(SettingsLocation, ACopyOfTheProgramFindsItsFileByItsOwnPath) {
    QTemporaryDir base;
    const QByteArray folder = QFile::encodeName(base.path()) + "/opt \xFF\xFE";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const QByteArray copy = folder + "/kvelta-probe";
    const QByteArray program = readBytes(QStringLiteral(KVELTA_SETTINGS_PATH_PROBE));
    const int fd = ::open(copy.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, program.constData(), size_t(program.size())), program.size());
    ::close(fd);

    EXPECT_EQ(outputOf(copy), folder + "/save.ini");
    ASSERT_EQ(::chmod(folder.constData(), 0555), 0);
    if (::geteuid() != 0) { // root may write any folder
        EXPECT_EQ(outputOf(copy), QFile::encodeName(m_home.path()) + "/.config/kvelta/save.ini");
    }
}

} // namespace
