// FilmPipelineKernels: the per-pixel programs of the film pipeline, each twice: a scalar
// reference in double that follows the formulas literally, and a fast fused pass in float
// over whole planes, row-parallel. The fast passes are what the pipeline runs; the references
// are the oracle the tests hold them to.
//
//   FilmPlanes e = FilmPipelineKernels::exposurePass(source, exposureCube, std::exp2(exposure));
//   // [halation on e]
//   FilmPlanes d = FilmPipelineKernels::developPass(e, curves);
//   // or, with colour separation:
//   FilmPlanes r = FilmPipelineKernels::offNeutralPass(e, curves);
//   for (std::size_t c = 0; c < 3; ++c) r[c] = gaussianBlurPlane(r[c], longSide / filmMM * 0.008);
//   d = FilmPipelineKernels::interlayerPass(e, r, curves, colorSeparation);
//   // the same in two passes, in place, the blur fused (what the pipeline runs):
//   std::vector<float> taps = gaussianTaps(longSide / filmMM * 0.008);
//   FilmPlanes across = FilmPipelineKernels::offNeutralAcross(e, curves, taps);  // e now log
//   FilmPipelineKernels::interlayerInPlace(e, across, taps, curves, colorSeparation);  // e now d
//   // [grain on d]
//   FilmPrintStage print{&negativeCube, &paperCube, m.paperMinimum, m.paperRange, m.paperSlope,
//                        calibration, m.reflectionCubeMinimum(), m.reflectionCubeRange()};
//   ImageF out = FilmPipelineKernels::printPass(d, print);   // or printRow(d, y, print, rgba)
//
// Passes: A = chromaticity, exposure cube and expose fused; B = develop, or off-neutral
// residual, then (after the residual's blur) interlayer coupling; C = negative cube, paper
// curve, paper cube and the colour matrix that undoes the cube's normalisation, fused and
// row-addressable so an encoder can stream it. Densities are carried divided by
// FilmSpectralModel::kDensityScale (3.2). The curve table is read with the texel-centre rule:
// texel i sits at i + 0.5 and positions between centres blend the two linearly.
//
// The fast passes work on chunks of rows, each step one vector loop (FilmVectorMath's log2
// and exp2, gathers for the curve and the cubes); log exposure is computed once per pixel.
// NaN policy: comparisons and fmax/fmin map NaN to the low end of every clamp, so no NaN
// reaches an index. Each pixel is computed by one task in a fixed order: results do not depend
// on the thread count. Each pass checks `stop` before every row block and throws Cancelled.
#pragma once

#include "film/engine/FilmLookupCube.h"
#include "film/engine/FilmSpectralModel.h"
#include "film/engine/ImageF.h"
#include "film/engine/Vec3d.h"

#include <cstdint>
#include <stop_token>
#include <vector>

namespace kerravine {

// Everything pass C needs: the negative cube, the logistic paper curve, the paper cube and the
// inverse of its (v − minimum) / range normalisation. `calibration` is the per-channel log-dose
// offset (the model's paperCalibration + print exposure · log10 2 − log10 neutralTransmission).
struct FilmPrintStage {
    const FilmLookupCube* negative = nullptr;
    const FilmLookupCube* paperCube = nullptr;
    double paperMinimum = 0;
    double paperRange = 0;
    double paperSlope = 0;
    Vec3d calibration;
    Vec3d reflectionMinimum;
    Vec3d reflectionRange;
};

struct FilmPipelineKernels {
    static constexpr double kTableScale = 4;  // undoes the exposure cube's × 0.25
    // Rows: the inhibited layer; columns: the density difference of red, green, blue.
    static constexpr double kCoupling[3][3] = {{0, 0.06, 0.035}, {0.04, 0, 0.04}, {0.025, 0.05, 0}};

