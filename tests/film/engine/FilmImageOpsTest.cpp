/*
 * Tests the image operations: Gaussian blur, Lanczos-3 resampling, sRGB encoding and the pool that
 * recycles plane buffers. Small deterministic planes and images go through the fast routines, and
 * the results are held against slow double-precision sums written out here or against known
 * properties such as variance, total and constancy. Where two routes must give the same result, as
 * with different thread counts or row-by-row input, the comparison is exact; elsewhere it has a
 * tolerance. The pool is shared by the whole process, so the test that counts its idle bytes
 * empties it first.
 */
#include "film/engine/FilmImageOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <tbb/global_control.h>

#include <cmath>
#include <numbers>

namespace kerravine {
namespace {

// A sine plus a term in x · y. The two axes have different frequencies, so swapped axes change the
// result, and the values reach well beyond 1.
PlaneF rampPlane(int w, int h) {
    PlaneF p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.at(x, y) = float(std::sin(0.7 * x + 1.3 * y) + 0.1 * x * y);
    return p;
}

// Each colour channel has its own character: a plain ramp, a cosine that goes negative, and a
// pattern of jumps between 0 and 4. Mixed-up channels or a clamp inside the resampler would show.
ImageF rampImage(int w, int h) {
    ImageF img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = img.pixel(x, y);
            p[0] = float(x) / float(w);
            p[1] = float(std::cos(0.9 * x - 0.4 * y));
            p[2] = float((x * 7 + y * 3) % 5);
            p[3] = 1.0f;
        }
    return img;
}

// Reads the values as weights at positions 0, 1, 2 ... and returns their variance in px². Dividing
// by the sum means the weights needn't add up to 1, but the sum must not be 0. The three loops
// can't be merged, since each needs the finished result of the one before.
double variance(std::span<const float> v) {
    double sum = 0, mean = 0, second = 0;
    for (std::size_t i = 0; i < v.size(); ++i) sum += v[i];
    for (std::size_t i = 0; i < v.size(); ++i) mean += double(i) * v[i] / sum;
    for (std::size_t i = 0; i < v.size(); ++i) second += (double(i) - mean) * (double(i) - mean) * v[i] / sum;
    return second;
}

TEST(FilmImageOps, BlurOfAnImpulseHasTheRequestedVarianceAlongEachAxis) {
    // FIR within 1 %; above σ 24 px the box cascade within 3 %.
    for (double sigma : {0.6, 1.0, 2.0, 7.5, 24.0, 24.5, 40.0, 150.0}) {
        SCOPED_TRACE(sigma);
        // The tolerance scales with σ²: 0.04 px² at σ 2, but 675 px² at σ 150. The values 24 and
        // 24.5 lie on either side of the change of limit.
        const double tolerance = (sigma > 24 ? 0.03 : 0.01) * sigma * sigma;
        // An odd length puts the impulse exactly in the middle with at least 4σ + 20 px on each
        // side, so the borders hardly matter. For σ 24 that is 233 px with the impulse at 116.
        const int n = 2 * int(std::ceil(4 * sigma)) + 41;
        // Across a plane one pixel thick, replicated borders give the same value everywhere, so
        // the blur in that direction changes nothing and the variance measured is that of one axis
        // alone.
        PlaneF row(n, 1), column(1, n);
        row.at(n / 2, 0) = 1.0f;
        column.at(0, n / 2) = 1.0f;
        EXPECT_NEAR(variance(gaussianBlurPlane(row, sigma).data()), sigma * sigma, tolerance);
        EXPECT_NEAR(variance(gaussianBlurPlane(column, sigma).data()), sigma * sigma, tolerance);
    }
}

TEST(FilmImageOps, WideBlurKeepsUniformPlanesAndConservesAnInteriorImpulse) {
    PlaneF flat(300, 200);
    std::fill(flat.data().begin(), flat.data().end(), 0.37f);
    // σ 30 lies above the 24 px limit, so this goes through the wide blur. A flat plane stays flat
    // only if the weights add up to 1 and the borders are replicated.
    const PlaneF blurred = gaussianBlurPlane(flat, 30);
    for (float v : blurred.data()) ASSERT_NEAR(v, 0.37f, 1e-6);

    PlaneF impulse(401, 401);
    // The impulse has 200 px to each border, more than 6σ, so nothing is lost or folded back there
    // and the total must stay 1.
    impulse.at(200, 200) = 1;
    const PlaneF spread = gaussianBlurPlane(impulse, 30);
    double sum = 0;
    for (float v : spread.data()) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-5);
    // Four boxes peak a few per cent below the Gaussian per axis.
    EXPECT_NEAR(spread.at(200, 200), 1 / (2 * M_PI * 900), 0.1 / (2 * M_PI * 900));
    // 60 px off centre is 2σ, so the blur must still reach that far.
    EXPECT_GT(spread.at(260, 200), 0.0f);
}

