#include "film/engine/FilmGrain.h"

#include "film/engine/FilmContract.h"
#include "film/engine/FilmImageOps.h"
#include "film/engine/FilmSpatialError.h"
#include "film/engine/FilmVectorMath.h"
#include "platform/Errors.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <mutex>
#include <utility>

namespace kerravine {

namespace {

constexpr int kGrainModes = 64;
constexpr std::size_t kCacheEntries = 8;
constexpr int kTile = 64;      // columns per tile: one tile's column factors (≤ 98 KB) stay in L2
constexpr int kBandRows = 32;  // rows that share each tile's column factors while they are cached

double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

double clampAmount(double amount) { return std::isfinite(amount) && amount >= 0 ? std::min(amount, 1.0) : 0.0; }

// Typed keys compared by exact value: distinct numbers never share an entry.
struct FieldKey {
    double cv, correlation;
    bool monochrome;
    std::uint32_t seed;
    bool operator==(const FieldKey&) const = default;
};

struct KernelKey {
    FieldKey field;
    Vec3d footprint;
    double densityScale;
    Vec3d minimum, range;
    double densityAmount;
    bool operator==(const KernelKey&) const = default;
};

// One mode as evaluated: its wave vector and per-channel amplitudes with the pixel response
// and 1/√M folded in.
struct Wave {
    double kx, ky;
    float cosine[3], sine[3];
};

struct GrainKernel {
    std::vector<Wave> waves;
    FilmGrainTables deviation;
};

double baked(double v) {
    // Round through the kernel's printed form, so the constants match the text form exactly.
    const std::string s = grainKernelNumber(v);
    double out = v;
    std::from_chars(s.data(), s.data() + s.size(), out);
    return out;
}

std::vector<Wave> bakeWaves(const FilmGrainField& field, const Vec3d& footprint) {
    const auto& modes = field.statistics.modes;
    FILM_REQUIRE(field.realization.cosine.size() >= modes.size() && field.realization.sine.size() >= modes.size(),
                 "the realisation must hold an amplitude per mode");
    const double norm = 1.0 / std::sqrt(double(modes.size()));
    std::vector<Wave> waves;
    for (std::size_t m = 0; m < modes.size(); ++m) {
        Wave w{baked(modes[m].kx), baked(modes[m].ky), {}, {}};
        for (std::size_t c = 0; c < 3; ++c) {
            const double r = FilmGrainStatistics::modePixelResponse(modes[m], footprint[c]) * norm;
            w.cosine[c] = float(baked(r * field.realization.cosine[m][c]));
            w.sine[c] = float(baked(r * field.realization.sine[m][c]));
        }
        waves.push_back(w);
    }
    return waves;
}

FILM_VECTOR_CLONES void accumulateWave(float* __restrict out, const float* __restrict ca, const float* __restrict sa,
                                       float p, float q, int n) {
    for (int i = 0; i < n; ++i) out[i] += ca[i] * p + sa[i] * q;
}

// The same for four rows at once (p, q: one per row), each column factor loaded once for all
// four: the single-row loop is bound by its loads. Each row's sum is the single-row one.
FILM_VECTOR_CLONES void accumulateWave4(float* __restrict o0, float* __restrict o1, float* __restrict o2,
                                        float* __restrict o3, const float* __restrict ca,
                                        const float* __restrict sa, const float* __restrict p,
                                        const float* __restrict q, int n) {
    const float p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3];
    const float q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
    for (int i = 0; i < n; ++i) {
        const float c = ca[i], s = sa[i];
        o0[i] += c * p0 + s * q0;
        o1[i] += c * p1 + s * q1;
        o2[i] += c * p2 + s * q2;
        o3[i] += c * p3 + s * q3;
    }
}

// The noise Σ_m C·cos(φ) + S·sin(φ), φ = (x·kx + y·ky)·footprint_c, evaluated separably. φ is
// linear in x and y, so with a = x·kx·f and b = y·ky·f:
//   C·cos(a + b) + S·sin(a + b) = cos a·(C·cos b + S·sin b) + sin a·(S·cos b − C·sin b)
//                               = ca·P + sa·Q.
// ca/sa depend on the column only (tabulated once per image), P/Q on the row only (once per
// row), so a pixel costs two multiply-adds per mode and channel instead of a sine and a cosine.
// The trigonometry is done in double, which keeps large angles accurate; the per-pixel sum runs
// over the modes in a fixed order, so results are the same for any split into threads.
class SeparableNoise {
public:
    SeparableNoise(const std::vector<Wave>& waves, const Vec3d& footprint, int channels, int width)
        : waves_(waves), footprint_(footprint), channels_(channels), width_(width), modes_(int(waves.size())),
          ca_(std::size_t(channels) * waves.size() * std::size_t(width)), sa_(ca_.size()) {
        tbb::parallel_for(0, channels_ * modes_, [&](int cm) {
            const int c = cm / modes_, m = cm % modes_;
            const double k = waves_[std::size_t(m)].kx * footprint_[std::size_t(c)];
            float* ca = &ca_[std::size_t(cm) * std::size_t(width_)];
            float* sa = &sa_[std::size_t(cm) * std::size_t(width_)];
            for (int x = 0; x < width_; ++x) {
                const double a = (x + 0.5) * k;
                ca[x] = float(std::cos(a));
                sa[x] = float(std::sin(a));
            }
        });
    }

