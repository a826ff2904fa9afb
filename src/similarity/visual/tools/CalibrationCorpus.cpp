/*
 * Makes altered copies of photos from seeded random draws and measures how far apart their prints
 * lie, within one photo and between photos. A pinned list is written from the packages' files,
 * read back, and checked by size and digest before its entries become sources. Each source is
 * reduced, run through chains of small image filters and printed in parallel; results are joined
 * serially, so their order does not depend on thread timing. The source name alone decides both
 * the split and the seeds.
 */
#include "CalibrationCorpus.h"

#include "platform/Errors.h"
#include "platform/FileHash.h"
#include "platform/Files.h"
#include "platform/image/ImageSource.h"
#include "similarity/visual/FeaturePrint.h"
#include "similarity/visual/VisionSimilarityEngine.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTextStream>
#include <QTransform>

#include <sys/stat.h>

#include <tbb/parallel_for.h>

#include <map>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <stdexcept>

namespace kerravine::calibration {

namespace {


using Rng = std::mt19937;
double uniform(Rng& rng, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

// Built on first use, and only once even when several variant-making threads arrive together. It
// holds the sRGB decoding curve, so that gains multiply light instead of encoded values.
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

// The input is clamped first, so a gain that pushes a channel past full light saturates at 255.
// Linear 0.5 encodes to 0.735 and rounds to 188.
int toSrgb8(double lin) {
    lin = std::clamp(lin, 0.0, 1.0);
    const double c = lin <= 0.0031308 ? lin * 12.92 : 1.055 * std::pow(lin, 1 / 2.4) - 0.055;
    return std::clamp(int(std::lround(c * 255)), 0, 255);
}

// Per-channel gains in linear light: exposure and white balance.
QImage gains(const QImage& in, double r, double g, double b) {
    QImage out = in.convertToFormat(QImage::Format_RGB32);
    // One table per channel saves a pow per pixel. With a gain of 2, code 128 decodes to 0.216,
    // doubles to 0.432 and comes back as 176.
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
            // Saturation is applied first, then contrast on its result. A grey pixel has c equal
            // to l, so only contrast moves it: at 1.3, 200 becomes 72 * 1.3 + 128 = 221.6, stored
            // as 222.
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
    // The turned image is a larger bounding box around the same centre, so the cut is centred too.
    // Each margin is the other side's length times the sine, which holds for the small turns used
    // here: 1024x682 at 3 degrees loses 37 pixels left and right and 55 above and below, leaving
    // 950x572.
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
    // The square root turns a share of the area into a share of each side: 0.10 gives 0.316, or
    // 316x189 pixels of 1000x600.
    const int w = int(out.width() * std::sqrt(area)), h = int(out.height() * std::sqrt(area));
    const int sx = int(uniform(rng, 0, out.width() - w)), sy = int(uniform(rng, 0, out.height() - h));
    const int dx = int(uniform(rng, 0, out.width() - w)), dy = int(uniform(rng, 0, out.height() - h));
    // Taken out before anything is written: source and target are drawn independently and may
    // overlap, so a direct copy could read rows already overwritten.
    const QImage block = out.copy(sx, sy, w, h);
    for (int y = 0; y < h; ++y)
        std::copy_n(reinterpret_cast<const QRgb*>(block.constScanLine(y)), w, reinterpret_cast<QRgb*>(out.scanLine(dy + y)) + dx);
    return out;
}

QImage rescale(const QImage& in, double s) {
    return in.scaled(std::max(8, int(in.width() * s)), std::max(8, int(in.height() * s)), Qt::IgnoreAspectRatio,
                     Qt::SmoothTransformation);
}

// A person walked into the frame: head, body and legs standing near the bottom edge, in
// clothes of a random colour, shaded from one side.
QImage walkIn(const QImage& in, Rng& rng) {
    QImage out = in.convertToFormat(QImage::Format_RGB32);
    // The figure's parts are fractions of h, counted down from top. In a picture 600 high with h =
    // 360 and feet = 600, top is 240: the head spans 240 to 297.6, the body 297.6 to 456, the legs
    // 438 to 600. Feet below the picture are clipped by the painter.
    const double h = out.height() * uniform(rng, 0.4, 0.8);
    const double feet = out.height() * uniform(rng, 0.9, 1.05);
    const double x = uniform(rng, 0.1, 0.9) * out.width();
    const double top = feet - h;
    auto shade = [&](QColor c) {
        QLinearGradient g(x - 0.15 * h, 0, x + 0.15 * h, 0);
        g.setColorAt(0, c.lighter(125));
        g.setColorAt(1, c.darker(160));
        return QBrush(g);
    };
    const QColor clothes = QColor::fromHsv(int(uniform(rng, 0, 359)), int(uniform(rng, 60, 220)), int(uniform(rng, 50, 220)));
    const QColor trousers = QColor::fromHsv(int(uniform(rng, 0, 359)), int(uniform(rng, 20, 120)), int(uniform(rng, 30, 120)));
    const QColor skin = QColor::fromHsv(int(uniform(rng, 15, 35)), int(uniform(rng, 60, 140)), int(uniform(rng, 90, 230)));
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(shade(trousers));
    p.drawRoundedRect(QRectF(x - 0.11 * h, top + 0.55 * h, 0.10 * h, 0.45 * h), 0.03 * h, 0.03 * h);
    p.drawRoundedRect(QRectF(x + 0.01 * h, top + 0.55 * h, 0.10 * h, 0.45 * h), 0.03 * h, 0.03 * h);
    p.setBrush(shade(clothes));
    p.drawRoundedRect(QRectF(x - 0.15 * h, top + 0.16 * h, 0.30 * h, 0.44 * h), 0.07 * h, 0.07 * h);
    p.setBrush(shade(skin));
    p.drawEllipse(QPointF(x, top + 0.08 * h), 0.065 * h, 0.08 * h);
    p.end();
    return out;
}

// Two frames of a pan: windows of the same size whose offset along one axis is `amount`
// of the window, in either direction; the second frame is the later shot.
std::pair<QImage, QImage> panFrames(const QImage& in, double amount, bool horizontal, bool forward, Rng& rng) {
    constexpr double kWindow = 1 / 1.3;  // room for a pan of 30 %
    // The second window starts kWindow * amount further on, so the first may start no later than 1
    // - kWindow * (1 + amount) for both to fit. That room is 0.154 at an amount of 0.10 and gone
    // at 0.30; a larger amount would need a smaller window.
    const double along = uniform(rng, 0, 1 - kWindow * (1 + amount)), across = uniform(rng, 0, 1 - kWindow);
    const double jitter = std::clamp(across + uniform(rng, -0.02, 0.02), 0.0, 1 - kWindow);
    auto frame = [&](double a, double c) {
        const double fx = horizontal ? a : c, fy = horizontal ? c : a;
        const int w = int(in.width() * kWindow), h = int(in.height() * kWindow);
        return in.copy(int(in.width() * fx), int(in.height() * fy), w, h);
    };
    // On a side of 1000 with amount 0.2 and along 0.05, both windows are 769 long and start at 50
    // and 203, a shift of about a fifth of the window.
    QImage first = frame(along, across), second = frame(along + kWindow * amount, jitter);
    if (!forward) std::swap(first, second);
    return {first, second};
}

}  // namespace

uint32_t fnv1a(const QString& text) {
    uint32_t h = 2166136261u;
    for (char c : text.toUtf8()) {
        // The cast matters where char is signed: byte 0xC3 would otherwise extend to 0xFFFFFFC3
        // and flip the upper bits of the hash too.
        h ^= uint8_t(c);
        h *= 16777619u;
    }
    return h;
}

// Remainders 0 to 5 go to the fit part, 6 to 9 to the held-out part. Adding or removing pictures
// does not move the others, and pictures sharing a name land on the same side.
bool inFitSplit(const QString& sourceName) { return fnv1a(sourceName) % 10 < 6; }

// The generator is local to the call, so concurrent calls share no random state. Each draw
// advances it: adding, removing or reordering one changes the parameters drawn after it, and with
// them the variants and the measured figures. A null reference in the result tells measure to
// compare with the source itself.
Variant makeVariantPair(const QImage& source, VariantClass kind, uint32_t seed) {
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
        return {kind, jpegRoundTrip(v, int(uniform(rng, 60, 95))), {}};
    }
    case VariantClass::sameMoment: {
        const double keepW = 1 - uniform(rng, 0.05, 0.20), keepH = 1 - uniform(rng, 0.05, 0.20);
        v = crop(v, keepW, keepH, uniform(rng, 0, 1), uniform(rng, 0, 1));
        v = exposure(v, uniform(rng, -1, 1));
        v = contrastSaturation(v, uniform(rng, 0.7, 1.3), uniform(rng, 0.7, 1.3));
        v = movePatch(v, uniform(rng, 0, 0.10), rng);
        return {kind, jpegRoundTrip(v, int(uniform(rng, 70, 95))), {}};
    }
    case VariantClass::sameScene: {
        // The next shots as people take them, one kind per seed: a pan; a zoom-in at another
        // exposure; a pan with someone walking in, under another white balance.
        const uint32_t shot = seed % 3;
        // Drawn before the branch, so the zoom uses up these draws although it ignores their
        // values; moving them into the pan branch would change the zoom's parameters for the same
        // seed.
        const double amount = uniform(rng, 0.10, 0.30);
        const bool horizontal = rng() % 3 != 0, forward = rng() % 2 == 0;
        if (shot == 1) {
            const double zoom = uniform(rng, 1.2, 1.6);
            v = crop(v, 1 / zoom, 1 / zoom, uniform(rng, 0, 1), uniform(rng, 0, 1));
            v = rotate(v, uniform(rng, -2, 2));
            v = exposure(v, (rng() % 2 ? 1 : -1) * uniform(rng, 0.5, 1.0));
            return {kind, jpegRoundTrip(v, int(uniform(rng, 75, 95))), {}};
        }
        // Only next is turned, relit and compressed. first stays a plain window and is returned as
        // the reference, because the pan amount holds between the two windows, not between next
        // and the whole source.
        auto [first, next] = panFrames(v, amount, horizontal, forward, rng);
        next = rotate(next, uniform(rng, -3, 3));
        if (shot == 0) {
            next = exposure(next, uniform(rng, -0.3, 0.3));
        } else {
            next = walkIn(next, rng);
            const double warm = (rng() % 2 ? 1 : -1) * uniform(rng, 0.10, 0.25);
            // Red and blue move in opposite directions by reciprocal factors: warm = 0.25 gives
            // 1.25 and 0.8, warm = -0.20 gives 0.8 and 1.25.
            next = gains(next, 1 + warm, 1, 1 / (1 + warm));
        }
        return {kind, jpegRoundTrip(next, int(uniform(rng, 75, 95))), first};
    }
    }
    return {kind, v, {}};
}

