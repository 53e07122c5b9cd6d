// SPDX-License-Identifier: MIT
#include "LineUpdate.h"

#include <charconv>
#include <string>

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
    const auto end =
        std::to_chars(digits.bytes.data(), digits.bytes.data() + digits.bytes.size(), value).ptr;
    digits.size = uint8_t(end - digits.bytes.data());
    return writes;
}

void LineUpdate(TBComPort &port, int line, int value) {
    for (const IndicatorWrite &write : lineUpdateWrites(line, value))
        port.writeBytes(write.view());
}