    std::size_t rowFactorCount() const { return std::size_t(channels_) * std::size_t(modes_); }

    // P and Q of row y, channel-major.
    void rowFactors(int y, float* p, float* q) const {
        for (int c = 0; c < channels_; ++c)
            for (int m = 0; m < modes_; ++m) {
                const Wave& w = waves_[std::size_t(m)];
                const double b = (y + 0.5) * w.ky * footprint_[std::size_t(c)];
                const double cb = std::cos(b), sb = std::sin(b);
                const std::size_t i = std::size_t(c) * std::size_t(modes_) + std::size_t(m);
                p[i] = float(w.cosine[c] * cb + w.sine[c] * sb);
                q[i] = float(w.sine[c] * cb - w.cosine[c] * sb);
            }
    }

    // Noise of channel c at columns x0 ... x0 + n − 1 of the row whose factors are p, q.
    void tile(int c, const float* p, const float* q, int x0, int n, float* out) const {
        std::fill_n(out, n, 0.0f);
        for (int m = 0; m < modes_; ++m) {
            const std::size_t cm = std::size_t(c) * std::size_t(modes_) + std::size_t(m);
            const float* ca = &ca_[cm * std::size_t(width_) + std::size_t(x0)];
            const float* sa = &sa_[cm * std::size_t(width_) + std::size_t(x0)];
            accumulateWave(out, ca, sa, p[cm], q[cm], n);
        }
    }

    // Noise of channel c at columns x0 ... x0 + n − 1 of four rows, whose factors are
    // p[r·stride], q[r·stride] (r < 4), into out[r·kTile].
    void tile4(int c, const float* p, const float* q, std::size_t stride, int x0, int n, float* out) const {
        std::fill_n(out, 4 * kTile, 0.0f);
        for (int m = 0; m < modes_; ++m) {
            const std::size_t cm = std::size_t(c) * std::size_t(modes_) + std::size_t(m);
            const float* ca = &ca_[cm * std::size_t(width_) + std::size_t(x0)];
            const float* sa = &sa_[cm * std::size_t(width_) + std::size_t(x0)];
            const float pm[4] = {p[cm], p[cm + stride], p[cm + 2 * stride], p[cm + 3 * stride]};
            const float qm[4] = {q[cm], q[cm + stride], q[cm + 2 * stride], q[cm + 3 * stride]};
            accumulateWave4(out, out + kTile, out + 2 * kTile, out + 3 * kTile, ca, sa, pm, qm, n);
        }
    }

