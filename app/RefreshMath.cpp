#include "RefreshMath.h"

#include <QByteArray>
#include <QString>

#include <cmath>
#include <limits>

int32_t LoadPercent(double fraction) {
    const double percent = std::round(fraction * 100.0); // std::round: halves away from zero
    if (std::isnan(percent))
        return 0;
    if (percent >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (percent <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(percent);
}

int32_t IndicatorValue(int32_t position) {
    int32_t tens = position / 10;
    const int32_t rest = position % 10;
    if (rest > 5 || (rest == 5 && tens % 2 != 0))
        ++tens;
    return tens;
}

QByteArray CutPortName(const QString &name) {
    constexpr int kMaxBytes = 23;
    QByteArray bytes = name.toUtf8();
    if (bytes.size() <= kMaxBytes)
        return bytes;
    int end = kMaxBytes;
    // Step back over continuation bytes (10xxxxxx) so the cut falls between characters.
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    bytes.truncate(end);
    return bytes;
}
