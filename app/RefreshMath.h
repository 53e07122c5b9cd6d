#pragma once

#include <cstdint>

// A load fraction as a whole percent, the way "%0.0f%" prints it: halves away from zero,
// not limited to 0-100 (a negative time step gives figures above 100). Saturates at the
// integer range.
int32_t LoadPercent(double fraction);

// The indicator's 0-10 value of a bar position: position / 10, halves to the even neighbour.
int32_t IndicatorValue(int32_t position);

// A port name in UTF-8, cut to at most 23 bytes without splitting a character.
class QByteArray;
class QString;
QByteArray CutPortName(const QString &name);
