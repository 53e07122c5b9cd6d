// SPDX-License-Identifier: MIT
#pragma once

#include "IniFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

inline std::ostream &operator<<(std::ostream &os, const QString &s) {
    return os << '"' << s.toStdString() << '"';
}

// Names a case of a table test after its name field.
template <typename Case> std::string caseName(const testing::TestParamInfo<Case> &info) {
    return info.param.name;
}

// Never blocks: a FIFO or a directory in the file's place reads as a marker.
inline QByteArray readBytes(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "<unreadable " + path.toUtf8() + ">";
    struct stat st;
    QByteArray bytes;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        bytes = "<not a regular file>";
    } else {
        QFile f;
        if (f.open(fd, QIODevice::ReadOnly))
            bytes = f.readAll();
    }
    ::close(fd);
    return bytes;
}

inline void writeBytes(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path;
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Fixture content: a file from the data folder, or one of the large ones built here.
inline QByteArray fixture(const QString &name) {
    if (name == "generated:long_lines") {
        return "[settings]\nnote=" + QByteArray(100000, 'n') + "\nport=" + QByteArray(100000, 'p') +
               "\nshowmem=0\n";
    }
    return readBytes(QStringLiteral(KVELTA_SETTINGS_DATA "/") + name);
}

inline QByteArray byteOrderMark(const QByteArray &content) {
    for (const char *mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
        if (content.startsWith(mark))
            return mark;
    }
    return {};
}

// File content in UTF-8: UTF-16 after a byte-order mark is decoded, anything else kept.
inline QByteArray utf8Text(const QByteArray &content) {
    QByteArray text = content;
    const bool little = content.startsWith("\xFF\xFE");
    if (little || content.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        text = QString(decoder.decode(content.sliced(2))).toUtf8();
    }
    return text;
}

// The text of file content as lines compare it: UTF-16 after a byte-order mark decoded, every
// line end (CRLF, CR or LF) as LF, and a missing line end after the last line added, since a
// write adds it.
inline QByteArray normalisedText(const QByteArray &content) {
    QByteArray text = utf8Text(content);
    text.replace("\r\n", "\n").replace('\r', '\n');
    if (!text.isEmpty() && !text.endsWith('\n'))
        text.append('\n');
    return text;
}

// The line ends of content in file order, after any UTF-16 is decoded.
inline QList<QByteArray> lineEnds(const QByteArray &content) {
    QByteArray text = utf8Text(content);
    QList<QByteArray> ends;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ends.append("\r\n");
            ++i;
        } else if (text[i] == '\r' || text[i] == '\n') {
            ends.append(QByteArray(1, text[i]));
        }
    }
    return ends;
}

// How the lines of after differ from those of before (see normalisedText): the block between
// their common head and common tail, as lines removed and lines added.
struct LineChange {
    qsizetype removed = 0;
    qsizetype added = 0;
    bool operator==(const LineChange &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const LineChange &c) {
    return os << "{removed " << c.removed << ", added " << c.added << "}";
}

inline LineChange lineChange(const QByteArray &before, const QByteArray &after) {
    const QList<QByteArray> a = normalisedText(before).split('\n');
    const QList<QByteArray> b = normalisedText(after).split('\n');
    qsizetype head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    qsizetype tail = 0;
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    return {a.size() - head - tail, b.size() - head - tail};
}

inline QStringList entriesOf(const QString &dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A write that fails must name the file's full path, then say why, and leave the file and its
// directory as they were.
inline void expectRefused(TIniFile &ini, const QString &section, const QString &ident,
                          const QString &value) {
    const QString dir = QFileInfo(ini.FileName()).absolutePath();
    const QStringList before = entriesOf(dir);
    const QByteArray content = readBytes(ini.FileName());
    try {
        ini.WriteString(section, ident, value);
        ADD_FAILURE() << "no error for " << value;
    } catch (const EIniFileException &e) {
        const QString text = QString::fromUtf8(e.what());
        const QString first = "Unable to write to " + QFileInfo(ini.FileName()).absoluteFilePath();
        EXPECT_TRUE(text.startsWith(first + QStringLiteral(". "))) << text.toStdString();
        EXPECT_GT(text.size(), first.size() + 3) << "the reason follows";
    }
    EXPECT_EQ(readBytes(ini.FileName()), content);
    EXPECT_EQ(entriesOf(dir), before);
}
