// SPDX-License-Identifier: MIT
#include "DesktopEntry.h"

#include <QList>

#include <algorithm>

namespace desktopentry {

namespace {

const QByteArray kGroup = "[Desktop Entry]";

// Characters that freedesktop's desktop entry rules reserve in an Exec argument: an argument
// holding one is quoted.
bool reserved(QChar c) {
    return QStringView(u" \t\n\"'\\><~|&;$*?#()`").contains(c);
}

// Inside double quotes, these four are written with a backslash before them.
bool escapedInQuotes(QChar c) {
    return c == u'"' || c == u'`' || c == u'$' || c == u'\\';
}

QString quoted(const QString &argument) {
    if (!argument.isEmpty() && std::none_of(argument.begin(), argument.end(), reserved))
        return argument;
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (escapedInQuotes(c))
            out += u'\\';
        out += c;
    }
    return out + u'"';
}

// A string value's own escapes, over whatever the quoting made of the arguments.
QString escapedValue(const QString &text) {
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString unescapedValue(const QString &value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i].unicode()) {
        case u's':
            out += u' ';
            break;
        case u'n':
            out += u'\n';
            break;
        case u't':
            out += u'\t';
            break;
        case u'r':
            out += u'\r';
            break;
        case u'\\':
            out += u'\\';
            break;
        default:
            // Not a value escape: left for the quoting rules to read.
            out += u'\\';
            out += value[i];
        }
    }
    return out;
}

// Field codes are read before the quoting, as desktops do: "%%" is a "%", and the codes that
// stand for files, URLs, the icon or the name give nothing when a session starts the entry.
QString withoutFieldCodes(const QString &text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') {
            out += text[i];
        } else if (i + 1 < text.size() && text[++i] == u'%') {
            out += u'%';
        }
    }
    return out;
}

struct Key {
    QByteArray name;
    QByteArray value;
};

// The keys of the entry's own group, in their order. Other groups (actions) say nothing about
// how the session starts the entry.
QList<Key> entryKeys(const QByteArray &entry) {
    QList<Key> keys;
    bool inGroup = false;
    for (QByteArray line : entry.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith('[')) {
            inGroup = line == kGroup;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inGroup || line.startsWith('#') || equals < 0)
            continue;
        keys.append({line.left(equals).trimmed(), line.mid(equals + 1).trimmed()});
    }
    return keys;
}

// A key's value; of a key given twice, the later one, as GLib reads it.
std::optional<QByteArray> valueOf(const QList<Key> &keys, const QByteArray &name) {
    for (auto key = keys.crbegin(); key != keys.crend(); ++key)
        if (key->name == name)
            return key->value;
    return std::nullopt;
}

bool isTrue(const std::optional<QByteArray> &value) {
    return value && (*value == "true" || *value == "1");
}

bool isFalse(const std::optional<QByteArray> &value) {
    return value && (*value == "false" || *value == "0");
}

} // namespace

QString execValue(const QStringList &arguments) {
    QStringList words;
    for (const QString &argument : arguments)
        words << quoted(argument);
    return escapedValue(words.join(u' ').replace(u'%', QLatin1String("%%")));
}

std::optional<QStringList> execArguments(const QString &value) {
    const QString text = withoutFieldCodes(unescapedValue(value));
    QStringList arguments;
    QString word;
    bool inWord = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inWord)
                arguments << word;
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == u'"') {
            for (++i;; ++i) {
                if (i == text.size())
                    return std::nullopt;
                if (text[i] == u'"')
                    break;
                if (text[i] == u'\\' && i + 1 < text.size() && escapedInQuotes(text[i + 1]))
                    ++i;
                word += text[i];
            }
        } else if (c == u'\'') {
            // Not in freedesktop's rules, but desktops split Exec as a shell would.
            const qsizetype end = text.indexOf(u'\'', i + 1);
            if (end < 0)
                return std::nullopt;
            word += text.mid(i + 1, end - i - 1);
            i = end;
        } else if (c == u'\\' && i + 1 < text.size()) {
            word += text[++i];
        } else {
            word += c;
        }
    }
    if (inWord)
        arguments << word;
    return arguments;
}

QByteArray withExec(const QByteArray &entry, const QStringList &arguments) {
    const QByteArray exec = "Exec=" + execValue(arguments).toUtf8();
    QList<QByteArray> lines = entry.split('\n');
    bool inGroup = false;
    for (QByteArray &line : lines) {
        if (line.startsWith('['))
            inGroup = line.trimmed() == kGroup;
        else if (inGroup && line.startsWith("Exec") && line.mid(4).trimmed().startsWith('='))
            line = exec;
    }
    return lines.join('\n');
}

bool startsAtSignIn(const QByteArray &entry,
                    const std::function<bool(const QString &program)> &isThisProgram) {
    const QList<Key> keys = entryKeys(entry);
    if (valueOf(keys, "Type") != QByteArray("Application") || isTrue(valueOf(keys, "Hidden")) ||
        isFalse(valueOf(keys, "X-GNOME-Autostart-enabled")))
        return false;
    const std::optional<QByteArray> exec = valueOf(keys, "Exec");
    if (!exec)
        return false;
    const std::optional<QStringList> arguments = execArguments(QString::fromUtf8(*exec));
    return arguments && !arguments->isEmpty() && isThisProgram(arguments->first());
}

} // namespace desktopentry
