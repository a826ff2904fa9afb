// PrintProjection: feature prints turned into points, the most spread in the leading
// coordinates, without ever moving two prints further apart, so a scan over the points can
// rule out far pairs exactly, mostly from their first few coordinates.
//
//   AnchorBounds b = printBounds(prints);              // prints of one library
//   AnchorGrouping::matches(n, radius, 4, dist, b, progress, token);
//
// The point of a print x is (P(x - m), |x - m - P^T P (x - m)|): its coordinates along
// kProjectionAxes orthonormal axes P through the mean m, then its distance from that
// affine subspace. The map is 1-Lipschitz, so the Euclidean distance of two points never
// exceeds the raw distance of their prints. The axes are the library's own principal
// directions (from an evenly spaced sample), which keep as much of the spread as any
// kProjectionAxes axes can; any orthonormal axes would be just as exact, only slower.
// Everything is deterministic for a given list of prints.
#pragma once

#include "similarity/visual/AnchorGrouping.h"
#include "similarity/visual/FeaturePrint.h"

#include <span>
#include <stop_token>
#include <vector>

namespace kerravine {

// As many axes as a print of a couple of hundred values has: the points then keep nearly
// all of the distance, and the scan's early exit over the leading axes does the pruning.
inline constexpr int kProjectionAxes = 192;
inline constexpr int kProjectionSample = 1024;

class PrintProjection {
public:
    // Axes from the prints (all of one size, none empty); a token to stop the learning.
    static PrintProjection learn(std::span<const FeaturePrintPtr> prints, int workers = 1,
                                 const std::stop_token& token = {});

    int dimension() const { return axes_ + 1; }
    // Writes dimension() values.
    void project(const FeaturePrint& print, float* out) const;

private:
    int size_ = 0;             // values per print
    int axes_ = 0;
    std::vector<double> mean_;  // size_
    std::vector<double> transposed_;  // orthonormal axes as columns: size_ x (axes_ rounded up to 4)
};

// The stand-in points of `prints` for AnchorGrouping, whose distance is the calibrated
// featureDistance (as checkedDistance passes it on), with rawDistanceExceeds as the screen
// (it keeps its own reference to the prints). Prints must be valid and of one size.
// Learning and projecting run on up to `workers` threads; the points do not depend on them.
AnchorGrouping::AnchorBounds printBounds(std::span<const FeaturePrintPtr> prints, int workers = 1,
                                         const std::stop_token& token = {});

}  // namespace kerravine
