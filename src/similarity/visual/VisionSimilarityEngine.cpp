/*
 * Makes feature prints, checks their distances and runs the scan that groups photos by them. A
 * file is decoded to a reduced upright image, refused if its brightness hardly varies, and then
 * printed; the scan does this through extractInPathOrder() for photos without a reusable cache
 * entry. A single photo's error is kept as a line of text, while Cancelled ends the run. The
 * prints then go to AnchorGrouping in path order, and its matches are folded into groups. Raw
 * distances pass checkedDistance() before the grouping sees them.
 */
#include "similarity/visual/VisionSimilarityEngine.h"

#include "platform/Scheduler.h"
#include "platform/image/ImageSource.h"
#include "similarity/ScanSkeleton.h"
#include "similarity/VisualFingerprint.h"
#include "similarity/visual/AnchorGrouping.h"
#include "similarity/visual/PrintProjection.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>

namespace kerravine::VisionSimilarityEngine {

namespace {

Error lowDetailError() { return Error(kDomain, kLowDetailCode, kLowDetailText); }

// Prints of this revision are what feature() makes; an older revision is never reused.
constexpr bool revisionSupported(int64_t revision) { return revision == kFeaturePrintRevision; }

// A photo's cache entry after this run, or the line of its failure.
struct ExtractedFeature {
    std::optional<CachedFeaturePrint> cached;
    std::optional<QString> failure;
};

// entry is null when the cache has nothing for the photo. It is only read; the result holds its
// own CachedFeaturePrint that points to the same print.
ExtractedFeature extract(const Photo& photo, const CachedFeaturePrint* entry, const VisionScanServices& services,
                         const std::stop_token& token) {
    ExtractedFeature out;
    try {
        checkCancelled(token);
        const FileVersion before = services.readVersion(photo.url);
        FeaturePrintPtr print;
        // Each condition alone forces a new print: no entry, another file version, another
        // revision, or an entry without a print.
        if (entry && entry->version.isSameVersion(before) && revisionSupported(entry->revision) && entry->print) {
            print = entry->print;
        } else {
            checkCancelled(token);
            print = services.feature(photo.url, token);
        }
        checkCancelled(token);
        if (!services.readVersion(photo.url).isSameVersion(before))
            throw Error("Kerravine", static_cast<int>(FileProblem::readUnknown), kChangedText);
        // Reached only when both version reads agree, for reused prints as well as new ones, so
        // before describes the file at either end.
        out.cached = CachedFeaturePrint{before, std::move(print), kFeaturePrintRevision};
    } catch (const Cancelled&) {
        // Passed on so that a stop ends the whole scan; the catch-all below would turn it into a
        // failure line.
        throw;
    } catch (...) {
        out.failure = photo.url.fileName() + QStringLiteral(": ") +
                      QString::fromStdString(errorDescription(std::current_exception()));
    }
    return out;
}

bool projectable(const std::vector<FeaturePrintPtr>& prints) {
    if (prints.empty()) return false;
    const size_t size = prints.front()->values().size();
    return std::all_of(prints.begin(), prints.end(),
                       [&](const FeaturePrintPtr& p) { return p && p->values().size() == size && p->isValid(); });
}

// Fills the three functions only. pool and clock stay as given and may be null when scan() passes
// them on.
VisionScanServices withDefaults(VisionScanServices s) {
    if (!s.readVersion) s.readVersion = [](const FileUrl& url) { return FileVersion::read(url.fsPath()); };
    if (!s.feature) s.feature = [](const FileUrl& url, const std::stop_token& t) { return feature(url, t); };
    if (!s.rawDistance) s.rawDistance = [](const FeaturePrint& a, const FeaturePrint& b) { return featureDistance(a, b); };
    return s;
}

}  // namespace

std::array<double, 1024> detailSamples(const QImage& upright) {
    const Canvas canvas = canvasFromImage(upright);
    std::array<double, 1024> samples{};
    for (size_t i = 0; i < samples.size(); ++i) {
        // Four bytes per pixel, of which the first three count. The weights add up to 1, so
        // samples stay within 0 to 255: 200, 100, 50 gives 59.8 + 58.7 + 5.7 = 124.2.
        const uint8_t* px = &canvas[i * 4];
        samples[i] = 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2];
    }
    return samples;
}