    // Calls fn(y, c, x0, n, noise) for every row in [y0, y1), channel and tile of n ≤ kTile
    // columns. Rows go in bands, tile by tile, so a tile's column factors are read from cache by
    // every row of the band instead of streaming the whole table once per row.
    template <typename Fn>
    void forEachTile(int y0, int y1, Fn&& fn) const {
        const std::size_t count = rowFactorCount();
        std::vector<float> p(count * kBandRows), q(count * kBandRows);
        float noise[4 * kTile];
        for (int b0 = y0; b0 < y1; b0 += kBandRows) {
            const int b1 = std::min(y1, b0 + kBandRows);
            for (int y = b0; y < b1; ++y) rowFactors(y, &p[std::size_t(y - b0) * count], &q[std::size_t(y - b0) * count]);
            for (int x0 = 0; x0 < width_; x0 += kTile) {
                const int n = std::min(kTile, width_ - x0);
                int y = b0;
                for (; y + 4 <= b1; y += 4)
                    for (int c = 0; c < channels_; ++c) {
                        tile4(c, &p[std::size_t(y - b0) * count], &q[std::size_t(y - b0) * count], count, x0, n, noise);
                        for (int r = 0; r < 4; ++r) fn(y + r, c, x0, n, noise + r * kTile);
                    }
                for (; y < b1; ++y)
                    for (int c = 0; c < channels_; ++c) {
                        tile(c, &p[std::size_t(y - b0) * count], &q[std::size_t(y - b0) * count], x0, n, noise);
                        fn(y, c, x0, n, noise);
                    }
            }
        }
    }

private:
    const std::vector<Wave>& waves_;
    Vec3d footprint_;
    int channels_, width_, modes_;
    std::vector<float> ca_, sa_;  // [channel][mode][column]
};

// One tile of grain applied: the density moved by noise × deviation × amount, clamped so it
// stays inside the layer's range. The deviation table is read linearly, NaN reading its first
// node as a cube lookup would; selections are masks so the loop vectorises.
FILM_VECTOR_CLONES void applyGrainTile(float* __restrict row, const float* __restrict noise,
                                       const float* __restrict table, int n, float scale, float inverseScale,
                                       float amount, float low, float high) {
    using film_math::select;
    constexpr float top = float(kGrainTableSize - 1);
    for (int i = 0; i < n; ++i) {
        const float v = row[i];
        const float d = v * scale;
        const float a = d - low, b = high - d;
        const float nearer = select(b < a, b, a);  // fmin for numbers
        const float room = select(nearer > 0.0f, nearer, 0.0f);
        const float p = film_math::clampTo(v, 0.0f, 1.0f) * top;
        const int i0 = int(p);
        const int i1 = i0 + 1 < kGrainTableSize ? i0 + 1 : kGrainTableSize - 1;
        const float t0 = table[i0];
        const float deviation = t0 + (table[i1] - t0) * (p - float(i0));
        const float raw = noise[i] * deviation * amount;
        // std::clamp(raw, −room, room)
        const float change = select(raw < -room, -room, select(room < raw, room, raw));
        // v + change/scale rather than (d + change)/scale: exact when change is 0.
        row[i] = v + change * inverseScale;
    }
}

class GrainCache {
public:
    std::shared_ptr<const FilmGrainField> field(const FieldKey& key) {
        std::lock_guard lock(mutex_);
        for (const auto& [k, f] : fields_)
            if (k == key) return f;
        auto made = std::make_shared<FilmGrainField>();
        made->statistics = FilmGrainStatistics::make(key.cv, kGrainModes);
        made->realization =
            FilmGrainRealization::make(int(made->statistics.modes.size()), key.seed, key.correlation, key.monochrome);
        append(fields_, key, std::shared_ptr<const FilmGrainField>(made));
        return made;
    }

    bool hasField(const FieldKey& key) {
        std::lock_guard lock(mutex_);
        return std::any_of(fields_.begin(), fields_.end(), [&](const auto& e) { return e.first == key; });
    }

    std::shared_ptr<const GrainKernel> kernel(const KernelKey& key) {
        std::lock_guard lock(mutex_);
        for (const auto& [k, g] : kernels_)
            if (k == key) return g;
        return nullptr;
    }

    void addKernel(const KernelKey& key, std::shared_ptr<const GrainKernel> kernel) {
        std::lock_guard lock(mutex_);
        append(kernels_, key, std::move(kernel));
    }

private:
    template <typename K, typename V>
    static void append(std::deque<std::pair<K, V>>& entries, const K& key, V value) {
        if (entries.size() >= kCacheEntries) entries.pop_front();
        entries.emplace_back(key, std::move(value));
    }

    std::mutex mutex_;
    std::deque<std::pair<FieldKey, std::shared_ptr<const FilmGrainField>>> fields_;
    std::deque<std::pair<KernelKey, std::shared_ptr<const GrainKernel>>> kernels_;
};

GrainCache& cache() {
    static GrainCache instance;
    return instance;
}

void requireGeometry(bool usable) {
    if (!usable) throw FilmSpatialException(FilmSpatialError::invalidGeometry);
}

}  // namespace

FilmGrainParameters FilmGrainParameters::from(const MaterialGrain& g) {
    FilmGrainParameters p;
    p.meanRadiusMicrometres = g.meanRadiusMicrometres;
    p.radiusCoefficientOfVariation = g.radiusCoefficientOfVariation;
    p.densityAmount = g.densityAmount;
    p.isMonochrome = g.isMonochrome;
    return p;
}

FilmGrainParameters FilmGrainParameters::validated() const {
    FilmGrainParameters v;
    for (std::size_t c = 0; c < 3; ++c) {
        const double r = finiteOr(meanRadiusMicrometres[c], 4);
        v.meanRadiusMicrometres[c] = r < 0.1 ? 0.1 : (r >= 40 ? 40 : r);
    }
    if (isMonochrome) v.meanRadiusMicrometres = {v.meanRadiusMicrometres.x, v.meanRadiusMicrometres.x,
                                                 v.meanRadiusMicrometres.x};
    v.radiusCoefficientOfVariation = std::clamp(finiteOr(radiusCoefficientOfVariation, 0.35), 0.0, 0.65);
    v.densityAmount = std::clamp(finiteOr(densityAmount, 0.04), 0.0, 0.3);
    v.isMonochrome = isMonochrome;
    v.correlation = std::clamp(finiteOr(correlation, 0.35), 0.0, 1.0);
    return v;
}

