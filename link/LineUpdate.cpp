// SPDX-License-Identifier: MIT
#include "LineUpdate.h"

#include <algorithm>
#include <charconv>
#include <string>

// Formats indicator messages in one place, checking both arguments before any byte is produced;
// LineUpdate sends the three pieces as separate writes, while LineRun packs them into its buffer
// for a single one.
std::array<IndicatorWrite, 3> lineUpdateWrites(int line, int value) {
    // A second line digit or a minus sign would break the message format on the wire.
    if (line < 1 || line > 3)
        throw Exception("LineUpdate: line " + std::to_string(line) + " is not 1, 2 or 3");
    if (value < 0)
        throw Exception("LineUpdate: value " + std::to_string(value) + " is negative");
    std::array<IndicatorWrite, 3> writes;
    writes[0].bytes[0] = '/';
    writes[0].size = 1;
    writes[1].bytes[0] = char('0' + line);
    writes[1].size = 1;
    IndicatorWrite &digits = writes[2];
    // Ten bytes hold the largest 32-bit int, 2147483647, so the conversion's error code is not
    // examined.
    const auto end =
        std::to_chars(digits.bytes.data(), digits.bytes.data() + digits.bytes.size(), value).ptr;
    digits.size = uint8_t(end - digits.bytes.data());
    return writes;
}

void LineUpdate(TBComPort &port, int line, int value) {
    for (const IndicatorWrite &write : lineUpdateWrites(line, value))
        port.writeBytes(write.view());
}

void LineRun::add(int line, int value) {
    const std::array<IndicatorWrite, 3> writes = lineUpdateWrites(line, value);
    size_t size = 0;
    for (const IndicatorWrite &write : writes)
        size += write.size;
    // Tested before any copying, so a refused message leaves the run unchanged: after 90 bytes
    // "/21234" still fits.
    if (m_size + size > m_bytes.size())
        throw Exception("LineRun: no room for another message");
    for (const IndicatorWrite &write : writes) {
        std::copy_n(write.bytes.data(), write.size, m_bytes.data() + m_size);
        m_size += write.size;
    }
}

void LineRun::send(TBComPort &port) {
    const std::string_view bytes = view();
    // Emptied before the write, which may throw, so a failed run is not sent again with the next;
    // the view still covers the untouched bytes.
    m_size = 0;
    port.writeBytes(bytes);
}