QImage makeVariant(const QImage& source, VariantClass kind, uint32_t seed) {
    return makeVariantPair(source, kind, seed).image;
}

std::vector<Variant> makeVariants(const QImage& source, const QString& sourceName, int perClass) {
    std::vector<Variant> out;
    const uint32_t base = fnv1a(sourceName);
    for (int k = 0; k < kVariantClasses; ++k) {
        for (int i = 0; i < perClass; ++i) {
            const auto kind = VariantClass(k);
            // The step of 1000 keeps the classes' seeds apart while perClass is at most 1000.
            // Consecutive seeds walk through the sameScene kinds: with a base divisible by 3, 2000
            // + i leaves 2, 0, 1 for i = 0, 1, 2, which is a pan with a figure, a plain pan and a
            // zoom.
            out.push_back(makeVariantPair(source, kind, base + uint32_t(k * 1000 + i)));
        }
    }
    return out;
}

// Groups the files by folder and bare name, keeps the largest of each group and lets std::map put
// the groups in order. Unreadable files are passed over without an error; on equal areas the file
// listed first stays.
std::vector<Source> pickPictures(const QStringList& files) {
    std::map<QString, std::pair<qint64, QString>> best;
    for (const QString& path : files) {
        const QFileInfo info(path);
        if (info.fileName().startsWith("screenshot")) continue;
        // "Elephants_3840x2160.jpg" is the same picture as "Elephants.jpg".
        QString name = info.path() + "/" + info.completeBaseName().remove(QRegularExpression("_\\d+x\\d+$"));
        const int contents = path.indexOf("/contents/");
        // Here the key is the part before /contents/, which joins the sizes of one package folder:
        // /usr/share/wallpapers/A/contents/images/1920x1080.png is filed under
        // /usr/share/wallpapers/A and named A.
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
        // The slot is created only after the checks have passed; asking for it earlier would leave
        // rejected pictures in the result with an empty path.
        auto& slot = best[name];
        if (area > slot.first) slot = {area, file};
    }
    std::vector<Source> out;
    for (const auto& [name, entry] : best) out.push_back({QFileInfo(name).fileName(), entry.second});
    return out;
}

