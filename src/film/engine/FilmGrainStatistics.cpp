/*
 * Turns a spread of disc radii into the numbers the grain renderer needs. The statistics are built
 * in one chain: discretised radii give the mean disc overlap, the overlap gives the pattern's
 * covariance, its Hankel transform gives the radial power spectrum, and equal-power quantiles of
 * that become wave vectors. Random amplitudes are drawn separately and belong to the waves by
 * index. The strength tables compare the disc model's pixel-averaged variance with what the waves
 * keep at the same pixel size, so they must come from the statistics whose waves are rendered.
 */
#include "film/engine/FilmGrainStatistics.h"

#include "film/engine/FilmContract.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kerravine {

namespace {

constexpr int kRadiusNodes = 24;
constexpr int kPixelNodes = 16;
// Must stay even, because Simpson's rule below works on pairs of intervals.
constexpr int kGridIntervals = 768;
constexpr int kFrequencies = 384;
constexpr double kFrequencyStep = 0.09375;  // radians per mean radius; 384 steps reach 36

// Overlap area of two discs of radius r whose centres are rho apart.
double overlap(double r, double rho) {
    // The negations make NaN give 0 as well. At rho = 0 the formula below gives 2r²·π/2 = πr², the
    // full disc.
    if (!(r > 0) || !(rho < 2 * r)) return 0;
    const double c = std::min(rho / (2 * r), 1.0);
    return 2 * r * r * std::acos(c) - (rho / 2) * std::sqrt(std::max(4 * r * r - rho * rho, 0.0));
}

double meanOverlap(const std::vector<FilmGrainStatistics::Radius>& radii, double rho) {
    double k = 0;
    for (const auto& r : radii) k += r.probability * overlap(r.radius, rho);
    return k;
}

double sinc(double x) { return std::fabs(x) < 1e-7 ? 1 - x * x / 6 : std::sin(x) / x; }

double clampedCv(double cv) {
    if (!std::isfinite(cv)) return 0.35;
    return std::clamp(cv, 0.0, 0.65);
}

const std::vector<std::array<double, 2>>& pixelQuadrature() {
    static const std::vector<std::array<double, 2>> rule = gaussLegendreUnit(kPixelNodes);
    return rule;
}

}  // namespace

std::vector<std::array<double, 2>> gaussLegendreUnit(int n) {
    std::vector<std::array<double, 2>> rule;
    for (int i = 0; i < n; ++i) {
        // Newton's method from a cosine estimate of the root. The recurrence leaves P_n in p1 and
        // P_(n−1) in p0, which together give the derivative. For n = 1 the result is node 0.5 with
        // weight 1.
        double x = std::cos(std::numbers::pi * (i + 0.75) / (n + 0.5));
        double derivative = 0;
        for (int step = 0; step < 16; ++step) {
            double p0 = 1, p1 = x;
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            derivative = n * (x * p1 - p0) / (x * x - 1);
            const double dx = p1 / derivative;
            x -= dx;
            if (std::fabs(dx) < 1e-14) break;
        }
        // (1 − x²) with the updated x; the difference to the previous x is below 1e-14.
        rule.push_back({(x + 1) / 2, 1 / ((1 - x * x) * derivative * derivative)});
    }
    return rule;
}

