// SPDX-License-Identifier: MIT
// TIniFile on real files: the reading rules over fixture files, single-key writes, and what a
// write does with the file's attributes, links, bad values and things that are not a file.

#include "IniFiles.h"
#include "IniText.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr LineChange kReplaced{1, 1};
constexpr LineChange kInserted{0, 1};
constexpr LineChange kSectionAdded{0, 2};

struct FixtureCase {
    const char *file;
    const char *port;    // "port" read with the default "COM1"
    int32_t showmem;     // "showmem" read with the default 1
    LineChange portEdit; // writing "port"
    LineChange addEdit;  // writing a key the file does not have
    const char *lineEnd; // every line end after a write; nullptr when the file mixes them
};

std::ostream &operator<<(std::ostream &os, const FixtureCase &c) {
    return os << c.file;
}

// "ini_bom_crlf.ini" -> "bom_crlf"
std::string fixtureName(const testing::TestParamInfo<FixtureCase> &info) {
    return QString::fromLatin1(info.param.file)
        .remove(QStringLiteral("ini_"))
        .remove(QStringLiteral(".ini"))
        .toStdString();
}

class IniFixture : public testing::TestWithParam<FixtureCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath("save.ini");
        m_original = fixture(GetParam().file);
        ASSERT_FALSE(m_original.startsWith("<unreadable"));
        writeBytes(m_path, m_original);
    }

    // Writes one key into a fresh copy of the fixture and checks that it reads back and that
    // every other key keeps its value. Returns the new content.
    QByteArray writeAndCheck(const QString &ident, const QString &value) {
        writeBytes(m_path, m_original);
        TIniFile ini(m_path);
        ini.WriteString("settings", ident, value);
        EXPECT_EQ(ini.ReadString("settings", ident, "<missing>"), value);
        const QByteArray after = readBytes(m_path);
        for (const ini::Entry &e : ini::entries(m_original)) {
            if (e.section.compare(u"settings", Qt::CaseInsensitive) == 0 &&
                e.ident.compare(ident, Qt::CaseInsensitive) == 0)
                continue;
            EXPECT_EQ(ini::readString(after, e.section, e.ident, "<missing>"),
                      ini::readString(m_original, e.section, e.ident, "<missing>"))
                << "[" << e.section << "] " << e.ident;
        }
        // The byte-order mark, and so the encoding, stays; every line keeps the file's line end.
        EXPECT_EQ(byteOrderMark(after), byteOrderMark(m_original));
        if (GetParam().lineEnd) {
            EXPECT_EQ(lineEnds(after),
                      QList<QByteArray>(lineEnds(after).size(), GetParam().lineEnd));
        }
        EXPECT_EQ(lineEnds(after).size(), normalisedText(after).count('\n'));
        return after;
    }

    QTemporaryDir m_dir;
    QString m_path;
    QByteArray m_original;
};

TEST_P(IniFixture, ReadsTheValues) {
    const TIniFile ini(m_path);
    EXPECT_EQ(ini.ReadString("settings", "port", "COM1"), QString(GetParam().port));
    EXPECT_EQ(ini.ReadInteger("settings", "showmem", 1), GetParam().showmem);
    EXPECT_EQ(ini.ReadString("no such section", "port", "dflt"), u"dflt"_qs);
}

TEST_P(IniFixture, WriteChangesOnlyItsLine) {
    EXPECT_EQ(lineChange(m_original, writeAndCheck("port", "COM9")), GetParam().portEdit);
    EXPECT_EQ(lineChange(m_original, writeAndCheck("added", "yes")), GetParam().addEdit);
}

