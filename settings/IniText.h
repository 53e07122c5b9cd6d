// SPDX-License-Identifier: MIT
#pragma once

// The INI text rules without any file: reading a key from file content and producing the content
// with one key set. The reading rules are those of the private-profile functions the settings
// file was first written for, so that files edited by hand or copied from that platform read the
// same here:
//  - lines end in LF, CRLF or a lone CR;
//  - a line whose first non-blank character is ";" is a comment;
//  - a line whose first non-blank character is "[" opens a section; its name runs to the first
//    "]" (or to the line end) and is trimmed;
//  - any other line with a "=" is a key: the name before the first "=", the value after it,
//    both trimmed of blanks (space, tab, VT, FF); then one pair of matching double or single
//    quotes around the whole value is dropped, and the blanks inside them are kept;
//  - section and key names compare without regard to case; the first section of a name is the
//    one that counts, and in it the first key of a name;
//  - the content is UTF-8, with or without a byte-order mark, or UTF-16 (little or big endian)
//    after its byte-order mark; UTF-8 bytes that are not decode to U+FFFD and are otherwise kept.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace ini {

// A text read returns at most this many UTF-16 code units.
inline constexpr qsizetype kMaxReadChars = 2047;

// The text without the blanks around it, as the reading rules trim names and values.
QStringView trimBlanks(QStringView text);

// The value of ident in section, trimmed and unquoted but not yet cut; nullopt when the section
// or the key is missing.
std::optional<QString> findValue(QByteArrayView content, QStringView section, QStringView ident);

// The value cut to kMaxReadChars, or def when the key is missing.
QString readString(QByteArrayView content, QStringView section, QStringView ident,
                   const QString &def);

// The value read as text and taken by parseInteger, or def when that gives nothing.
int32_t readInteger(QByteArrayView content, QStringView section, QStringView ident, int32_t def);

// Optional leading blanks, one optional sign, then decimal digits or hexadecimal digits after
// "$", "x" or "0x" (either case). Anything else, and a number outside the 32-bit signed range,
// gives nullopt.
std::optional<int32_t> parseInteger(QStringView text);

// Whether section, ident and value can be stored without changing the file's structure: no CR,
// LF or NUL anywhere, a non-empty ident without "=" that does not start with "[" or ";", a
// non-empty section without "]". Names are taken trimmed, as reads take them.
bool isStorable(QStringView section, QStringView ident, QStringView value);

// The content with ident in section set to value, in the content's encoding and byte-order mark:
// the first such key's line gets the new value and every other line stays as it was; a missing
// key is added to the first section of the name right after its last key (so comment lines that
// end the section stay below it); a missing section is appended with the key. A new line ends
// as the nearest line above it does (LF in content without any line end), and the content
// always ends with a line end. Empty content becomes "[section]\nident=value\n". nullopt when
// !isStorable(...).
std::optional<QByteArray> setValue(QByteArrayView content, QStringView section, QStringView ident,
                                   QStringView value);

// What a read returns after value was stored: the value through UTF-8, trimmed, unquoted, cut.
QString readBack(QStringView value);

struct Entry {
    QString section;
    QString ident;
};

// Every key line below a section header, in file order (shadowed duplicates included), with the
// trimmed names as the file spells them.
QList<Entry> entries(QByteArrayView content);

} // namespace ini
