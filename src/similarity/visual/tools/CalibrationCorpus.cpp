#include "CalibrationCorpus.h"

#include "platform/image/ImageSource.h"
#include "similarity/visual/FeaturePrint.h"
#include "similarity/visual/VisionSimilarityEngine.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTransform>

#include <tbb/parallel_for.h>

#include <map>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace kerravine::calibration {

namespace {

uint32_t fnv1a(const QString& text) {
    uint32_t h = 2166136261u;
    for (char c : text.toUtf8()) {
        h ^= uint8_t(c);
        h *= 16777619u;
    }
    return h;
}

using Rng = std::mt19937;
double uniform(Rng& rng, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

const std::array<double, 256>& toLinear() {
    static const auto t = [] {
        std::array<double, 256> v{};
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            v[size_t(i)] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return v;
    }();
    return t;
}

int toSrgb8(double lin) {
    lin = std::clamp(lin, 0.0, 1.0);
    const double c = lin <= 0.0031308 ? lin * 12.92 : 1.055 * std::pow(lin, 1 / 2.4) - 0.055;
    return std::clamp(int(std::lround(c * 255)), 0, 255);
}

// Per-channel gains in linear light: exposure and white balance.
QImage gains(const QImage& in, double r, double g, double b) {
    QImage out = in.convertToFormat(QImage::Format_RGB32);
    std::array<std::array<uint8_t, 256>, 3> lut{};
    const double k[3] = {r, g, b};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i) lut[size_t(c)][size_t(i)] = uint8_t(toSrgb8(toLinear()[size_t(i)] * k[c]));
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            row[x] = qRgb(lut[0][size_t(qRed(row[x]))], lut[1][size_t(qGreen(row[x]))], lut[2][size_t(qBlue(row[x]))]);
    }
    return out;
}

QImage exposure(const QImage& in, double ev) {
    const double k = std::pow(2.0, ev);
    return gains(in, k, k, k);
}

// Contrast about mid-grey and saturation about the pixel's luma, in encoded values.
QImage contrastSaturation(const QImage& in, double contrast, double saturation, bool mono = false) {
    QImage out = in.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const double r = qRed(row[x]), g = qGreen(row[x]), b = qBlue(row[x]);
            const double l = 0.299 * r + 0.587 * g + 0.114 * b;
            const double s = mono ? 0.0 : saturation;
            auto f = [&](double c) { return std::clamp(int(std::lround(((l + (c - l) * s) - 128) * contrast + 128)), 0, 255); };
            row[x] = qRgb(f(r), f(g), f(b));
        }
    }
    return out;
}

// Keeps a window of `keep` of each side, placed at (fx, fy) of the free room (0..1).
QImage crop(const QImage& in, double keepW, double keepH, double fx, double fy) {
    const int w = std::max(8, int(in.width() * keepW)), h = std::max(8, int(in.height() * keepH));
    const int x = int((in.width() - w) * fx), y = int((in.height() - h) * fy);
    return in.copy(x, y, w, h);
}

QImage rotate(const QImage& in, double degrees) {
    QImage turned = in.transformed(QTransform().rotate(degrees), Qt::SmoothTransformation);
    // Cut away the corners the turn brought in.
    const double t = std::fabs(std::sin(degrees * M_PI / 180.0));
    const int mx = int(std::ceil(in.height() * t)) + 1, my = int(std::ceil(in.width() * t)) + 1;
    const int cx = (turned.width() - in.width()) / 2 + mx, cy = (turned.height() - in.height()) / 2 + my;
    return turned.copy(cx, cy, std::max(8, in.width() - 2 * mx), std::max(8, in.height() - 2 * my));
}

QImage jpegRoundTrip(const QImage& in, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    in.save(&buffer, "JPG", quality);
    QImage out;
    out.loadFromData(bytes, "JPG");
    return out.isNull() ? in : out;
}

QImage noise(const QImage& in, double sigma, Rng& rng) {
    QImage out = in.convertToFormat(QImage::Format_RGB32);
    std::normal_distribution<double> n(0.0, sigma * 255);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            auto f = [&](int c) { return std::clamp(int(std::lround(c + n(rng))), 0, 255); };
            row[x] = qRgb(f(qRed(row[x])), f(qGreen(row[x])), f(qBlue(row[x])));
        }
    }
    return out;
}

