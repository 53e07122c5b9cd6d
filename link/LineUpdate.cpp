#include "LineUpdate.h"

void LineUpdate(TBComPort &port, int line, int value) {
    // A second line digit or a minus sign would break the message format on the wire.
    if (line < 1 || line > 3)
        throw Exception("LineUpdate: line " + std::to_string(line) + " is not 1, 2 or 3");
    if (value < 0)
        throw Exception("LineUpdate: value " + std::to_string(value) + " is negative");
    port.WriteStr(QStringLiteral("/"));
    port.WriteStr(QString::number(line));
    port.WriteStr(QString::number(value));
}
