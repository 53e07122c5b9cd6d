// SPDX-License-Identifier: MIT
// The INI text rules against any file content and any section, key and value. The input is a
// mode byte, then the section, the key and the value, each ended by a NUL (bit 0 of the mode:
// as UTF-16LE code units ended by a 0 unit, so that lone surrogates reach the rules; else as
// UTF-8 bytes), then the file content, all the rest, byte for byte.
//
// Besides memory and undefined-behaviour faults, a finding is any broken promise of IniText.h:
// setValue refusing what isStorable accepts or the reverse; after a write, a read of the key
// that does not give readBack(value); any other key that reads differently than before; a key
// count that grows by anything but the one key added; a byte-order mark, and so the encoding,
// that the write changed. And an integer that does not read back
// from the forms parseInteger accepts.

#include "IniText.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

constexpr qsizetype kMaxEntriesChecked = 256;

[[noreturn]] void finding(const char *what) {
    std::fprintf(stderr, "ini finding: %s\n", what);
    std::abort();
}

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    QString utf8Part() {
        const size_t begin = m_position;
        while (m_position < m_size && m_data[m_position] != 0) {
            ++m_position;
        }
        // Not QString::fromUtf8, which would drop a U+FEFF at the start of the part.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless |
                                                         QStringConverter::Flag::ConvertInitialBom);
        const QString part = decoder.decode(
            QByteArrayView(m_data + begin, static_cast<qsizetype>(m_position - begin)));
        m_position = std::min(m_position + 1, m_size);
        return part;
    }

    QString utf16Part() {
        QString part;
        while (m_position + 1 < m_size) {
            const auto unit =
                static_cast<char16_t>(m_data[m_position] | m_data[m_position + 1] << 8);
            m_position += 2;
            if (unit == 0) {
                return part;
            }
            part.append(QChar(unit));
        }
        m_position = m_size;
        return part;
    }

    QByteArrayView rest() const {
        return QByteArrayView(m_data + m_position, static_cast<qsizetype>(m_size - m_position));
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_position = 0;
};

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

QStringView trimmed(QStringView name) {
    while (!name.isEmpty() && isBlank(name.front())) {
        name = name.sliced(1);
    }
    while (!name.isEmpty() && isBlank(name.back())) {
        name.chop(1);
    }
    return name;
}

bool sameName(QStringView a, QStringView b) {
    return trimmed(a).compare(trimmed(b), Qt::CaseInsensitive) == 0;
}

void checkWrite(QByteArrayView before, const QString &section, const QString &ident,
                const QString &value) {
    const std::optional<QByteArray> after = ini::setValue(before, section, ident, value);
    if (after.has_value() != ini::isStorable(section, ident, value)) {
        finding("setValue and isStorable disagree");
    }
    if (!after) {
        return;
    }
    for (QByteArrayView mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
        if (before.startsWith(mark) != after->startsWith(mark)) {
            finding("the write changed the byte-order mark");
        }
    }
    const QString marker = QStringLiteral("\u2400missing");
    if (ini::readString(*after, section, ident, marker) != ini::readBack(value)) {
        finding("the key written does not read back as readBack(value)");
    }

    const QList<ini::Entry> old = ini::entries(before);
    const bool added = !ini::findValue(before, section, ident).has_value();
    if (ini::entries(*after).size() != old.size() + (added ? 1 : 0)) {
        finding("the write changed the number of keys by more than the key it added");
    }
    for (qsizetype k = 0; k < std::min(old.size(), kMaxEntriesChecked); ++k) {
        const ini::Entry &entry = old[k];
        if (sameName(entry.section, section) && sameName(entry.ident, ident)) {
            continue;
        }
        if (ini::findValue(before, entry.section, entry.ident) !=
            ini::findValue(*after, entry.section, entry.ident)) {
            finding("the write changed another key");
        }
    }
}

// Every form parseInteger accepts gives n back.
void checkIntegerForms(int32_t n) {
    const int64_t wide = n;
    const QString sign = wide < 0 ? QStringLiteral("-") : QString();
    const QString hex = QString::number(wide < 0 ? -wide : wide, 16);
    const QString forms[] = {QString::number(n), QStringLiteral(" \t") + QString::number(n),
                             sign + QStringLiteral("$") + hex,
                             sign + QStringLiteral("0x") + hex.toUpper(),
                             sign + QStringLiteral("X") + hex};
    for (const QString &form : forms) {
        if (ini::parseInteger(form) != n) {
            finding("an integer does not read back");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    Reader reader(data + 1, size - 1);
    const bool utf16 = (data[0] & 1) != 0;
    const QString section = utf16 ? reader.utf16Part() : reader.utf8Part();
    const QString ident = utf16 ? reader.utf16Part() : reader.utf8Part();
    const QString value = utf16 ? reader.utf16Part() : reader.utf8Part();
    const QByteArrayView content = reader.rest();

    checkWrite(content, section, ident, value);

    const std::optional<int32_t> number = ini::parseInteger(value);
    if (number) {
        checkIntegerForms(*number);
    }
    // Its result has no property to check beyond parseInteger's; the reading itself is fuzzed.
    (void)ini::readInteger(content, section, ident, 1);
    return 0;
}
