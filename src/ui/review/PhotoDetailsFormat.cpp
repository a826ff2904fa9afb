#include "ui/review/PhotoDetailsFormat.h"

#include <QDateTime>

#include <array>
#include <cmath>
#include <cstdlib>

namespace kerravine::format {

QLocale uiLocale() { return QLocale(QLocale::English, QLocale::UnitedStates); }

QString byteCount(int64_t bytes) {
    if (bytes == 0) return QStringLiteral("Zero KB");
    const bool negative = bytes < 0;
    const double magnitude = std::abs(double(bytes));
    if (magnitude < 1000) {
        const QString n = QString::number(std::llabs(bytes));
        return (negative ? QStringLiteral("-") : QString()) + n + (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    }
    struct Unit {
        const char* name;
        int decimals;
    };
    static constexpr std::array<Unit, 6> units{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
    double value = magnitude / 1000;
    size_t u = 0;
    // Step up while the rounded value would read 1000 or more ("1 MB", never "1000 KB").
    while (u + 1 < units.size()) {
        const double scale = std::pow(10.0, units[u].decimals);
        if (std::round(value * scale) / scale < 1000) break;
        value /= 1000;
        ++u;
    }
    QString text = QString::number(value, 'f', units[u].decimals);
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    return (negative ? QStringLiteral("-") : QString()) + text + QLatin1Char(' ') + QLatin1String(units[u].name);
}

QString dimensions(int64_t width, int64_t height) {
    return QString::number(width) + QStringLiteral(" × ") + QString::number(height);
}

QString formatName(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return QString();
    return fileName.mid(dot + 1).toUpper();
}

QString captureDate(const std::optional<double>& date) {
    if (!date || !std::isfinite(*date)) return QStringLiteral("Unknown");
    // Seconds since 2001-01-01 UTC.
    constexpr double kReferenceToUnix = 978307200.0;
    const auto ms = static_cast<qint64>(std::floor((*date + kReferenceToUnix) * 1000.0));
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    return uiLocale().toString(local, QStringLiteral("MMM d, yyyy 'at' h:mm AP"));
}

}  // namespace kerravine::format