TEST(FilmImageOps, BlurMatchesDirectConvolutionWithReplicatedEdges) {
    const PlaneF src = rampPlane(17, 13);
    for (double sigma : {0.6, 2.5}) {
        SCOPED_TRACE(sigma);
        // The same taps serve both axes. Their count is odd, 2r + 1, with the centre at index r,
        // which is why the sum below runs from -r to r.
        const std::vector<float> taps = gaussianTaps(sigma);
        const int r = int(taps.size() / 2);
        const PlaneF out = gaussianBlurPlane(src, sigma);
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 17; ++x) {
                // The full two-dimensional sum: each weight is the product of a horizontal and a
                // vertical tap, and coordinates outside the plane are clamped to the nearest edge
                // pixel. The two-pass blur must agree with it, corners included.
                double expected = 0;
                for (int j = -r; j <= r; ++j)
                    for (int i = -r; i <= r; ++i)
                        expected += double(taps[std::size_t(i + r)]) * taps[std::size_t(j + r)] *
                                    src.at(std::clamp(x + i, 0, 16), std::clamp(y + j, 0, 12));
                EXPECT_NEAR(out.at(x, y), expected, 1e-5) << x << "," << y;
            }
    }
}

TEST(FilmImageOps, BlurCopiesBelowTheSmallestSigmaAndForNonFiniteSigma) {
    const PlaneF src = rampPlane(5, 4);
    // NaN needs its own case because every ordered comparison with it is false, so a plain
    // "smaller than the limit" check would let it through to the taps.
    for (double sigma : {0.0, -1.0, 0.04, double(NAN), double(INFINITY)}) {
        const PlaneF out = gaussianBlurPlane(src, sigma);
        EXPECT_TRUE(std::equal(out.data().begin(), out.data().end(), src.data().begin())) << sigma;
    }
    // 0.04 is copied, while 0.05 must already yield taps, which pins the limit between the two.
    EXPECT_FALSE(gaussianTaps(0.05).empty());
}

TEST(FilmImageOps, ConstantImageSurvivesBlurAndResamplingUpToTheBorders) {
    PlaneF plane(9, 7);
    std::fill(plane.data().begin(), plane.data().end(), 0.37f);
    // With σ 3 on a 9 × 7 plane no pixel is further than a few px from a border, so every result
    // depends on how the borders are handled.
    const PlaneF blurred = gaussianBlurPlane(plane, 3.0);
    for (float v : blurred.data()) EXPECT_NEAR(v, 0.37f, 1e-6);
    ImageF img(9, 7);
    std::fill(img.data().begin(), img.data().end(), 0.37f);
    // One size shrinks both axes, one enlarges both, and 9 × 2 changes only the height.
    for (auto [w, h] : {std::pair{4, 3}, std::pair{20, 15}, std::pair{9, 2}}) {
        const ImageF sized = resizeLanczos3(img, w, h);
        for (float v : sized.data()) EXPECT_NEAR(v, 0.37f, 1e-6);
    }
}

