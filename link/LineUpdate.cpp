#include "LineUpdate.h"

std::array<QByteArray, 3> lineUpdateWrites(int line, int value) {
    // A second line digit or a minus sign would break the message format on the wire.
    if (line < 1 || line > 3)
        throw Exception("LineUpdate: line " + std::to_string(line) + " is not 1, 2 or 3");
    if (value < 0)
        throw Exception("LineUpdate: value " + std::to_string(value) + " is negative");
    return {QByteArray("/"), QByteArray::number(line), QByteArray::number(value)};
}

void LineUpdate(TBComPort &port, int line, int value) {
    for (const QByteArray &write : lineUpdateWrites(line, value))
        port.WriteStr(QString::fromLatin1(write));
}