namespace {

bool isPictureFile(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == "jpg" || suffix == "jpeg" || suffix == "png";
}

// Where Debian's wallpaper packages put their pictures.
bool inWallpaperFolder(const QString& path) {
    return path.startsWith("/usr/share/backgrounds/") || path.startsWith("/usr/share/wallpapers/");
}

QString sha256Of(int fd, const QString& path) { return QString::fromStdString(toHex(hashFile(fd, path.toStdString()))); }

}  // namespace

QStringList pictureFiles(const QStringList& roots) {
    QStringList files;
    for (const QString& root : roots) {
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (isPictureFile(path)) files.push_back(path);
        }
    }
    return files;
}

QStringList corpusPackages() {
    return {QStringLiteral("gnome-backgrounds"), QStringLiteral("mate-backgrounds"), QStringLiteral("plasma-workspace-wallpapers")};
}

// The macro must expand to a plain string literal, since QStringLiteral adds its prefix at compile
// time.
QString corpusListPath() { return QStringLiteral(KERRAVINE_CALIBRATION_CORPUS_LIST); }

std::vector<PinnedPicture> readCorpusList(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::runtime_error(file.toStdString() + ": " + in.errorString().toStdString());
    std::vector<PinnedPicture> out;
    QTextStream text(&in);
    // The counter also moves on comments and empty rows, since continue still runs the loop's
    // step, so errors name the true line.
    for (int line = 1; !text.atEnd(); ++line) {
        const QString row = text.readLine();
        if (row.isEmpty() || row.startsWith('#')) continue;
        const QStringList f = row.split('\t');
        // Starts as false, so a row without exactly five fields fails the same check as one with
        // an unreadable size.
        bool sizeOk = false;
        PinnedPicture p;
        if (f.size() == 5) p = {f[0], f[1], f[2], f[3].toLongLong(&sizeOk), f[4]};
        if (!sizeOk || p.name.isEmpty() || !p.path.startsWith('/') || p.size < 0 ||
            !QRegularExpression("^[0-9a-f]{64}$").match(p.sha256).hasMatch())
            throw std::runtime_error(file.toStdString() + ":" + std::to_string(line) +
                                     ": expected name, package, absolute path, size and SHA-256, tab-separated");
        out.push_back(p);
    }
    return out;
}

