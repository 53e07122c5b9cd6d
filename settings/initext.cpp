#include "initext.h"

#include <QStringDecoder>

namespace ini {
namespace {

constexpr QByteArrayView kUtf8Bom("\xEF\xBB\xBF");

bool isBlank(char32_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

QByteArrayView trimBlanks(QByteArrayView v) {
    while (!v.isEmpty() && isBlank(uchar(v.front())))
        v = v.sliced(1);
    while (!v.isEmpty() && isBlank(uchar(v.back())))
        v.chop(1);
    return v;
}

QStringView trimBlanks(QStringView v) {
    while (!v.isEmpty() && isBlank(v.front().unicode()))
        v = v.sliced(1);
    while (!v.isEmpty() && isBlank(v.back().unicode()))
        v.chop(1);
    return v;
}

// QString::fromUtf8 drops a byte-order mark at the start of what it decodes. Only the file's
// first bytes can be one (bodyStart skips it); at the start of a name or a value U+FEFF is a
// character like any other, and dropping it would make a key written with it unreadable.
QString decodeUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless |
                                                     QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

qsizetype bodyStart(QByteArrayView content) {
    return content.startsWith(kUtf8Bom) ? kUtf8Bom.size() : 0;
}

struct Line {
    qsizetype begin = 0; // first byte of the line
    qsizetype end = 0;   // end of its text: before the LF, or before the CR of a CRLF
    qsizetype next = 0;  // first byte of the next line (past the LF), or the content's size
    bool hasLineEnd = false;
};

QList<Line> splitLines(QByteArrayView content) {
    QList<Line> lines;
    qsizetype pos = bodyStart(content);
    while (pos < content.size()) {
        Line line;
        line.begin = pos;
        const qsizetype lf = content.indexOf('\n', pos);
        if (lf < 0) {
            line.end = content.size();
            line.next = content.size();
        } else {
            line.end = (lf > pos && content[lf - 1] == '\r') ? lf - 1 : lf;
            line.next = lf + 1;
            line.hasLineEnd = true;
        }
        lines.append(line);
        pos = line.next;
    }
    return lines;
}

enum class Kind { Other, Section, Key };

struct Parsed {
    Kind kind = Kind::Other;
    QByteArrayView name;
    qsizetype valueBegin = 0; // in the content: after the "=" and the blanks that follow it
    qsizetype valueEnd = 0;   // the line's text end
};

Parsed parse(QByteArrayView content, const Line &line) {
    Parsed p;
    const QByteArrayView text = content.sliced(line.begin, line.end - line.begin);
    qsizetype first = 0;
    while (first < text.size() && isBlank(uchar(text[first])))
        ++first;
    if (first == text.size())
        return p;
    if (text[first] == '[') {
        const qsizetype close = text.indexOf(']', first + 1);
        const qsizetype nameEnd = close < 0 ? text.size() : close;
        p.kind = Kind::Section;
        p.name = trimBlanks(text.sliced(first + 1, nameEnd - first - 1));
        return p;
    }
    const qsizetype eq = text.indexOf('=');
    if (eq < 0)
        return p;
    p.kind = Kind::Key;
    p.name = trimBlanks(text.first(eq));
    qsizetype valueBegin = eq + 1;
    while (valueBegin < text.size() && isBlank(uchar(text[valueBegin])))
        ++valueBegin;
    p.valueBegin = line.begin + valueBegin;
    p.valueEnd = line.end;
    return p;
}

bool sameName(QByteArrayView fileName, QStringView wanted) {
    return decodeUtf8(fileName).compare(wanted, Qt::CaseInsensitive) == 0;
}

// Where ident lives in the first section named section: the section header's line index (-1
// when there is no such section), and the key's line index (-1 when the section lacks it).
struct Location {
    qsizetype sectionLine = -1;
    qsizetype keyLine = -1;
    qsizetype lastFilledLine = -1; // the section's last non-blank line, header included
    Parsed key;
};

Location locate(QByteArrayView content, const QList<Line> &lines, QStringView section,
                QStringView ident) {
    Location at;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Parsed p = parse(content, lines[i]);
        if (at.sectionLine < 0) {
            if (p.kind == Kind::Section && sameName(p.name, section)) {
                at.sectionLine = i;
                at.lastFilledLine = i;
            }
            continue;
        }
        if (p.kind == Kind::Section)
            break; // only the first section of the name counts
        if (!trimBlanks(content.sliced(lines[i].begin, lines[i].end - lines[i].begin)).isEmpty())
            at.lastFilledLine = i;
        if (p.kind == Kind::Key && sameName(p.name, ident)) {
            at.keyLine = i;
            at.key = p;
            break;
        }
    }
    return at;
}

QByteArrayView lineEndOf(QByteArrayView content) {
    const qsizetype lf = content.indexOf('\n');
    if (lf > 0 && content[lf - 1] == '\r')
        return "\r\n";
    return "\n";
}

bool hasLineBreakOrNul(QStringView s) {
    for (QChar c : s) {
        if (c == u'\r' || c == u'\n' || c == u'\0')
            return true;
    }
    return false;
}

QString cut(QString value) {
    if (value.size() <= kMaxReadChars)
        return value;
    qsizetype n = kMaxReadChars;
    // Never leave half of a surrogate pair at the end.
    if (value.at(n - 1).isHighSurrogate())
        --n;
    value.truncate(n);
    return value;
}

} // namespace

std::optional<QString> findValue(QByteArrayView content, QStringView section, QStringView ident) {
    const QList<Line> lines = splitLines(content);
    const Location at = locate(content, lines, trimBlanks(section), trimBlanks(ident));
    if (at.keyLine < 0)
        return std::nullopt;
    return decodeUtf8(
        trimBlanks(content.sliced(at.key.valueBegin, at.key.valueEnd - at.key.valueBegin)));
}

QString readString(QByteArrayView content, QStringView section, QStringView ident,
                   const QString &def) {
    std::optional<QString> value = findValue(content, section, ident);
    return value ? cut(std::move(*value)) : def;
}

int32_t readInteger(QByteArrayView content, QStringView section, QStringView ident, int32_t def) {
    const std::optional<QString> value = findValue(content, section, ident);
    if (!value)
        return def;
    return parseInteger(cut(*value)).value_or(def);
}

std::optional<int32_t> parseInteger(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isBlank(text[i].unicode()))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == n)
        return std::nullopt;
    // The magnitude may reach 2^31 only for a negative number.
    const int64_t limit = negative ? int64_t(1) << 31 : (int64_t(1) << 31) - 1;
    int64_t magnitude = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return std::nullopt;
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