FilmGrainStatistics FilmGrainStatistics::make(double coefficientOfVariation, int modeCount) {
    FilmGrainStatistics s;
    s.coefficientOfVariation = clampedCv(coefficientOfVariation);
    const double cv = s.coefficientOfVariation;
    const double sigma = std::sqrt(std::log1p(cv * cv));

    if (sigma < 1e-8) {
        s.radii.push_back({1, 1});
    } else {
        double total = 0;
        for (const auto& [u, w] : gaussLegendreUnit(kRadiusNodes)) {
            // The nodes cover z from −4.5 to 4.5. The −σ²/2 in the exponent makes the mean radius
            // 1, the length unit used here; the weights are renormalised afterwards because the
            // tails are cut off.
            const double z = (u - 0.5) * 9;
            const double p = w * 9 * std::exp(-z * z / 2) / 2.5066282746310002;
            s.radii.push_back({std::exp(sigma * z - sigma * sigma / 2), p});
            total += p;
        }
        for (auto& r : s.radii) r.probability /= total;
    }
    s.maximumRadius = s.radii.empty() ? 1 : 0;
    for (const auto& r : s.radii) {
        s.meanArea += r.probability * std::numbers::pi * r.radius * r.radius;
        s.maximumRadius = std::max(s.maximumRadius, r.radius);
    }

    // Covariance of the covered/uncovered indicator at half coverage, Simpson-weighted for the
    // Hankel transform.
    const double lambda = std::numbers::ln2 / s.meanArea;
    // Two discs of the largest radius stop overlapping at twice that radius, so the grid spans the
    // whole covariance.
    const double delta = 2 * s.maximumRadius / kGridIntervals;
    std::array<double, kGridIntervals + 1> rho{}, integrand{};
    for (int j = 0; j <= kGridIntervals; ++j) {
        rho[std::size_t(j)] = j * delta;
        // At rho = 0 the mean overlap is the mean area, so the exponent is ln 2 and c is 0.25, the
        // variance at half coverage.
        const double c = 0.25 * std::expm1(lambda * meanOverlap(s.radii, rho[std::size_t(j)]));
        const double simpson = (j == 0 || j == kGridIntervals) ? 1 : (j % 2 ? 4 : 2);
        integrand[std::size_t(j)] = delta / 3 * simpson * rho[std::size_t(j)] * c;
    }
    std::array<double, kFrequencies + 1> g{};
    tbb::parallel_for(1, kFrequencies + 1, [&](int i) {
        const double k = i * kFrequencyStep;
        double spectrum = 0;
        for (int j = 0; j <= kGridIntervals; ++j)
            spectrum += integrand[std::size_t(j)] * ::j0(k * rho[std::size_t(j)]);
        // Numerical error can push the transform below 0; clamping keeps the running total
        // non-decreasing, which the quantile search needs.
        g[std::size_t(i)] = std::max(k * spectrum, 0.0);
    });
    std::array<double, kFrequencies + 1> cumulative{};
    for (int i = 1; i <= kFrequencies; ++i)
        cumulative[std::size_t(i)] =
            cumulative[std::size_t(i - 1)] + (g[std::size_t(i - 1)] + g[std::size_t(i)]) * kFrequencyStep / 2;
    s.spectrumTotal = cumulative[kFrequencies];

    const double total = std::max(s.spectrumTotal, 1e-12);
    const int count = std::clamp(modeCount, 16, 128);
    for (int q = 0; q < count; ++q) {
        // Each mode stands for an equal share of the power, taken at the middle of that share:
        // with 64 modes the first target is 1/128 of the total.
        const double target = total * (q + 0.5) / count;
        int j = kFrequencies;
        for (int i = 0; i <= kFrequencies; ++i)
            if (target <= cumulative[std::size_t(i)]) {
                j = i;
                break;
            }
        const int jj = j == 0 ? 1 : j;
        const double below = cumulative[std::size_t(jj - 1)];
        // Interpolates inside the step that crosses the target: totals of 0.10 at step 9 and 0.12
        // at step 10 put a target of 0.115 at (0.75 + 9)·0.09375 ≈ 0.914.
        const double k =
            ((target - below) / std::max(cumulative[std::size_t(j)] - below, 1e-15) + (jj - 1)) * kFrequencyStep;
        // Each mode turns about 137.5° (the golden angle) from the one before, so neighbouring
        // wavelengths point in different directions.
        const double theta = q * std::numbers::pi * 0.7639320225002102 + 0.371;
        s.modes.push_back({k * std::cos(theta), k * std::sin(theta)});
    }
    return s;
}

double FilmGrainStatistics::modePixelResponse(const Mode& mode, double f) {
    return sinc(f * mode.kx / 2) * sinc(f * mode.ky / 2);
}

double FilmGrainStatistics::spectralPixelVariance(double f) const {
    double sum = 0;
    for (const Mode& m : modes) {
        const double r = modePixelResponse(m, f);
        sum += r * r;
    }
    return sum / double(modes.size());
}

std::uint64_t SpatialRandom::next() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uses the top 53 bits; the half-step offset keeps the result above 0, so the logarithm in
// normal() stays finite.
double SpatialRandom::uniform() { return (double(next() >> 11) + 0.5) * 0x1p-53; }

double SpatialRandom::normal() {
    const double u1 = uniform();
    const double u2 = uniform();
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
}