const FixtureCase kFixtures[] = {
    {"ini_bom_crlf.ini", "COM3", 0, kReplaced, kInserted, "\r\n"},
    // The first section of a name counts, and in it the first key; the later [settings] with
    // its showmem=0 is never read.
    {"ini_duplicates.ini", "COM4", 1, kReplaced, kInserted, "\n"},
    {"ini_mixed_case_blanks.ini", "COM7", 0, kReplaced, kInserted, "\n"},
    {"ini_port30.ini", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", 1, kReplaced, kInserted, "\n"},
    {"ini_comments.ini", "COM2", 0, kReplaced, kInserted, "\n"},
    {"ini_empty.ini", "COM1", 1, kSectionAdded, kSectionAdded, "\n"},
    {"ini_missing_section.ini", "COM1", 1, kSectionAdded, kSectionAdded, "\n"},
    // The last line gets the line end it lacked.
    {"ini_no_final_newline.ini", "COM2", 1, kReplaced, kInserted, "\n"},
    {"ini_binary_junk.ini", "COM8", 1, kReplaced, kInserted, nullptr},
    // Quotes around a value are dropped, the blanks inside them kept.
    {"ini_quotes.ini", "COM3", 0, kReplaced, kInserted, "\n"},
    // Commented-out keys are never read, nor written over.
    {"ini_comment_keys.ini", "COM4", 1, kReplaced, kInserted, "\n"},
    {"ini_cr_only.ini", "COM5", 0, kReplaced, kInserted, "\r"},
    {"ini_utf16le.ini", "COM6", 0, kReplaced, kInserted, "\r\n"},
    {"ini_utf16be.ini", "COM7", 1, kReplaced, kInserted, "\r\n"},
};
INSTANTIATE_TEST_SUITE_P(Fixtures, IniFixture, testing::ValuesIn(kFixtures), fixtureName);

TEST(IniFile, ReadsTheShowmemValues) {
    struct Case {
        const char *section;
        int32_t value;
    };
    const Case cases[] = {
        {"one", 1},    {"zero", 0},  {"five", 5},   {"abc", 1},    {"dollar", 31},  {"zerox", 16},
        {"minus", -1}, {"empty", 1}, {"absent", 1}, {"tooBig", 1}, {"trailing", 1},
    };
    const TIniFile ini(QStringLiteral(KVELTA_SETTINGS_DATA "/ini_showmem_values.ini"));
    for (const Case &c : cases)
        EXPECT_EQ(ini.ReadInteger(c.section, "showmem", 1), c.value) << c.section;
}

TEST(IniFile, ReadsLongLinesCut) {
    QTemporaryDir dir;
    const QString path = dir.filePath("save.ini");
    writeBytes(path, fixture("generated:long_lines"));
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("settings", "port", "COM1"), QString(2047, u'p'));
    EXPECT_EQ(ini.ReadInteger("settings", "showmem", 1), 0);
    ini.WriteString("settings", "port", "COM5");
    EXPECT_EQ(ini.ReadString("settings", "note", ""), QString(2047, u'n'));
    EXPECT_EQ(ini.ReadString("settings", "port", ""), u"COM5"_qs);
}