// Copies a block of `area` of the image to another place: the subject moved.
QImage movePatch(const QImage& in, double area, Rng& rng) {
    QImage out = in.convertToFormat(QImage::Format_RGB32);
    const int w = int(out.width() * std::sqrt(area)), h = int(out.height() * std::sqrt(area));
    const int sx = int(uniform(rng, 0, out.width() - w)), sy = int(uniform(rng, 0, out.height() - h));
    const int dx = int(uniform(rng, 0, out.width() - w)), dy = int(uniform(rng, 0, out.height() - h));
    const QImage block = out.copy(sx, sy, w, h);
    for (int y = 0; y < h; ++y)
        std::copy_n(reinterpret_cast<const QRgb*>(block.constScanLine(y)), w, reinterpret_cast<QRgb*>(out.scanLine(dy + y)) + dx);
    return out;
}

QImage occlude(const QImage& in, double area, Rng& rng) {
    QImage out = in.convertToFormat(QImage::Format_RGB32);
    const double aspect = uniform(rng, 0.5, 2.0);
    const int w = std::min(out.width(), int(out.width() * std::sqrt(area * aspect)));
    const int h = std::min(out.height(), int(out.height() * std::sqrt(area / aspect)));
    const int x0 = int(uniform(rng, 0, out.width() - w)), y0 = int(uniform(rng, 0, out.height() - h));
    const QRgb colour = qRgb(int(uniform(rng, 0, 255)), int(uniform(rng, 0, 255)), int(uniform(rng, 0, 255)));
    for (int y = y0; y < y0 + h; ++y) std::fill_n(reinterpret_cast<QRgb*>(out.scanLine(y)) + x0, w, colour);
    return out;
}

QImage rescale(const QImage& in, double s) {
    return in.scaled(std::max(8, int(in.width() * s)), std::max(8, int(in.height() * s)), Qt::IgnoreAspectRatio,
                     Qt::SmoothTransformation);
}

}  // namespace

bool inFitSplit(const QString& sourceName) { return fnv1a(sourceName) % 10 < 6; }

QImage makeVariant(const QImage& source, VariantClass kind, uint32_t seed) {
    Rng rng(seed);
    QImage v = source.convertToFormat(QImage::Format_RGB32);
    switch (kind) {
    case VariantClass::sameShot: {
        const double keep = 1 - uniform(rng, 0, 0.04);
        v = crop(v, keep, keep, uniform(rng, 0, 1), uniform(rng, 0, 1));
        v = rotate(v, uniform(rng, -1, 1));
        const double ev = uniform(rng, -0.3, 0.3);
        v = gains(v, std::pow(2, ev) * uniform(rng, 0.97, 1.03), std::pow(2, ev), std::pow(2, ev) * uniform(rng, 0.97, 1.03));
        v = noise(v, uniform(rng, 0, 0.02), rng);
        v = rescale(v, uniform(rng, 0.3, 1.0));
        return jpegRoundTrip(v, int(uniform(rng, 60, 95)));
    }
    case VariantClass::sameMoment: {
        const double keepW = 1 - uniform(rng, 0.05, 0.20), keepH = 1 - uniform(rng, 0.05, 0.20);
        v = crop(v, keepW, keepH, uniform(rng, 0, 1), uniform(rng, 0, 1));
        v = exposure(v, uniform(rng, -1, 1));
        v = contrastSaturation(v, uniform(rng, 0.7, 1.3), uniform(rng, 0.7, 1.3));
        v = movePatch(v, uniform(rng, 0, 0.10), rng);
        return jpegRoundTrip(v, int(uniform(rng, 70, 95)));
    }
    case VariantClass::sameScene: {
        const double keep = 1 - uniform(rng, 0.20, 0.40);
        v = crop(v, keep, keep * uniform(rng, 0.9, 1.1), uniform(rng, 0, 1), uniform(rng, 0, 1));
        if (rng() % 3 == 0) {
            v = contrastSaturation(v, uniform(rng, 0.8, 1.3), 1.0, true);
        } else {
            v = gains(v, uniform(rng, 0.7, 1.4), uniform(rng, 0.8, 1.2), uniform(rng, 0.7, 1.4));
            v = contrastSaturation(v, uniform(rng, 0.7, 1.4), uniform(rng, 0.5, 1.5));
        }
        v = occlude(v, uniform(rng, 0, 0.25), rng);
        return jpegRoundTrip(v, int(uniform(rng, 70, 95)));
    }
    }
    return v;
}

std::vector<Variant> makeVariants(const QImage& source, const QString& sourceName, int perClass) {
    std::vector<Variant> out;
    const uint32_t base = fnv1a(sourceName);
    for (int k = 0; k < kVariantClasses; ++k) {
        for (int i = 0; i < perClass; ++i) {
            const auto kind = VariantClass(k);
            out.push_back({kind, makeVariant(source, kind, base + uint32_t(k * 1000 + i))});
        }
    }
    return out;
}