FilmGrainRealization FilmGrainRealization::make(int modeCount, std::uint32_t seed, double correlation,
                                                bool monochrome) {
    FILM_REQUIRE(modeCount >= 0, "a grain realisation needs a mode count of at least 0");
    SpatialRandom random((std::uint64_t(0x9E3779B9u) << 32) | seed);
    const double c = correlation >= 0 ? std::min(correlation, 1.0) : 0.0;
    // The squares add up to 1, so each amplitude keeps unit variance while two channels correlate
    // by c: 0.35 gives weights of about 0.592 and 0.806.
    const double shared = std::sqrt(c), own = std::sqrt(1 - c);
    FilmGrainRealization r;
    r.cosine.reserve(std::size_t(modeCount));
    r.sine.reserve(std::size_t(modeCount));
    for (int m = 0; m < modeCount; ++m) {
        const double sharedCos = random.normal();
        const double sharedSin = random.normal();
        Vec3d cosine, sine;
        for (std::size_t ch = 0; ch < 3; ++ch) {
            // Drawn even for monochrome grain, which ignores them, so both kinds consume the same
            // random sequence for a seed.
            const double ownCos = random.normal();
            const double ownSin = random.normal();
            cosine[ch] = monochrome ? sharedCos : shared * sharedCos + own * ownCos;
            sine[ch] = monochrome ? sharedSin : shared * sharedSin + own * ownSin;
        }
        r.cosine.push_back(cosine);
        r.sine.push_back(sine);
    }
    return r;
}

FilmGrainTables grainVarianceTables(const FilmGrainStatistics& statistics, const Vec3d& footprint, double densityScale,
                                    const Vec3d& minimum, const Vec3d& range, double densityAmount) {
    const auto& quadrature = pixelQuadrature();
    FilmGrainTables tables{};
    tbb::parallel_for(0, 3 * kGrainTableSize, [&](int task) {
        const std::size_t c = std::size_t(task / kGrainTableSize);
        const int i = task % kGrainTableSize;
        const double f = footprint[c];
        // The variance the waves keep at this pixel size, times the 0.25 of half coverage. For a
        // tiny pixel at t = 0.5, variance and p are both about 0.25, so the table holds about
        // densityAmount.
        const double p = 0.25 * std::max(statistics.spectralPixelVariance(f), 1e-12);
        // Beyond the largest disc's diameter the covariance is 0, so no quadrature nodes are spent
        // there.
        const double a = std::min(2 * statistics.maximumRadius, f);
        const double density = densityScale * i / (kGrainTableSize - 1);
        const double t = (density - minimum[c]) / range[c];
        double variance = 0;
        if (t > 0 && t < 1) {
            const double point = t * (1 - t);
            if (f <= 1e-5) {
                variance = point;
            } else {
                // The disc density that gives coverage t, from t = 1 − exp(−λ·meanArea). At zero
                // distance cov then equals t·(1 − t).
                const double lambda = -std::log1p(-t) / statistics.meanArea;
                const double q2 = (1 - t) * (1 - t);
                double sum = 0;
                for (const auto& [ua, wa] : quadrature)
                    for (const auto& [ub, wb] : quadrature) {
                        const double x = a * ua, y = a * ub;
                        const double cov = q2 * std::expm1(lambda * meanOverlap(statistics.radii, std::hypot(x, y)));
                        // (f − x)(f − y) weights an offset by how many point pairs inside the
                        // pixel have it. Further down, 4 covers the sign quadrants, a² the node
                        // scaling and f⁴ the averaging over both points.
                        sum += (f - x) * (f - y) * wa * wb * cov;
                    }
                // Averaging can't raise the variance above its point value, so quadrature error is
                // capped there; the next test turns NaN or a negative into 0.
                variance = std::min(sum * 4 * a * a / (f * f * f * f), point);
                if (!(variance >= 0)) variance = 0;
            }
        }
        tables[c][std::size_t(i)] = float(densityAmount * std::sqrt(variance / p));
    });
    return tables;
}

std::vector<float> grainVarianceCube(const FilmGrainTables& tables) {
    std::vector<float> nodes;
    nodes.reserve(std::size_t(kGrainTableSize * kGrainTableSize * kGrainTableSize * 4));
    for (int b = 0; b < kGrainTableSize; ++b)
        for (int g = 0; g < kGrainTableSize; ++g)
            for (int r = 0; r < kGrainTableSize; ++r)
                nodes.insert(nodes.end(), {tables[0][std::size_t(r)], tables[1][std::size_t(g)],
                                           tables[2][std::size_t(b)], 1.0f});
    return nodes;
}

}  // namespace kerravine