TEST(IniFile, FirstWritesCreateExactlyTheDefaultFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("save.ini");
    const mode_t oldMask = ::umask(022);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("settings", "port", "COM1"), u"COM1"_qs);
    ini.WriteString("settings", "port", "COM1");
    ini.WriteInteger("settings", "showmem", 1);
    ::umask(oldMask);
    EXPECT_EQ(readBytes(path), QByteArray("[settings]\nport=COM1\nshowmem=1\n"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(entriesOf(dir.path()), QStringList{"save.ini"});
    EXPECT_EQ(ini.FileName(), path);
}

TEST(IniFile, WritesIntegersAsDecimalText) {
    QTemporaryDir dir;
    TIniFile ini(dir.filePath("save.ini"));
    ini.WriteInteger("settings", "showmem", -2147483647 - 1);
    EXPECT_EQ(readBytes(ini.FileName()), QByteArray("[settings]\nshowmem=-2147483648\n"));
    EXPECT_EQ(ini.ReadInteger("settings", "showmem", 1), -2147483647 - 1);
    ini.WriteInteger("settings", "showmem", 0);
    EXPECT_EQ(readBytes(ini.FileName()), QByteArray("[settings]\nshowmem=0\n"));
}

TEST(IniFile, AWriteOfTheValueAlreadyThereLeavesTheFileAlone) {
    QTemporaryDir dir;
    TIniFile ini(dir.filePath("save.ini"));
    ini.WriteInteger("settings", "showmem", 1);
    struct stat before;
    ASSERT_EQ(::stat(QFile::encodeName(ini.FileName()).constData(), &before), 0);
    ini.WriteInteger("settings", "showmem", 1);
    struct stat after;
    ASSERT_EQ(::stat(QFile::encodeName(ini.FileName()).constData(), &after), 0);
    // A replace would have put a new file, with a new inode, in the old one's place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    ini.WriteInteger("settings", "showmem", 0);
    ASSERT_EQ(::stat(QFile::encodeName(ini.FileName()).constData(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(readBytes(ini.FileName()), QByteArray("[settings]\nshowmem=0\n"));
}

TEST(IniFile, KeepsPermissionBitsAndOwner) {
    QTemporaryDir dir;
    const QString path = dir.filePath("save.ini");
    const QByteArray native = QFile::encodeName(path);
    writeBytes(path, "[settings]\nport=COM2\n");
    ASSERT_EQ(::chmod(native.constData(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(native.constData(), 4321, 4322), 0);
    }

    TIniFile(path).WriteString("settings", "port", "COM3");

    struct stat st;
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
    EXPECT_EQ(readBytes(path), QByteArray("[settings]\nport=COM3\n"));
}

TEST(IniFile, WritesThroughASymbolicLinkToItsTarget) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("real"));
    const QString target = dir.filePath("real/kvelta.ini");
    const QString link = dir.filePath("save.ini");
    writeBytes(target, "; kept\n[settings]\nport=COM2\n");
    ASSERT_EQ(::symlink("real/kvelta.ini", QFile::encodeName(link).constData()), 0);

    TIniFile ini(link);
    EXPECT_EQ(ini.ReadString("settings", "port", "COM1"), u"COM2"_qs);
    ini.WriteString("settings", "port", "COM4");

    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readBytes(target), QByteArray("; kept\n[settings]\nport=COM4\n"));
    EXPECT_EQ(entriesOf(dir.filePath("real")), QStringList{"kvelta.ini"});

    // A dangling link: the write creates its target, as writing through the link would.
    const QString dangling = dir.filePath("dangling.ini");
    ASSERT_EQ(::symlink("real/new.ini", QFile::encodeName(dangling).constData()), 0);
    TIniFile(dangling).WriteString("settings", "port", "COM5");
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    EXPECT_EQ(readBytes(dir.filePath("real/new.ini")), QByteArray("[settings]\nport=COM5\n"));

    // A loop of links names no file at all.
    const QString loop = dir.filePath("loop.ini");
    ASSERT_EQ(::symlink("loop.ini", QFile::encodeName(loop).constData()), 0);
    TIniFile looped(loop);
    EXPECT_EQ(looped.ReadString("settings", "port", "COM1"), u"COM1"_qs);
    EXPECT_THROW(looped.WriteString("settings", "port", "COM6"), EIniFileException);
}

TEST(IniFile, ValuesCannotAddLines) {
    QTemporaryDir dir;
    const QString path = dir.filePath("save.ini");
    writeBytes(path, "[settings]\nport=COM2\nshowmem=1\n");
    TIniFile ini(path);
    expectRefused(ini, "settings", "port", "COM1\nshowmem=5");
    expectRefused(ini, "settings", "port", "COM1\r\n[other]");
    expectRefused(ini, "settings", "port", QString("COM1") + QChar(0) + "x");
    expectRefused(ini, "settings\n[x]", "port", "COM1");
    expectRefused(ini, "settings", "port=x\nshowmem", "5");
    EXPECT_EQ(ini.ReadInteger("settings", "showmem", 7), 1);
}

TEST(IniFile, RelativeNameReportsTheFullPath) {
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    TIniFile ini("save.ini");
    ini.WriteString("settings", "port", "COM2");
    EXPECT_EQ(ini.FileName(), u"save.ini"_qs);
    expectRefused(ini, "settings", "port", "a\nb");
    QDir::setCurrent(old);
}

TEST(IniFile, SomethingElseInTheFilesPlace) {
    QTemporaryDir dir;

    // A directory named like the file.
    ASSERT_TRUE(QDir(dir.path()).mkdir("save.ini"));
    TIniFile directory(dir.filePath("save.ini"));
    EXPECT_EQ(directory.ReadString("settings", "port", "COM1"), u"COM1"_qs);
    expectRefused(directory, "settings", "port", "COM2");

    // A FIFO: reading must not wait for a writer, and it is not replaced by a file.
    const QString fifo = dir.filePath("fifo.ini");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    TIniFile pipe(fifo);
    EXPECT_EQ(pipe.ReadInteger("settings", "showmem", 1), 1);
    expectRefused(pipe, "settings", "port", "COM2");
    EXPECT_FALSE(QFileInfo(fifo).isFile());

    // A file too large to be settings is not read, and so not rewritten with one key either.
    const QString huge = dir.filePath("huge.ini");
    writeBytes(huge, "[settings]\nport=COM2\n");
    ASSERT_EQ(::truncate(QFile::encodeName(huge).constData(), 17 * 1024 * 1024), 0);
    TIniFile large(huge);
    EXPECT_EQ(large.ReadString("settings", "port", "COM1"), u"COM1"_qs);
    expectRefused(large, "settings", "port", "COM3");
    EXPECT_EQ(QFileInfo(huge).size(), 17 * 1024 * 1024);

    // No directory at all.
    TIniFile nowhere(dir.filePath("missing/save.ini"));
    EXPECT_EQ(nowhere.ReadString("settings", "port", "COM1"), u"COM1"_qs);
    EXPECT_THROW(nowhere.WriteString("settings", "port", "COM2"), EIniFileException);
}

// A file made read-only by its owner stays unwritten even though the directory would allow
// replacing it. Root may write any file, so the check runs as an ordinary user.
TEST(IniFile, ReadOnlyFileIsNotReplaced) {
    QTemporaryDir dir;
    const QString path = dir.filePath("save.ini");
    writeBytes(path, "[settings]\nport=COM2\n");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    if (::geteuid() != 0) {
        TIniFile ini(path);
        expectRefused(ini, "settings", "port", "COM3");
        return;
    }
    const uid_t nobody = 65534;
    ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), nobody, nobody), 0);
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), nobody, nobody), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(10);
        try {
            TIniFile(path).WriteString("settings", "port", "COM3");
            ::_exit(11);
        } catch (const EIniFileException &) {
        }
        ::_exit(readBytes(path) == "[settings]\nport=COM2\n" && entriesOf(dir.path()).size() == 1
                    ? 0
                    : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not drop root, 11: no error, 12: file changed";
}