Vec3d grainFootprint(int width, int height, double filmLongEdgeMM, const FilmGrainParameters& validated) {
    const double micrometresPerPixel = filmLongEdgeMM / double(std::max(width, height)) * 1000.0;
    return Vec3d{micrometresPerPixel, micrometresPerPixel, micrometresPerPixel} / validated.meanRadiusMicrometres;
}

std::string grainKernelNumber(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 10);
    return std::string(buffer, result.ptr);
}

std::shared_ptr<const FilmGrainField> grainField(double cv, double correlation, bool monochrome, std::uint32_t seed) {
    return cache().field({cv, correlation, monochrome, seed});
}

bool grainFieldIsCached(double cv, double correlation, bool monochrome, std::uint32_t seed) {
    return cache().hasField({cv, correlation, monochrome, seed});
}

FilmPlanes grainNoise(const FilmGrainField& field, const Vec3d& footprint, int width, int height) {
    const std::vector<Wave> waves = bakeWaves(field, footprint);
    const SeparableNoise noise(waves, footprint, 3, width);
    FilmPlanes out(width, height);
    parallelRows(height, [&](int y0, int y1) {
        noise.forEachTile(y0, y1, [&](int y, int c, int x0, int n, const float* values) {
            std::copy_n(values, n, out[std::size_t(c)].row(y) + x0);
        });
    });
    return out;
}

bool applyGrain(FilmPlanes& density, double densityScale, const Vec3d& minimumDensity, const Vec3d& densityRange,
                double filmLongEdgeMM, double amount, const FilmGrainParameters& parameters, std::uint32_t seed,
                std::stop_token stop) {
    const double strength = clampAmount(amount);
    const FilmGrainParameters p = parameters.validated();
    if (strength == 0 || p.densityAmount == 0) return false;
    validateSpatialGeometry(density.width(), density.height(), filmLongEdgeMM);
    requireGeometry(densityScale > 0 && std::isfinite(densityScale));
    for (std::size_t c = 0; c < 3; ++c) {
        requireGeometry(std::isfinite(minimumDensity[c]));
        requireGeometry(densityRange[c] > 0 && std::isfinite(densityRange[c]));
    }

    const int width = density.width(), height = density.height();
    const FieldKey fieldKey{p.radiusCoefficientOfVariation, p.correlation, p.isMonochrome, seed};
    const std::shared_ptr<const FilmGrainField> field = cache().field(fieldKey);
    const Vec3d footprint = grainFootprint(width, height, filmLongEdgeMM, p);
    const KernelKey kernelKey{fieldKey, footprint, densityScale, minimumDensity, densityRange, p.densityAmount};
    std::shared_ptr<const GrainKernel> kernel = cache().kernel(kernelKey);
    if (!kernel) {
        auto made = std::make_shared<GrainKernel>();
        made->waves = bakeWaves(*field, footprint);
        made->deviation = grainVarianceTables(field->statistics, footprint, densityScale, minimumDensity, densityRange,
                                              p.densityAmount);
        kernel = made;
        cache().addKernel(kernelKey, kernel);
    }
    checkCancelled(stop);

    // A monochrome field is the same in every channel: evaluate it once.
    const int channels = p.isMonochrome ? 1 : 3;
    const SeparableNoise noise(kernel->waves, footprint, channels, width);
    const float scale = float(densityScale), inverseScale = float(1 / densityScale), amountF = float(strength);
    float low[3], high[3];
    for (std::size_t c = 0; c < 3; ++c) {
        low[c] = float(minimumDensity[c]);
        high[c] = float(minimumDensity[c] + densityRange[c]);
    }

    parallelRows(height, [&](int y0, int y1) {
        checkCancelled(stop);
        noise.forEachTile(y0, y1, [&](int y, int noiseChannel, int x0, int n, const float* values) {
            // A monochrome field's one channel of noise serves all three layers.
            const std::size_t first = std::size_t(noiseChannel), last = channels == 1 ? 3 : first + 1;
            for (std::size_t c = first; c < last; ++c)
                applyGrainTile(density[c].row(y) + x0, values, kernel->deviation[c].data(), n, scale, inverseScale,
                               amountF, low[c], high[c]);
        });
    }, kBandRows);
    return true;
}

}  // namespace kerravine
