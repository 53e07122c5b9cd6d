// SPDX-License-Identifier: MIT
#include "IniText.h"

#include <QStringDecoder>

namespace ini {
namespace {

constexpr QByteArrayView kUtf8Bom("\xEF\xBB\xBF");
constexpr QByteArrayView kUtf16LeBom("\xFF\xFE");
constexpr QByteArrayView kUtf16BeBom("\xFE\xFF");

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

template <typename View> View unquote(View v) {
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        return v.sliced(1, v.size() - 2);
    return v;
}

// QString::fromUtf8 drops a byte-order mark at the start of what it decodes. Only the file's
// first bytes can be one (decodeText takes it off); at the start of a name or a value U+FEFF is
// a character like any other, and dropping it would make a key written with it unreadable.
QString decodeUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless |
                                                     QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

void appendUtf8(QByteArray &out, char32_t c) {
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xC0 | c >> 6));
        out.append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(char(0xE0 | c >> 12));
        out.append(char(0x80 | (c >> 6 & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    } else {
        out.append(char(0xF0 | c >> 18));
        out.append(char(0x80 | (c >> 12 & 0x3F)));
        out.append(char(0x80 | (c >> 6 & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    }
}

void appendUnit(QByteArray &out, char16_t unit, bool bigEndian) {
    const char high = char(unit >> 8);
    const char low = char(unit & 0xFF);
    out.append(bigEndian ? high : low);
    out.append(bigEndian ? low : high);
}

// The line rules work on UTF-8. A UTF-16 file is taken to it unit by unit, a lone surrogate
// included (as the three bytes its code would have), so that a write gives every other line
// back unit for unit.
QByteArray utf16ToUtf8(QByteArrayView bytes, bool bigEndian) {
    const auto unit = [&](qsizetype i) -> char16_t {
        const uchar first = uchar(bytes[2 * i]);
        const uchar second = uchar(bytes[2 * i + 1]);
        return bigEndian ? char16_t(first << 8 | second) : char16_t(second << 8 | first);
    };
    const qsizetype units = bytes.size() / 2;
    QByteArray out;
    out.reserve(bytes.size() * 3 / 2);
    for (qsizetype i = 0; i < units; ++i) {
        char32_t c = unit(i);
        if (QChar::isHighSurrogate(c) && i + 1 < units && QChar::isLowSurrogate(unit(i + 1))) {
            c = QChar::surrogateToUcs4(char16_t(c), unit(i + 1));
            ++i;
        }
        appendUtf8(out, c);
    }
    return out;
}

// The reverse of utf16ToUtf8. Its input is always well formed: what utf16ToUtf8 made, with lines
// from QString::toUtf8 spliced in at line boundaries.
QByteArray utf8ToUtf16(QByteArrayView text, bool bigEndian) {
    QByteArray out;
    out.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size();) {
        const uchar lead = uchar(text[i]);
        const qsizetype length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (qsizetype k = 1; k < length && i + k < text.size(); ++k)
            c = c << 6 | (uchar(text[i + k]) & 0x3F);
        i += length;
        if (QChar::requiresSurrogates(c)) {
            appendUnit(out, QChar::highSurrogate(c), bigEndian);
            appendUnit(out, QChar::lowSurrogate(c), bigEndian);
        } else {
            appendUnit(out, char16_t(c), bigEndian);
        }
    }
    return out;
}

// File content split into its byte-order mark, its text as UTF-8 for the line rules, and an odd
// last byte of a UTF-16 file, which a write keeps.
struct Text {
    enum class Encoding { Utf8, Utf16Le, Utf16Be };
    Encoding encoding = Encoding::Utf8;
    QByteArrayView bom;
    QByteArrayView utf8; // the text itself when the file is UTF-8
    QByteArray converted;
    QByteArrayView tail;

    QByteArrayView body() const {
        return encoding == Encoding::Utf8 ? utf8 : QByteArrayView(converted);
    }
    QByteArray encode(const QByteArray &newBody) const {
        const bool bigEndian = encoding == Encoding::Utf16Be;
        return bom.toByteArray() +
               (encoding == Encoding::Utf8 ? newBody : utf8ToUtf16(newBody, bigEndian)) +
               tail.toByteArray();
    }
};

Text decodeText(QByteArrayView content) {
    Text text;
    const bool little = content.startsWith(kUtf16LeBom);
    if (little || content.startsWith(kUtf16BeBom)) {
        text.encoding = little ? Text::Encoding::Utf16Le : Text::Encoding::Utf16Be;
        text.bom = content.first(2);
        QByteArrayView units = content.sliced(2);
        if (units.size() % 2 != 0) {
            text.tail = units.last(1);
            units.chop(1);
        }
        text.converted = utf16ToUtf8(units, !little);
        return text;
    }
    text.bom = content.startsWith(kUtf8Bom) ? content.first(kUtf8Bom.size()) : QByteArrayView();
    text.utf8 = content.sliced(text.bom.size());
    return text;
}

struct Line {
    qsizetype begin = 0; // first byte of the line
    qsizetype end = 0;   // end of its text: where its CR, LF or CRLF starts
    qsizetype next = 0;  // first byte of the next line, or the text's size
    bool hasLineEnd() const { return next > end; }
};

QList<Line> splitLines(QByteArrayView text) {
    QList<Line> lines;
    qsizetype pos = 0;
    while (pos < text.size()) {
        Line line;
        line.begin = pos;
        line.end = pos;
        while (line.end < text.size() && text[line.end] != '\n' && text[line.end] != '\r')
            ++line.end;
        line.next = line.end;
        if (line.next < text.size())
            line.next += text[line.next] == '\r' && line.next + 1 < text.size() &&
                                 text[line.next + 1] == '\n'
                             ? 2
                             : 1;
        lines.append(line);
        pos = line.next;
    }
    return lines;
}

// The line end of the nearest line at or above index that has one; LF when none has.
QByteArrayView lineEndAbove(QByteArrayView text, const QList<Line> &lines, qsizetype index) {
    for (qsizetype i = index; i >= 0; --i) {
        if (lines[i].hasLineEnd())
            return text.sliced(lines[i].end, lines[i].next - lines[i].end);
    }
    return "\n";
}

enum class Kind { Other, Section, Key };

struct Parsed {
    Kind kind = Kind::Other;
    QByteArrayView name;
    qsizetype valueBegin = 0; // in the text: after the "=" and the blanks that follow it
    qsizetype valueEnd = 0;   // the line's text end
};

Parsed parse(QByteArrayView text, const Line &line) {
    Parsed p;
    const QByteArrayView content = text.sliced(line.begin, line.end - line.begin);
    qsizetype first = 0;
    while (first < content.size() && isBlank(uchar(content[first])))
        ++first;
    if (first == content.size() || content[first] == ';')
        return p;
    if (content[first] == '[') {
        const qsizetype close = content.indexOf(']', first + 1);
        const qsizetype nameEnd = close < 0 ? content.size() : close;
        p.kind = Kind::Section;
        p.name = trimBlanks(content.sliced(first + 1, nameEnd - first - 1));
        return p;
    }
    const qsizetype eq = content.indexOf('=');
    if (eq < 0)
        return p;
    p.kind = Kind::Key;
    p.name = trimBlanks(content.first(eq));
    qsizetype valueBegin = eq + 1;
    while (valueBegin < content.size() && isBlank(uchar(content[valueBegin])))
        ++valueBegin;
    p.valueBegin = line.begin + valueBegin;
    p.valueEnd = line.end;
    return p;
}

QString valueOf(QByteArrayView text, const Parsed &key) {
    return decodeUtf8(
        unquote(trimBlanks(text.sliced(key.valueBegin, key.valueEnd - key.valueBegin))));
}

bool sameName(QByteArrayView fileName, QStringView wanted) {
    return decodeUtf8(fileName).compare(wanted, Qt::CaseInsensitive) == 0;
}

// Where ident lives in the first section named section: the section header's line index (-1
// when there is no such section), and the key's line index (-1 when the section lacks it).
struct Location {
    qsizetype sectionLine = -1;
    qsizetype keyLine = -1;
    qsizetype lastKeyLine = -1; // the section's last key line, or its header when it has none
    Parsed key;
};

Location locate(QByteArrayView text, const QList<Line> &lines, QStringView section,
                QStringView ident) {
    Location at;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Parsed p = parse(text, lines[i]);
        if (at.sectionLine < 0) {
            if (p.kind == Kind::Section && sameName(p.name, section)) {
                at.sectionLine = i;
                at.lastKeyLine = i;
            }
            continue;
        }
        if (p.kind == Kind::Section)
            break; // only the first section of the name counts
        if (p.kind != Kind::Key)
            continue;
        at.lastKeyLine = i;
        if (sameName(p.name, ident)) {
            at.keyLine = i;
            at.key = p;
            break;
        }
    }
    return at;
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

QStringView trimBlanks(QStringView text) {
    while (!text.isEmpty() && isBlank(text.front().unicode()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back().unicode()))
        text.chop(1);
    return text;
}

std::optional<QString> findValue(QByteArrayView content, QStringView section, QStringView ident) {
    const Text text = decodeText(content);
    const QByteArrayView body = text.body();
    const Location at = locate(body, splitLines(body), trimBlanks(section), trimBlanks(ident));
    if (at.keyLine < 0)
        return std::nullopt;
    return valueOf(body, at.key);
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
           !id.startsWith(u'[') && !id.startsWith(u';');
}

std::optional<QByteArray> setValue(QByteArrayView content, QStringView section, QStringView ident,
                                   QStringView value) {
    if (!isStorable(section, ident, value))
        return std::nullopt;
    const QStringView sec = trimBlanks(section);
    const QStringView id = trimBlanks(ident);
    const QByteArray valueBytes = value.toUtf8();
    const Text text = decodeText(content);
    const QByteArrayView body = text.body();
    const QList<Line> lines = splitLines(body);
    const Location at = locate(body, lines, sec, id);
    const QByteArrayView lastLineEnd =
        lines.isEmpty() ? QByteArrayView("\n") : lineEndAbove(body, lines, lines.size() - 1);

    QByteArray out;
    out.reserve(body.size() + sec.size() + id.size() + valueBytes.size() + 8);
    const QByteArray keyLine = id.toUtf8() + '=' + valueBytes;
    if (at.keyLine >= 0) {
        out.append(body.first(at.key.valueBegin));
        out.append(valueBytes);
        out.append(body.sliced(at.key.valueEnd));
    } else if (at.sectionLine >= 0) {
        const Line &after = lines[at.lastKeyLine];
        const QByteArrayView eol = lineEndAbove(body, lines, at.lastKeyLine);
        if (after.hasLineEnd()) {
            out.append(body.first(after.next));
            out.append(keyLine);
            out.append(eol);
            out.append(body.sliced(after.next));
        } else {
            // The section's last key is the file's last line, without a line end.
            out.append(body);
            out.append(eol);
            out.append(keyLine);
        }
    } else {
        out.append(body);
        if (!lines.isEmpty() && !lines.back().hasLineEnd())
            out.append(lastLineEnd);
        out.append('[');
        out.append(sec.toUtf8());
        out.append(']');
        out.append(lastLineEnd);
        out.append(keyLine);
    }
    if (!out.endsWith('\n') && !out.endsWith('\r'))
        out.append(lastLineEnd);
    return text.encode(out);
}

QString readBack(QStringView value) {
    const QString decoded = decodeUtf8(value.toUtf8());
    return cut(unquote(trimBlanks(QStringView(decoded))).toString());
}

QList<Entry> entries(QByteArrayView content) {
    const Text text = decodeText(content);
    const QByteArrayView body = text.body();
    QList<Entry> found;
    std::optional<QString> section;
    for (const Line &line : splitLines(body)) {
        const Parsed p = parse(body, line);
        if (p.kind == Kind::Section)
            section = decodeUtf8(p.name);
        else if (p.kind == Kind::Key && section)
            found.append({*section, decodeUtf8(p.name)});
    }
    return found;
}

} // namespace ini