// A file kept in memory is read as it is until the first write, and never written: each write's
// result is what later reads see, by every object on the same path.
TEST(IniFile, AFileKeptInMemoryIsNeverWritten) {
    for (const QByteArray &found :
         {QByteArray("[settings]\nport=COM2\nshowmem=1\n"), QByteArray()}) {
        SCOPED_TRACE(found.isEmpty() ? "no file" : "a file");
        QTemporaryDir dir;
        const QString path = dir.filePath("save.ini");
        if (!found.isEmpty())
            writeBytes(path, found);
        keepInMemory(path);
        EXPECT_EQ(TIniFile(path).ReadString("settings", "port", "COM1"),
                  found.isEmpty() ? "COM1" : "COM2");

        TIniFile(path).WriteString("settings", "port", "/dev/ttyUSB0");
        TIniFile(path).WriteInteger("settings", "showmem", 0);
        const TIniFile later(path);
        EXPECT_EQ(later.ReadString("settings", "port", "COM1"), "/dev/ttyUSB0");
        EXPECT_EQ(later.ReadInteger("settings", "showmem", 1), 0);
        EXPECT_EQ(entriesOf(dir.path()).size(), found.isEmpty() ? 0 : 1);
        if (!found.isEmpty()) {
            EXPECT_EQ(readBytes(path), found);
        }
        // Its rules still hold: a value that would add a line is refused.
        EXPECT_THROW(TIniFile(path).WriteString("settings", "port", "a\nb"), EIniFileException);
    }
}

} // namespace