// QSaveFile writes to a temporary file and replaces the target on commit, so an error on the way
// leaves the previous list in place. readCorpusList skips the header rows by their #.
void writeCorpusList(const QString& file, const std::vector<PinnedPicture>& pictures) {
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text))
        throw std::runtime_error(file.toStdString() + ": " + out.errorString().toStdString());
    QTextStream text(&out);
    text << "# The visual calibration corpus: one picture per line, tab-separated.\n"
            "# Written by kerravine-visual-calibrate --write-corpus-list FILE from the files of "
         << corpusPackages().join(", ") << ".\n"
         << "# name\tpackage\tpath\tsize\tsha256\n";
    for (const PinnedPicture& p : pictures) text << p.name << '\t' << p.package << '\t' << p.path << '\t' << p.size << '\t' << p.sha256 << '\n';
    // The stream has its own buffer; committing before the flush could store a list without its
    // last rows.
    text.flush();
    if (!out.commit()) throw std::runtime_error(file.toStdString() + ": " + out.errorString().toStdString());
}

std::vector<PinnedPicture> packagedPictures(const QStringList& packages) {
    QStringList files;
    std::map<QString, QString> packageOf;
    for (const QString& package : packages) {
        QProcess dpkg;
        dpkg.start(QStringLiteral("dpkg-query"), {QStringLiteral("-L"), package});
        if (!dpkg.waitForFinished(-1) || dpkg.exitStatus() != QProcess::NormalExit || dpkg.exitCode() != 0)
            throw std::runtime_error("dpkg-query -L " + package.toStdString() + " failed: is the package installed?");
        for (const QString& path : QString::fromUtf8(dpkg.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
            // Recorded for non-pictures too: pickPictures returns canonical paths, and the target
            // of a link need not have passed the filter below.
            packageOf[path] = package;
            if (inWallpaperFolder(path) && isPictureFile(path) && QFileInfo(path).isFile()) files.push_back(path);
        }
    }
    std::vector<PinnedPicture> out;
    for (const Source& s : pickPictures(files)) {
        // A size reached through a link must itself be a file of one of the packages.
        const auto owner = packageOf.find(s.path);
        if (owner == packageOf.end()) throw std::runtime_error(s.path.toStdString() + " belongs to none of the packages");
        // Size and digest are taken through one descriptor, so both describe the same file even if
        // the path is replaced in between.
        const UniqueFd fd = openRegularFile(s.path.toStdString());
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) throw FileError(errno, s.path.toStdString());
        out.push_back({s.name, owner->second, s.path, qint64(st.st_size), sha256Of(fd.get(), s.path)});
    }
    return out;
}