// Two passes, mean first. Samples that are half 100 and half 110 have the mean 105 and the
// deviation 5.
double detailDeviation(std::span<const double, 1024> samples) {
    double sum = 0;
    for (double v : samples) sum += v;
    const double mean = sum / 1024.0;
    double squares = 0;
    for (double v : samples) squares += (v - mean) * (v - mean);
    return std::sqrt(squares / 1024.0);
}

// The limit is 0.025 * 255 = 6.375 grey levels, and a deviation of exactly that passes. A
// deviation of 5 gives about 0.0196 and is refused; 10 gives about 0.039 and is enough.
bool hasEnoughDetail(double deviation) { return !(deviation / 255.0 < kMinDetail); }

FeaturePrintPtr feature(const QImage& upright, const std::stop_token& token) {
    checkCancelled(token);
    // A null image has to be refused before detailSamples() draws it. The detail test comes next,
    // so a flat picture costs no print.
    if (upright.isNull()) throw image::ImageError(static_cast<int>(FileProblem::corruptFile), "The file is not a readable image.");
    if (!hasEnoughDetail(detailDeviation(detailSamples(upright)))) throw lowDetailError();
    FeaturePrintPtr print = FeaturePrint::fromImage(upright);
    checkCancelled(token);
    // Checked here, so one bad print is that photo's failure and never reaches a distance.
    if (!print || !print->isValid()) throw Error("Kerravine", static_cast<int>(FileProblem::unsupported), kUnsupportedText);
    return print;
}

FeaturePrintPtr feature(const FileUrl& url, const std::stop_token& token) {
    checkCancelled(token);
    QImage rendition;
    try {
        // The decoder gets no token, so a stop during decoding is noticed at the first check of
        // the image overload called below.
        rendition = image::reducedUpright(url.fsPath(), kFeatureWorkingSize, image::Alpha::overWhite);
    } catch (const image::ImageError& e) {
        // Content that is no image we read is a corrupt file to this method.
        if (e.code() != static_cast<int>(FileProblem::unsupported)) throw;
        // Only the code changes; the decoder's text is kept.
        throw image::ImageError(static_cast<int>(FileProblem::corruptFile), e.what());
    }
    return feature(rendition, token);
}

float checkedDistance(float value) {
    // Both tests are needed: NaN < 0 is false, so only isfinite() catches NaN, while a negative
    // number can be finite. -0 < 0 is false too, so -0 gets past this line.
    if (!std::isfinite(value) || value < 0.0f) throw Error("Kerravine", static_cast<int>(FileProblem::corruptFile), kBadDistanceText);
    return value == 0.0f ? 0.0f : value;  // -0 becomes 0
}

float distance(const FeaturePrint& a, const FeaturePrint& b, const std::stop_token& token) {
    checkCancelled(token);
    return checkedDistance(featureDistance(a, b));
}

