// Vec3d: three doubles, the value type of every per-layer or per-channel triple in the film
// engine. Components are in channel order: red-sensitive layer / cyan dye first, then green /
// magenta, then blue / yellow; the same type carries XYZ and linear sRGB.
//
//   Vec3d e = weights[i] * spectrum[i];   // component-wise
//   double y = dot(a, b);
#pragma once

#include <cstddef>

namespace kerravine {

struct Vec3d {
    double x = 0;
    double y = 0;
    double z = 0;

    constexpr double& operator[](std::size_t i) { return i == 0 ? x : (i == 1 ? y : z); }
    constexpr double operator[](std::size_t i) const { return i == 0 ? x : (i == 1 ? y : z); }

    constexpr Vec3d& operator+=(const Vec3d& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    friend constexpr bool operator==(const Vec3d&, const Vec3d&) = default;
};

constexpr Vec3d operator+(const Vec3d& a, const Vec3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3d operator-(const Vec3d& a, const Vec3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3d operator*(const Vec3d& a, const Vec3d& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
constexpr Vec3d operator/(const Vec3d& a, const Vec3d& b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
constexpr Vec3d operator*(const Vec3d& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Vec3d operator*(double s, const Vec3d& a) { return {s * a.x, s * a.y, s * a.z}; }
constexpr Vec3d operator/(const Vec3d& a, double s) { return {a.x / s, a.y / s, a.z / s}; }

// Summed in component order x, y, z, so results do not depend on the compiler's choices.
constexpr double dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace kerravine