bool isStorable(QStringView section, QStringView ident, QStringView value) {
    const QStringView sec = trimBlanks(section);
    const QStringView id = trimBlanks(ident);
    for (QStringView s : {sec, id, value}) {
        if (hasLineBreakOrNul(s) || !s.isValidUtf16())
            return false;
    }
    return !sec.isEmpty() && !sec.contains(u']') && !id.isEmpty() && !id.contains(u'=') &&
           !id.startsWith(u'[');
}

std::optional<QByteArray> setValue(QByteArrayView content, QStringView section, QStringView ident,
                                   QStringView value) {
    if (!isStorable(section, ident, value))
        return std::nullopt;
    const QStringView sec = trimBlanks(section);
    const QStringView id = trimBlanks(ident);
    const QByteArray valueBytes = value.toUtf8();
    const QByteArrayView eol = lineEndOf(content);
    const QList<Line> lines = splitLines(content);
    const Location at = locate(content, lines, sec, id);

    QByteArray out;
    out.reserve(content.size() + sec.size() + id.size() + valueBytes.size() + 8);
    if (at.keyLine >= 0) {
        out.append(content.first(at.key.valueBegin));
        out.append(valueBytes);
        out.append(content.sliced(at.key.valueEnd));
        return out;
    }
    const QByteArray keyLine = id.toUtf8() + '=' + valueBytes;
    if (at.sectionLine >= 0) {
        const Line &after = lines[at.lastFilledLine];
        if (after.hasLineEnd) {
            out.append(content.first(after.next));
            out.append(keyLine);
            out.append(eol);
            out.append(content.sliced(after.next));
        } else {
            // The section's last line is the file's last, without a line end: end it first.
            out.append(content);
            out.append(eol);
            out.append(keyLine);
        }
        return out;
    }
    // A file whose last line has no line end keeps it so: the new lines go before that end.
    const bool openLastLine = content.size() > bodyStart(content) && !content.endsWith('\n');
    out.append(content);
    if (openLastLine)
        out.append(eol);
    out.append('[');
    out.append(sec.toUtf8());
    out.append(']');
    out.append(eol);
    out.append(keyLine);
    if (!openLastLine)
        out.append(eol);
    return out;
}

QString readBack(QStringView value) {
    return cut(trimBlanks(QStringView(decodeUtf8(value.toUtf8()))).toString());
}

QList<Entry> entries(QByteArrayView content) {
    QList<Entry> found;
    std::optional<QString> section;
    for (const Line &line : splitLines(content)) {
        const Parsed p = parse(content, line);
        if (p.kind == Kind::Section)
            section = decodeUtf8(p.name);
        else if (p.kind == Kind::Key && section)
            found.append({*section, decodeUtf8(p.name)});
    }
    return found;
}

} // namespace ini