VisionScanResult scan(const PhotoList& photos, SimilarityLevel level, const FeaturePrintCache& cache, int concurrency,
                      const Progress& progress, const std::stop_token& token, const VisionScanServices& given) {
    checkCancelled(token);
    if (!revisionSupported(kFeaturePrintRevision))
        throw Error("Kerravine", static_cast<int>(FileProblem::unsupported), kUnsupportedText);
    // Without the print's own data no print is made, not even another one.
    if (!given.feature)
        if (const QString problem = featurePrintModelProblem(); !problem.isEmpty())
            throw Error("Kerravine", static_cast<int>(FileProblem::unsupported), problem.toStdString());
    // The checks above look at given because the defaults hide which members the caller replaced.
    // A missing print model thus ends the run with one error before a photo is read, unless the
    // caller brings its own feature.
    const VisionScanServices services = withDefaults(given);
    // Limits the grouping only; extractInPathOrder() receives concurrency as the caller gave it.
    const int width = std::clamp(concurrency, 1, kMaxScanChildren);
    auto report = [&](double fraction, const QString& text) {
        if (progress) progress(fraction, text);
    };
    const Scheduler* clock = services.clock;
    ScanThrottle throttle(clock ? std::function<double()>([clock] { return clock->nowSeconds(); }) : nullptr);

    const auto extractOne = [&](const Photo& photo, const std::stop_token& child) {
        // The caller's cache is read in place: it outlives the scan.
        const auto hit = cache.constFind(photo.url);
        return extract(photo, hit == cache.constEnd() ? nullptr : &hit.value(), services, child);
    };
    const auto finished = [&](size_t done, size_t total) {
        // Extraction fills the first 0.75 of the bar: 30 of 120 photos report 0.1875.
        if (throttle.due(done == total))
            report(0.75 * double(done) / double(total), QStringLiteral("Analyzing %1 of %2…").arg(done).arg(total));
    };
    const ScanSlots<ExtractedFeature> slots =
        extractInPathOrder<ExtractedFeature>(photos, concurrency, services.pool, token, extractOne, finished);
    const int total = int(slots.photos.size());

    VisionScanResult result;
    std::vector<Photo> printedPhotos;
    std::vector<FeaturePrintPtr> prints;
    for (int i = 0; i < total; ++i) {
        checkCancelled(token);
        // results and photos run in parallel, so one index gives a photo and its outcome. Walking
        // them in order puts the failures and the prints in path order.
        const ExtractedFeature& slot = slots.results[size_t(i)];
        const Photo& photo = slots.photos[i];
        if (slot.cached) {
            result.cache.insert(photo.url, *slot.cached);
            printedPhotos.push_back(photo);
            prints.push_back(slot.cached->print);
        } else if (slot.failure) {
            result.failures.push_back(*slot.failure);
        }
    }
    if (total > 0 && prints.empty())
        throw Error(kDomain, kNoPrintsCode,
                    (QString::fromUtf8(kNoPrintsText) + (result.failures.isEmpty() ? QString() : result.failures.front()))
                        .toStdString());

    report(0.75, QStringLiteral("Indexing visual features…"));
    const std::vector<FeaturePrintPtr> shared = std::move(prints);  // read by every lookup
    checkCancelled(token);
    // The print distance can be searched through projected points; a replaced distance, or
    // prints that the distance would refuse, take the plain search and fail as it does.
    std::optional<AnchorGrouping::AnchorBounds> bounds;
    // The projection is no lookup: it may use every core the caller offers.
    const int projectors = std::clamp(concurrency, 1, int(std::max(1u, std::thread::hardware_concurrency())));
    // hardware_concurrency() may return 0; the max above keeps the clamp's upper bound from
    // falling below its lower one. A concurrency of 16 on 8 hardware threads gives 8 projectors.
    if (!given.rawDistance && projectable(shared)) bounds = printBounds(shared, projectors, token);
    checkCancelled(token);
    report(0.8, QStringLiteral("Grouping matches…"));

    const int printed = int(shared.size());
    const auto& rawDistance = services.rawDistance;
    // a and b index shared, which skips failed photos, so they are not positions in the full photo
    // list. Checking the token at each lookup lets a stop cut a long grouping short.
    const AnchorGrouping::Distance dist = [&](int a, int b) {
        if (a == b) return 0.0f;
        checkCancelled(token);
        return checkedDistance(rawDistance(*shared[size_t(a)], *shared[size_t(b)]));
    };
    const AnchorGrouping::Progress grouped = [&](int decided) {
        // Grouping fills the last 0.2: 50 of 100 decided photos report 0.9.
        if (throttle.due(decided == printed))
            report(0.8 + 0.2 * decided / printed, QStringLiteral("Grouping %1 of %2…").arg(decided).arg(printed));
    };
    const float radius = kRadius[size_t(levelIndex(level))];
    const std::vector<AnchorMatch> matches =
        bounds ? AnchorGrouping::matches(printed, radius, width, dist, *bounds, grouped, token)
               : AnchorGrouping::matches(printed, radius, width, dist, grouped, token);

    QList<SimilarityGroup> groups;
    // Maps an anchor's index to a position in groups, not to a pointer, because push_back may move
    // the elements.
    QHash<int, qsizetype> groupOfAnchor;
    for (int i = 0; i < printed; ++i) {
        checkCancelled(token);
        const AnchorMatch& m = matches[size_t(i)];
        const Photo& photo = printedPhotos[size_t(i)];
        if (auto it = groupOfAnchor.constFind(m.anchor); it != groupOfAnchor.constEnd()) {
            SimilarityGroup& g = groups[*it];
            g.photos.push_back(photo);
            // Only joining photos get a distance; the photo that opened the group has no entry in
            // distances.
            g.distances.insert(photo.url, m.distance);
        } else {
            groupOfAnchor.insert(i, groups.size());
            groups.push_back(SimilarityGroup{photo, {photo}, {}});
        }
    }
    // Groups of one photo are dropped here, since a later photo could still have joined until the
    // loop ended. The rest keep the order in which their anchors opened them.
    for (SimilarityGroup& g : groups)
        if (g.photos.size() >= 2) result.groups.push_back(std::move(g));
    return result;
}

}  // namespace kerravine::VisionSimilarityEngine
