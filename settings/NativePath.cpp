// SPDX-License-Identifier: MIT
#include "NativePath.h"

#include <QStringDecoder>

namespace {

// Converts path names between raw bytes and UTF-16 in both directions. Decoding measures a run of
// well-formed sequences, decodes that run in one go, then escapes the single byte that stopped it
// and resumes right after. Encoding mirrors this, splitting the text at each escape unit. Both
// directions depend on the same escape base and range.
bool inRange(QByteArrayView bytes, qsizetype i, uchar low, uchar high) {
    return i < bytes.size() && uchar(bytes[i]) >= low && uchar(bytes[i]) <= high;
}

// The length of the well-formed UTF-8 sequence at i (the Unicode standard's table of them), or
// 0 when the byte there does not start one.
qsizetype sequenceLength(QByteArrayView bytes, qsizetype i) {
    const uchar lead = uchar(bytes[i]);
    if (lead < 0x80)
        return 1;
    qsizetype length;
    uchar low = 0x80;
    uchar high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    // Only the second byte has a range narrowed by the lead. A sequence cut off by the end of the
    // input also fails here or in the loop, since inRange checks the size first.
    if (!inRange(bytes, i + 1, low, high))
        return 0;
    for (qsizetype k = 2; k < length; ++k) {
        if (!inRange(bytes, i + k, 0x80, 0xBF))
            return 0;
    }
    return length;
}

constexpr char16_t kEscapeBase = 0xDC00;

// Escapes start at 0x80 because ASCII bytes always decode. A unit after a high surrogate is half
// of a real character: U+1F480 is D83D DC80, and its DC80 must not turn into byte 0x80.
bool isEscape(QStringView path, qsizetype i) {
    const char16_t unit = path[i].unicode();
    const bool pairsWithPrevious = i > 0 && path[i - 1].isHighSurrogate();
    return unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF && !pairsWithPrevious;
}

} // namespace

QString pathFromBytes(QByteArrayView bytes) {
    QString path;
    path.reserve(bytes.size());
    qsizetype i = 0;
    while (i < bytes.size()) {
        qsizetype end = i;
        while (end < bytes.size()) {
            const qsizetype length = sequenceLength(bytes, end);
            if (length == 0)
                break;
            end += length;
        }
        // Not QString::fromUtf8, which would drop a U+FEFF at the start of the run.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless |
                                                         QStringConverter::Flag::ConvertInitialBom);
        path.append(decoder.decode(bytes.sliced(i, end - i)));
        if (end < bytes.size()) {
            // One byte is escaped per pass, so a truncated E2 82 becomes DCE2 DC82.
            path.append(QChar(char16_t(kEscapeBase + uchar(bytes[end]))));
            ++end;
        }
        i = end;
    }
    return path;
}

QByteArray pathToBytes(QStringView path) {
    QByteArray bytes;
    bytes.reserve(path.size());
    qsizetype i = 0;
    while (i < path.size()) {
        qsizetype end = i;
        while (end < path.size() && !isEscape(path, end))
            ++end;
        bytes.append(path.sliced(i, end - i).toUtf8());
        if (end < path.size()) {
            // isEscape limits the difference to 0x80..0xFF, so it fits one byte: DCE2 gives back
            // E2.
            bytes.append(char(path[end].unicode() - kEscapeBase));
            ++end;
        }
        i = end;
    }
    return bytes;
}