    // Scalar references. Colours are unpremultiplied RGB.
    static Vec3d chromaticity(const Vec3d& rgb);
    static Vec3d expose(const Vec3d& cubeOutput, const Vec3d& rgb, double gain, double tableScale);
    static double curvePosition(double exposure);  // 0.5 ... 2047.5
    static Vec3d densityAt(const FilmCurveTable& curves, const Vec3d& exposure);
    static Vec3d develop(const FilmCurveTable& curves, const Vec3d& light) { return densityAt(curves, light); }
    static Vec3d offNeutralDevelopment(const FilmCurveTable& curves, const Vec3d& light);
    static Vec3d interlayer(const FilmCurveTable& curves, const Vec3d& light, const Vec3d& spreadResidual,
                            double amount, double densityScale);
    static Vec3d printPaper(const Vec3d& negative, double floorDensity, double densityRange, double slope,
                            const Vec3d& calibration, double densityScale);

    // Pass A: the film layers' linear exposure of each source pixel, the gain (2^exposure)
    // applied. The source's colour is unpremultiplied (alpha 0 reads black).
    static FilmPlanes exposurePass(const ImageF& source, const FilmLookupCube& exposureCube, double gain,
                                   std::stop_token stop = {});
    // The same for a source nobody reads again: its pages are given back to the system as
    // their rows are read (the source then reads as zeros), so the planes take their place.
    static FilmPlanes exposurePassReleasing(const ImageF& source, const FilmLookupCube& exposureCube, double gain,
                                            std::stop_token stop = {});
    // Pass B: normalised layer densities; the off-neutral residual; the coupled development
    // (interlayer with amount 0 or a zero residual equals developPass exactly).
    static FilmPlanes developPass(const FilmPlanes& exposure, const FilmCurveTable& curves, std::stop_token stop = {});
    static FilmPlanes offNeutralPass(const FilmPlanes& exposure, const FilmCurveTable& curves,
                                     std::stop_token stop = {});
    static FilmPlanes interlayerPass(const FilmPlanes& exposure, const FilmPlanes& spreadResidual,
                                     const FilmCurveTable& curves, double amount, std::stop_token stop = {});
    // The same passes in place. developInPlace: exposure → density. offNeutralAcross: turns the
    // exposure into relative log10 exposure and returns the residual blurred across with `taps`
    // (not blurred when empty). interlayerInPlace: blurs that down with the same taps row by row
    // (blurDownAt) and turns the log exposure into the coupled density; with taps =
    // gaussianTaps(σ), !blurNeedsBoxes(σ), the two give interlayerPass(e, gaussianBlurPlane of
    // the residual) exactly.
    static void developInPlace(FilmPlanes& exposure, const FilmCurveTable& curves, std::stop_token stop = {});
    static FilmPlanes offNeutralAcross(FilmPlanes& exposure, const FilmCurveTable& curves,
                                       const std::vector<float>& taps, std::stop_token stop = {});
    static void interlayerInPlace(FilmPlanes& logExposure, const FilmPlanes& residualAcross,
                                  const std::vector<float>& taps, const FilmCurveTable& curves, double amount,
                                  std::stop_token stop = {});
    // The two above in one, exactly: the residual blurred across is held only for a window of
    // `chunkRows` rows and the rows the taps reach beyond it, not as three more planes. By
    // default (0) the window fits in one plane of the exposure's size, taken from the pool.
    static void offNeutralInterlayerInPlace(FilmPlanes& exposure, const FilmCurveTable& curves,
                                            const std::vector<float>& taps, double amount, std::stop_token stop = {},
                                            int chunkRows = 0);
    // Pass C: row y of the print as linear sRGB RGBA (alpha 1) into `rgba` (width·4 floats),
    // or the whole print. Precondition: both cubes set.
    static void printRow(const FilmPlanes& density, int y, const FilmPrintStage& stage, float* rgba);
    static ImageF printPass(const FilmPlanes& density, const FilmPrintStage& stage, std::stop_token stop = {});

private:
    static FilmPlanes exposurePassOf(const ImageF& source, const FilmLookupCube& exposureCube, double gain,
                                     bool release, std::stop_token stop);
};

}  // namespace kerravine
