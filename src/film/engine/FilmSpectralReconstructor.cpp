#include "film/engine/FilmSpectralReconstructor.h"

#include "film/engine/FilmContract.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace kerravine {

namespace {

constexpr double kGreyTolerance = 1e-12;
constexpr double kUnitTotalTolerance = 1e-10;
constexpr double kInitialLambda = 1e-5;
constexpr double kConvergence = 1e-8;
constexpr double kDiagonalFloor = 1e-6;
constexpr double kStepCap = 100;
constexpr double kSmallestLambda = 1e-12;
constexpr double kLargestLambda = 1e12;
constexpr double kSingular = 1e-30;

double largestMagnitude(const Vec3d& v) { return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}); }

Vec3d cross(const Vec3d& a, const Vec3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The sigmoid and its derivative, sharing one hypot: S' = 0.5 / (1 + z²)^(3/2).
struct Sigmoid {
    double value;
    double slope;
};
Sigmoid sigmoid(double z) {
    const double h = std::hypot(1.0, z);
    return {0.5 + 0.5 * z / h, 0.5 / (h * h * h)};
}

double conditioned(double v, bool& clamped) {
    if (!std::isfinite(v)) {
        clamped = true;
        return 0;
    }
    const double c = std::clamp(v, 0.0, FilmSpectralReconstructor::kInputCap);
    if (c != v) clamped = true;
    return c;
}

double sumOfSquares(const Vec3d& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

}  // namespace

FilmSpectralReconstructor::FilmSpectralReconstructor(std::vector<Vec3d> observerRGBWeights,
                                                     std::vector<double> wavelengths,
                                                     std::vector<Vec3d> fallbackBasis, int maximumIterations)
    : weights_(std::move(observerRGBWeights)),
      wavelengths_(std::move(wavelengths)),
      fallback_(std::move(fallbackBasis)),
      maximumIterations_(std::max(0, maximumIterations)) {
    FILM_REQUIRE(wavelengths_.size() >= 3, "the reconstruction needs at least 3 wavelengths");
    FILM_REQUIRE(weights_.size() == wavelengths_.size(), "one observer weight per wavelength");
    FILM_REQUIRE(fallback_.size() == wavelengths_.size(), "one fallback triple per wavelength");
    for (double w : wavelengths_) FILM_REQUIRE(std::isfinite(w), "wavelengths must be finite");
    FILM_REQUIRE(wavelengths_.front() < wavelengths_.back(), "the first wavelength must be below the last");

    const double mid = (wavelengths_.front() + wavelengths_.back()) / 2;
    const double half = (wavelengths_.back() - wavelengths_.front()) / 2;
    polynomial_.reserve(wavelengths_.size());
    for (double w : wavelengths_) {
        const double t = (w - mid) / half;
        polynomial_.push_back({t * t, t, 1});
    }
    for (const Vec3d& w : weights_) totals_ += w;
}

FilmSpectralReconstructor::Evaluation FilmSpectralReconstructor::evaluate(const Vec3d& a) const {
    Evaluation e{};
    for (std::size_t i = 0; i < weights_.size(); ++i) {
        const Vec3d& p = polynomial_[i];
        const Sigmoid s = sigmoid(a.x * p.x + a.y * p.y + a.z);
        const Vec3d& w = weights_[i];
        e.rgb += w * s.value;
        const Vec3d ws = w * s.slope;
        e.jacobian[0] += ws * p.x;
        e.jacobian[1] += ws * p.y;
        e.jacobian[2] += ws;
    }
    return e;
}

void FilmSpectralReconstructor::fillReflectance(const Vec3d& a, std::vector<double>& out) const {
    out.resize(polynomial_.size());
    for (std::size_t i = 0; i < polynomial_.size(); ++i) {
        const Vec3d& p = polynomial_[i];
        out[i] = sigmoid(a.x * p.x + a.y * p.y + a.z).value;
    }
}

Vec3d FilmSpectralReconstructor::project(const std::vector<double>& reflectance) const {
    Vec3d f;
    for (std::size_t i = 0; i < weights_.size(); ++i) f += weights_[i] * reflectance[i];
    return f;
}

std::optional<Vec3d> FilmSpectralReconstructor::solve(const std::array<Vec3d, 3>& rows, const Vec3d& rhs) {
    // Cramer's rule through the columns: x_k = det(A with column k replaced) / det(A).
    const Vec3d c0{rows[0].x, rows[1].x, rows[2].x};
    const Vec3d c1{rows[0].y, rows[1].y, rows[2].y};
    const Vec3d c2{rows[0].z, rows[1].z, rows[2].z};
    const double det = dot(c0, cross(c1, c2));
    if (!std::isfinite(det) || !(std::fabs(det) > kSingular)) return std::nullopt;
    const Vec3d x{dot(rhs, cross(c1, c2)) / det, dot(c0, cross(rhs, c2)) / det, dot(c0, cross(c1, rhs)) / det};
    if (!std::isfinite(x.x) || !std::isfinite(x.y) || !std::isfinite(x.z)) return std::nullopt;
    return x;
}

FilmReconstructedSpectrum FilmSpectralReconstructor::reconstruct(const Vec3d& input) const {
    FilmReconstructedSpectrum result;
    const Vec3d c{conditioned(input.x, result.inputWasClamped), conditioned(input.y, result.inputWasClamped),
                  conditioned(input.z, result.inputWasClamped)};

    const double m = std::max({c.x, c.y, c.z});
    if (!(m > 0)) {
        result.reflectance.assign(wavelengths_.size(), 0.0);
        return result;
    }
    const Vec3d n = c / m;
    const Vec3d target = n / 2;
    result.scale = 2 * m;
    auto errorOf = [&](double peakScale, const std::vector<double>& reflectance) {
        return largestMagnitude(peakScale * project(reflectance) - n);
    };

    const bool grey = std::fabs(n.x - 1) < kGreyTolerance && std::fabs(n.y - 1) < kGreyTolerance &&
                      std::fabs(n.z - 1) < kGreyTolerance;
    const bool unitTotals = std::fabs(totals_.x - 1) < kUnitTotalTolerance &&
                            std::fabs(totals_.y - 1) < kUnitTotalTolerance &&
                            std::fabs(totals_.z - 1) < kUnitTotalTolerance;
    if (grey && unitTotals) {
        result.reflectance.assign(wavelengths_.size(), 0.5);
        result.relativeRGBError = errorOf(2, result.reflectance);
        return result;
    }

    // Start from the flat curve whose reflectance is the mean target.
    const double y = std::clamp((target.x + target.y + target.z) / 3, 0.01, 0.49);
    Vec3d coefficients{0, 0, (2 * y - 1) / std::sqrt(4 * y * (1 - y))};
    Evaluation current = evaluate(coefficients);
    double error = sumOfSquares(target - current.rgb);

    double lambda = kInitialLambda;
    for (int k = 1; k <= maximumIterations_; ++k) {
        const Vec3d residual = target - current.rgb;
        if (largestMagnitude(residual) <= kConvergence) {
            result.iterations = k;
            break;
        }
        const auto& J = current.jacobian;
        std::array<Vec3d, 3> A;
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t l = 0; l < 3; ++l) A[j][l] = dot(J[j], J[l]);
        for (std::size_t j = 0; j < 3; ++j) A[j][j] += lambda * std::max(A[j][j], kDiagonalFloor);
        const Vec3d g{dot(J[0], residual), dot(J[1], residual), dot(J[2], residual)};

        bool stop = false;
        if (std::optional<Vec3d> delta = solve(A, g)) {
            const double largest = largestMagnitude(*delta);
            if (largest > kStepCap) *delta = *delta * (kStepCap / largest);
            const Vec3d candidate = coefficients + *delta;
            const Evaluation next = evaluate(candidate);
            const double nextError = sumOfSquares(target - next.rgb);
            if (std::isfinite(nextError) && nextError < error) {
                coefficients = candidate;
                current = next;
                error = nextError;
                lambda = std::max(lambda / 3, kSmallestLambda);
            } else {
                lambda *= 8;
                stop = lambda > kLargestLambda;
            }
        } else {
            lambda *= 10;
            stop = lambda > kLargestLambda;
        }
        result.iterations = k;
        if (stop) break;
    }

    fillReflectance(coefficients, result.reflectance);
    result.relativeRGBError = errorOf(2, result.reflectance);
    if (std::isfinite(result.relativeRGBError) && !(result.relativeRGBError > kFallbackTolerance)) return result;

    result.usedFallback = true;
    std::vector<double> q(fallback_.size());
    double p = 0;
    for (std::size_t i = 0; i < fallback_.size(); ++i) {
        const Vec3d& b = fallback_[i];
        const double v = target.x * b.x + target.y * b.y + target.z * b.z;
        q[i] = (v >= 0 && std::isfinite(v)) ? v : 0;
        p = std::max(p, q[i]);
    }
    if (!(p > 0)) return result;
    for (double& v : q) v /= p;
    const double fallbackError = errorOf(2 * p, q);
    // A fallback worse than the fit would throw away a closer spectrum: keep the better one.
    const bool fallbackIsBetter = !std::isfinite(result.relativeRGBError) || fallbackError < result.relativeRGBError;
    if (!fallbackIsBetter) return result;
    result.reflectance = std::move(q);
    result.scale = 2 * m * p;
    result.relativeRGBError = fallbackError;
    return result;
}

}  // namespace kerravine
