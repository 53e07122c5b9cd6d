// SPDX-License-Identifier: MIT
#include "PortName.h"

#include <climits>

namespace {

constexpr qsizetype kMaxNameBytes = 23;
constexpr qsizetype kMaxPathBytes = PATH_MAX - 1;

} // namespace

QByteArray cutPortName(QStringView name) {
    const qsizetype limit = name.startsWith(u'/') ? kMaxPathBytes : kMaxNameBytes;
    QByteArray bytes = name.toUtf8();
    if (bytes.size() <= limit)
        return bytes;
    qsizetype end = limit;
    // Step back over continuation bytes (10xxxxxx) so the cut falls between characters.
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    bytes.truncate(end);
    return bytes;
}
