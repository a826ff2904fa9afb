#include "ui/review/ByteCount.h"

#include <cmath>
#include <cstdlib>

namespace kerravine {

QString formatFileByteCount(int64_t bytes) {
    if (bytes == 0) return QStringLiteral("Zero KB");
    const int64_t magnitude = std::llabs(bytes);
    if (magnitude == 1) return QString::number(bytes) + QStringLiteral(" byte");
    if (magnitude < 1000) return QString::number(bytes) + QStringLiteral(" bytes");
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes) / 1000;
    int unit = 0;
    for (;;) {
        const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
        const double scale = std::pow(10.0, decimals);
        const double rounded = std::round(value * scale) / scale;
        // 999,999 bytes read "1 MB", not "1000 KB".
        if (std::abs(rounded) >= 1000 && unit + 1 < int(std::size(units))) {
            value /= 1000;
            ++unit;
            continue;
        }
        QString text = QString::number(rounded, 'f', decimals);
        if (text.contains(u'.')) {
            while (text.endsWith(u'0')) text.chop(1);
            if (text.endsWith(u'.')) text.chop(1);
        }
        return text + u' ' + QLatin1String(units[unit]);
    }
}

}  // namespace kerravine