// The Lanczos-3 kernel, zero from |x| = 3 outwards. The sinc needs its own value at 0, where the
// quotient would be 0/0.
double lanczos(double x) {
    auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t); };
    return std::fabs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
}

// Weights of every source index for one output index, computed over the whole axis.
std::vector<double> directWeights(int in, int out, int o) {
    // When shrinking, stretch is below 1 and widens the kernel to 3 / stretch source pixels; when
    // enlarging it stays at 1.
    const double s = double(out) / in, stretch = std::min(s, 1.0);
    // Pixel centres lie at half coordinates. For 17 → 7 and output 0, the centre is 0.5 · 17/7 -
    // 0.5 ≈ 0.71 in source pixels.
    const double centre = (o + 0.5) / s - 0.5;
    std::vector<double> w(std::size_t(in), 0.0);
    double sum = 0;
    // The range is two wider than needed on each side. The extra positions cost nothing, as the
    // kernel is zero there, and rounding can't cut off a tap.
    for (int t = int(std::floor(centre - 3 / stretch)) - 2; t <= int(std::ceil(centre + 3 / stretch)) + 2; ++t) {
        const double v = lanczos((t - centre) * stretch);
        // Positions outside the axis add their weight to the edge index, which is the same as
        // replicating the edge pixel. Hence +=, not =.
        w[std::size_t(std::clamp(t, 0, in - 1))] += v;
        sum += v;
    }
    // Brings the weights to a sum of exactly 1 up to rounding, so that constant images stay
    // constant.
    for (double& v : w) v /= sum;
    return w;
}