// Checks run in parallel, each writing only its own slot, and are collected serially in list
// order. A file that cannot be opened for a reason other than absence also ends in missing, with
// the error's text. cleanPath folds the doubled slashes that joining root and path produces.
Corpus loadCorpus(const std::vector<PinnedPicture>& pictures, const QString& root) {
    struct Checked {
        QString missing, changed;
    };
    std::vector<Checked> checked(pictures.size());
    tbb::parallel_for(size_t(0), pictures.size(), [&](size_t i) {
        const PinnedPicture& p = pictures[i];
        const QString path = QDir::cleanPath(root + "/" + p.path);
        try {
            const UniqueFd fd = openRegularFile(path.toStdString());
            struct stat st {};
            if (::fstat(fd.get(), &st) != 0) throw FileError(errno, path.toStdString());
            // The size is compared first because it needs no reading; the file is hashed only when
            // the size agrees.
            if (qint64(st.st_size) != p.size)
                checked[i].changed = QStringLiteral("%1 (%2): %3 bytes, listed with %4").arg(p.name, path).arg(qint64(st.st_size)).arg(p.size);
            else if (const QString digest = sha256Of(fd.get(), path); digest != p.sha256)
                checked[i].changed = QStringLiteral("%1 (%2): SHA-256 %3, listed with %4").arg(p.name, path, digest, p.sha256);
        } catch (const FileError& e) {
            checked[i].missing = e.isMissing() ? QStringLiteral("%1: not installed (package %2)").arg(path, p.package)
                                               : QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(e.what()));
        }
    });
    Corpus out;
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (!checked[i].missing.isEmpty())
            out.missing.push_back(checked[i].missing);
        else if (!checked[i].changed.isEmpty())
            out.changed.push_back(checked[i].changed);
        else
            out.sources.push_back({pictures[i].name, QDir::cleanPath(root + "/" + pictures[i].path)});
    }
    return out;
}