QStringList wallpaperRoots() { return {QStringLiteral("/usr/share/backgrounds"), QStringLiteral("/usr/share/wallpapers")}; }

std::vector<Source> findSources(const QStringList& roots) {
    std::map<QString, std::pair<qint64, QString>> best;
    for (const QString& root : roots) {
        QDirIterator it(root, {"*.jpg", "*.jpeg", "*.png"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            if (info.fileName().startsWith("screenshot")) continue;
            // "Elephants_3840x2160.jpg" is the same picture as "Elephants.jpg".
            QString name = info.path() + "/" + info.completeBaseName().remove(QRegularExpression("_\\d+x\\d+$"));
            const int contents = path.indexOf("/contents/");
            if (contents >= 0) {
                if (!path.contains("/contents/images/")) continue;
                name = path.left(contents);
            }
            // The decoder refuses symbolic links, which Plasma packages use between sizes.
            const QString file = info.canonicalFilePath();
            image::ImageProperties size;
            try {
                size = image::readProperties(file.toStdString());
            } catch (const std::exception&) {
                continue;
            }
            if (size.uprightWidth() < size.uprightHeight()) continue;
            const qint64 area = size.width * size.height;
            auto& slot = best[name];
            if (area > slot.first) slot = {area, file};
        }
    }
    std::vector<Source> out;
    for (const auto& [name, entry] : best) out.push_back({QFileInfo(name).fileName(), entry.second});
    return out;
}

Measured measure(const std::vector<Source>& all, bool fitSplit, int perClass) {
    std::vector<const Source*> sources;
    for (const Source& s : all)
        if (inFitSplit(s.name) == fitSplit) sources.push_back(&s);

    // Per source: the original's print first, then its variants'.
    struct Printed {
        int kind;  // -1 for the original
        FeaturePrintPtr print;
    };
    std::vector<std::vector<Printed>> printed(sources.size());
    tbb::parallel_for(size_t(0), sources.size(), [&](size_t s) {
        QImage image;
        try {
            image = image::reducedUpright(sources[s]->path.toStdString(), 1024, image::Alpha::overWhite);
        } catch (const std::exception&) {
            return;
        }
        namespace engine = VisionSimilarityEngine;
        if (!engine::hasEnoughDetail(engine::detailDeviation(engine::detailSamples(image)))) return;
        printed[s].push_back({-1, FeaturePrint::fromImage(image)});
        for (Variant& v : makeVariants(image, sources[s]->name, perClass))
            printed[s].push_back({int(v.kind), FeaturePrint::fromImage(v.image)});
    });

    Measured m;
    for (const auto& p : printed) {
        if (p.empty()) continue;
        ++m.sources;
        for (size_t i = 1; i < p.size(); ++i) m.positives[p[i].kind].push_back(rawFeatureDistance(*p[0].print, *p[i].print));
    }
    // Negatives per first source in parallel, then joined in order (deterministic).
    std::vector<std::vector<std::tuple<float, size_t, size_t>>> rows(sources.size());
    tbb::parallel_for(size_t(0), sources.size(), [&](size_t s) {
        for (size_t t = s + 1; t < sources.size(); ++t)
            for (const Printed& a : printed[s])
                for (const Printed& b : printed[t]) rows[s].emplace_back(rawFeatureDistance(*a.print, *b.print), s, t);
    });
    std::vector<std::tuple<float, size_t, size_t>> nearest;
    for (const auto& row : rows) {
        for (const auto& [d, s, t] : row) {
            m.negatives.push_back(d);
            nearest.emplace_back(d, s, t);
        }
    }
    const size_t keep = std::min<size_t>(8, nearest.size());
    std::partial_sort(nearest.begin(), nearest.begin() + std::ptrdiff_t(keep), nearest.end());
    for (size_t i = 0; i < keep; ++i) {
        const auto& [d, s, t] = nearest[i];
        m.nearestNegatives.emplace_back(d, sources[s]->name, sources[t]->name);
    }
    return m;
}

LevelFigures levelFigures(const Measured& m, int level, float radius) {
    LevelFigures f;
    for (int k = 0; k <= level; ++k) {
        for (float d : m.positives[k]) f.hits += calibratedDistance(d) <= radius;
        f.positives += m.positives[k].size();
    }
    for (float d : m.negatives) f.falseMatches += calibratedDistance(d) <= radius;
    f.negatives = m.negatives.size();
    return f;
}

}  // namespace kerravine::calibration