TEST(FilmImageOps, LanczosMatchesDirectTwoDimensionalConvolution) {
    const ImageF src = rampImage(17, 13);
    // Shrinking, enlarging, and a case where the width stays 17: there each centre falls on a
    // source pixel and only the vertical pass has an effect.
    for (auto [w, h] : {std::pair{7, 5}, std::pair{31, 29}, std::pair{17, 6}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const ImageF out = resizeLanczos3(src, w, h);
        ASSERT_EQ(out.width(), w);
        ASSERT_EQ(out.height(), h);
        for (int y = 0; y < h; ++y) {
            const std::vector<double> wy = directWeights(13, h, y);
            for (int x = 0; x < w; ++x) {
                const std::vector<double> wx = directWeights(17, w, x);
                for (int c = 0; c < 4; ++c) {
                    double expected = 0;
                    for (int j = 0; j < 13; ++j)
                        for (int i = 0; i < 17; ++i) expected += wx[std::size_t(i)] * wy[std::size_t(j)] * src.pixel(i, j)[c];
                    EXPECT_NEAR(out.pixel(x, y)[c], expected, 1e-5) << x << "," << y << " c" << c;
                }
            }
        }
    }
}

TEST(FilmImageOps, LanczosKeepsALinearRampLinearInTheInterior) {
    // 0 ... 1 over 400 px: Lanczos-3 reproduces a line to about 0.02 px, far inside 1e-4 here,
    // while a half-pixel slip of the centre convention would be 1.25e-3.
    const int n = 400;
    ImageF ramp(n, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < n; ++x) std::fill_n(ramp.pixel(x, y), 4, float(x) / float(n - 1));
    for (int w : {170, 900}) {
        SCOPED_TRACE(w);
        const ImageF out = resizeLanczos3(ramp, w, 6);
        // The margin is the kernel's reach plus one pixel: about 8.1 px for 170, and 4 px for 900.
        // Nearer to the ends the kernel takes in replicated pixels, where the ramp is flat and the
        // result bends.
        const double s = double(w) / n, margin = 3 / std::min(s, 1.0) + 1;
        for (int o = 0; o < w; ++o) {
            const double centre = (o + 0.5) / s - 0.5;
            if (centre < margin || centre > n - 1 - margin) continue;
            // For width 170 and o = 85 the centre is 85.5 / 0.425 - 0.5 ≈ 200.68, so about 0.503
            // is expected.
            ASSERT_NEAR(out.pixel(o, 3)[1], centre / (n - 1), 1e-4) << o;
        }
    }
}

TEST(FilmImageOps, ResultsDoNotDependOnTheThreadCount) {
    const PlaneF plane = rampPlane(64, 48);
    const ImageF img = rampImage(64, 48);
    PlaneF blurOne;
    ImageF sizedOne;
    {
        // The limit of one thread holds only while this object lives. The results are declared
        // outside the block so that they outlast it and can be compared with the unrestricted
        // runs.
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        blurOne = gaussianBlurPlane(plane, 2.2);
        sizedOne = resizeLanczos3(img, 23, 17);
    }
    const PlaneF blurMany = gaussianBlurPlane(plane, 2.2);
    const ImageF sizedMany = resizeLanczos3(img, 23, 17);
    EXPECT_TRUE(std::equal(blurOne.data().begin(), blurOne.data().end(), blurMany.data().begin()));
    EXPECT_TRUE(std::equal(sizedOne.data().begin(), sizedOne.data().end(), sizedMany.data().begin()));
}

TEST(FilmImageOps, EncodingClampsAppliesTheTransferFunctionAndRounds) {
    struct Case {
        float linear;
        int eight, sixteen;
    };
    // 0.5 encodes to about 0.7354, which gives 187.5 → 188 and 48191.6 → 48192, so truncating
    // would fail. 0.001 lies on the linear part of the curve: 12.92 · 0.001 · 65535 ≈ 846.7 → 847.
    // NaN must give 0.
    const Case cases[] = {{0, 0, 0},          {1, 255, 65535},     {0.5f, 188, 48192}, {0.18f, 118, 30235},
                          {0.001f, 3, 847},   {-0.2f, 0, 0},       {7.0f, 255, 65535}, {NAN, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.linear);
        const float px[4] = {c.linear, c.linear, c.linear, 1.0f};
        std::uint8_t b8[4];
        std::uint16_t b16[4];
        encodeSRGB8Row(px, 1, b8);
        encodeSRGB16Row(px, 1, b16);
        EXPECT_EQ(b8[0], c.eight);
        EXPECT_EQ(b8[2], c.eight);
        EXPECT_EQ(b16[1], c.sixteen);
        EXPECT_EQ(b8[3], 255);
        EXPECT_EQ(b16[3], 65535);
    }
}

// The whole-image encoding is each row's, placed `stride` bytes apart; the bytes between rows
// (a QImage's row padding) are left as they were.
TEST(FilmImageOps, ImageEncodingWritesEachRowAtItsStride) {
    ImageF img(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            float* p = img.pixel(x, y);
            p[0] = 0.1f * float(x + 1);
            p[1] = 0.3f * float(y);
            p[2] = x == 1 ? 2.0f : -0.5f;
            p[3] = 0.5f;
        }
    constexpr std::ptrdiff_t stride = 16;  // 12 bytes of pixels and 4 of padding a row
    // The fill value makes untouched bytes recognisable: 12...15 and 28...31 must still hold 0xAB
    // afterwards.
    std::vector<std::uint8_t> out(stride * 2, 0xAB);
    encodeSRGB8(img, out.data(), stride);
    for (int y = 0; y < 2; ++y) {
        SCOPED_TRACE(y);
        std::uint8_t expected[12];
        encodeSRGB8Row(img.row(y), 3, expected);
        EXPECT_TRUE(std::equal(expected, expected + 12, out.begin() + stride * y));
        EXPECT_TRUE(std::all_of(out.begin() + stride * y + 12, out.begin() + stride * (y + 1),
                                [](std::uint8_t v) { return v == 0xAB; }));
    }
}

// A plane's buffer goes back to the pool and the next plane of its size takes it; a
// zero-filled plane is zero even on a buffer a pass wrote before; copies are deep.
TEST(FilmImageOps, PlanesReuseTheirBuffersAndStillStartAsAsked) {
    // Earlier tests may have left idle buffers, which would spoil the exact byte counts below.
    trimFilmPlanePool();
    const float* first = nullptr;
    {
        PlaneF dirty = PlaneF::uninitialized(37, 19);
        std::fill(dirty.data().begin(), dirty.data().end(), 5.0f);
        // Kept only to compare addresses. The plane gives up its buffer at the end of the block,
        // so the pointer must not be read through.
        first = dirty.data().data();
    }
    EXPECT_EQ(filmPlanePoolIdleBytes(), 37u * 19u * sizeof(float));
    const PlaneF zeroed(37, 19);
    // The same address proves that the buffer was reused, and it was full of 5s, so the zeros
    // checked below come from a fresh fill.
    EXPECT_EQ(zeroed.data().data(), first);
    EXPECT_EQ(filmPlanePoolIdleBytes(), 0u);
    EXPECT_TRUE(std::all_of(zeroed.data().begin(), zeroed.data().end(), [](float v) { return v == 0; }));

    PlaneF copy = zeroed;
    copy.at(3, 4) = 2;
    EXPECT_NE(copy.data().data(), zeroed.data().data());
    EXPECT_EQ(zeroed.at(3, 4), 0.0f);
    PlaneF moved = std::move(copy);
    // A moved-from plane must report itself empty and hold no data, since its buffer now belongs
    // to the new owner.
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(copy.data().empty());
    EXPECT_EQ(moved.at(3, 4), 2.0f);

    { const PlaneF other = PlaneF::uninitialized(10, 10); }
    EXPECT_EQ(filmPlanePoolIdleBytes(), 10u * 10u * sizeof(float));
    trimFilmPlanePool();
    EXPECT_EQ(filmPlanePoolIdleBytes(), 0u);
    // Idle buffers of another size go when a size none of them has is asked for.
    { const PlaneF a = PlaneF::uninitialized(10, 10), b = PlaneF::uninitialized(10, 10); }
    // Both planes live at the same time, so they need two buffers and leave 800 bytes idle. Asking
    // for 11 × 10 next must drop both, leaving only its own 440 bytes.
    EXPECT_EQ(filmPlanePoolIdleBytes(), 2u * 10u * 10u * sizeof(float));
    { const PlaneF c = PlaneF::uninitialized(11, 10); }
    EXPECT_EQ(filmPlanePoolIdleBytes(), 11u * 10u * sizeof(float));
    trimFilmPlanePool();
}

// Resampling an image given row by row is resampling the image itself, exactly.
TEST(FilmImageOps, LanczosOfRowsEqualsLanczosOfTheImage) {
    ImageF image(53, 31);
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 53; ++x)
            for (int c = 0; c < 4; ++c) image.pixel(x, y)[c] = float(std::sin(0.4 * x + 0.9 * y + c) + 1);
    const ImageF expected = resizeLanczos3(image, 20, 12);
    // Atomic, so the counts hold even if the callbacks run on several threads at once.
    std::atomic<int> calls{0}, taken{0};
    ImageF rows(20, 12);
    resizeLanczos3Rows(
        53, 31,
        [&](int y, float* rgba) {
            ++calls;
            std::copy_n(image.row(y), 53 * 4, rgba);
        },
        20, 12,
        [&](int y, const float* rgba) {
            ++taken;
            std::copy_n(rgba, 20 * 4, rows.row(y));
        });
    // As many calls as there are rows, 31 in and 12 out. Together with the exact pixel comparison
    // this means that no source row is fetched twice, which matters when producing a row is
    // costly.
    EXPECT_EQ(calls, 31);
    EXPECT_EQ(taken, 12);
    EXPECT_TRUE(std::equal(expected.data().begin(), expected.data().end(), rows.data().begin()));
}

}  // namespace
}  // namespace kerravine