// Null stands both for an unreadable file and for a picture with too little detail; measure and
// trainModel leave such sources out without an error.
QImage sourceImage(const Source& source) {
    QImage image;
    try {
        image = image::reducedUpright(source.path.toStdString(), 1024, image::Alpha::overWhite);
    } catch (const std::exception&) {
        return {};
    }
    namespace engine = VisionSimilarityEngine;
    if (!engine::hasEnoughDetail(engine::detailDeviation(engine::detailSamples(image)))) return {};
    return image;
}

// print is called from several threads at once and must return a non-null pointer, as the result
// is dereferenced unchecked. With perClass = 3 a source usually has the original, 9 variants and 2
// earlier pan shots, so 12 prints. That makes 9 positives per source and 12 * 12 = 144 negatives
// per pair of sources.
Measured measure(const std::vector<Source>& all, bool fitSplit, int perClass, const PrintFunction& given) {
    const PrintFunction print = given ? given : [](const QImage& image) { return FeaturePrint::fromImage(image); };
    std::vector<const Source*> sources;
    for (const Source& s : all)
        if (inFitSplit(s.name) == fitSplit) sources.push_back(&s);

    // Per source: the original's print first, then its variants'.
    struct Printed {
        int kind;      // -1 for the original and the earlier shots
        size_t against;  // the print it is compared with
        FeaturePrintPtr print;
    };
    std::vector<std::vector<Printed>> printed(sources.size());
    tbb::parallel_for(size_t(0), sources.size(), [&](size_t s) {
        const QImage image = sourceImage(*sources[s]);
        if (image.isNull()) return;
        auto& p = printed[s];
        p.push_back({-1, 0, print(image)});
        for (Variant& v : makeVariants(image, sources[s]->name, perClass)) {
            size_t against = 0;
            if (!v.reference.isNull()) {
                // Read before the push, so it is the place the reference's print is about to take.
                // An index stays valid when the vector grows, where a pointer would not.
                against = p.size();
                p.push_back({-1, 0, print(v.reference)});
            }
            p.push_back({int(v.kind), against, print(v.image)});
        }
    });

    Measured m;
    for (const auto& p : printed) {
        if (p.empty()) continue;
        ++m.sources;
        for (const Printed& v : p)
            if (v.kind >= 0) m.positives[v.kind].push_back(rawFeatureDistance(*p[v.against].print, *v.print));
    }
    // Negatives per first source in parallel, then joined in order (deterministic).
    std::vector<std::vector<std::tuple<float, size_t, size_t>>> rows(sources.size());
    tbb::parallel_for(size_t(0), sources.size(), [&](size_t s) {
        // Starting at s + 1 takes each pair of sources once and leaves out pairs within one
        // source. Originals, variants and earlier shots all take part.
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
    // With fewer than 8 negatives, all are kept. Equal distances are ordered by the source indices
    // in the tuple, so ties do not depend on threads.
    const size_t keep = std::min<size_t>(8, nearest.size());
    std::partial_sort(nearest.begin(), nearest.begin() + std::ptrdiff_t(keep), nearest.end());
    for (size_t i = 0; i < keep; ++i) {
        const auto& [d, s, t] = nearest[i];
        m.nearestNegatives.emplace_back(d, sources[s]->name, sources[t]->name);
    }
    return m;
}

namespace {

// The radius is on the calibrated scale while m holds raw distances, so each is converted before
// comparing; a distance equal to the radius counts as a match. first and last index the positives
// and must stay below kVariantClasses.
LevelFigures figuresOfClasses(const Measured& m, int first, int last, float radius) {
    LevelFigures f;
    for (int k = first; k <= last; ++k) {
        for (float d : m.positives[k]) f.hits += calibratedDistance(d) <= radius;
        f.positives += m.positives[k].size();
    }
    for (float d : m.negatives) f.falseMatches += calibratedDistance(d) <= radius;
    f.negatives = m.negatives.size();
    return f;
}

}  // namespace

LevelFigures levelFigures(const Measured& m, int level, float radius) { return figuresOfClasses(m, 0, level, radius); }

LevelFigures classFigures(const Measured& m, int variantClass, float radius) {
    return figuresOfClasses(m, variantClass, variantClass, radius);
}

}  // namespace kerravine::calibration
