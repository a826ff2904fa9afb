#include "film/engine/FilmPipeline.h"
#include "platform/Errors.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

namespace kerravine {
namespace {

ImageF grey(int w, int h, float v) {
    ImageF img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = img.pixel(x, y);
            p[0] = p[1] = p[2] = v;
            p[3] = 1;
        }
    return img;
}

TEST(FilmPipelineTest, OpticsAreBuiltOncePerStockAndPaper) {
    FilmPipeline pipeline;
    FilmSettings s;
    s.stock = FilmStock::color400;
    s.paper = FilmPaper::soft;
    const ImageF source = grey(16, 12, 0.18f);
    const ImageF first = pipeline.run(source, s.validated(), 7, {});
    s.exposure = 1;
    s.grain = 0;
    pipeline.run(source, s.validated(), 7, {});
    EXPECT_EQ(pipeline.opticsKeys(), std::vector<std::string>{"color400/soft"});
    s.paper = FilmPaper::glossy;
    pipeline.run(source, s.validated(), 7, {});
    EXPECT_EQ(pipeline.opticsKeys(), (std::vector<std::string>{"color400/glossy", "color400/soft"}));

    ASSERT_EQ(first.width(), 16);
    ASSERT_EQ(first.height(), 12);
    EXPECT_EQ(first.pixel(3, 3)[3], 1.0f);
}

// A source only the pipeline holds gives its memory back during the exposure pass; the print
// is the same as from a source the caller keeps, and the caller's source is left intact.
TEST(FilmPipelineTest, SoleSourceIsLetGoWithoutChangingThePrint) {
    FilmPipeline pipeline;
    const FilmSettings s = FilmSettings{}.validated();
    ImageF source(1200, 700);  // several pages per row block
    for (int y = 0; y < 700; ++y)
        for (int x = 0; x < 1200; ++x) {
            float* p = source.pixel(x, y);
            p[0] = 0.05f + 0.5f * float(x) / 1200;
            p[1] = 0.05f + 0.4f * float(y) / 700;
            p[2] = 0.18f;
            p[3] = 1;
        }
    const ImageF kept = source;
    const ImageF expected = pipeline.run(kept, s, 3, {});
    EXPECT_TRUE(std::equal(kept.data().begin(), kept.data().end(), source.data().begin()));
    const FilmNegative n = pipeline.develop(std::make_shared<const ImageF>(std::move(source)), s, 3, {});
    std::vector<float> row(1200 * 4);
    for (int y : {0, 351, 699}) {
        FilmPipelineKernels::printRow(n.density, y, n.print, row.data());
        EXPECT_TRUE(std::equal(row.begin(), row.end(), expected.row(y))) << y;
    }
}

TEST(FilmPipelineTest, SameSeedSameGrainAndExposureBrightens) {
    FilmPipeline pipeline;
    FilmSettings s;
    s.grain = 1;
    const ImageF source = grey(32, 32, 0.18f);
    const ImageF a = pipeline.run(source, s.validated(), 1, {}), b = pipeline.run(source, s.validated(), 1, {});
    EXPECT_TRUE(std::equal(a.data().begin(), a.data().end(), b.data().begin()));
    const ImageF c = pipeline.run(source, s.validated(), 2, {});
    EXPECT_FALSE(std::equal(a.data().begin(), a.data().end(), c.data().begin()));
    s.grain = 0;
    const ImageF dark = pipeline.run(source, s.validated(), 1, {});
    s.exposure = 2;
    const ImageF bright = pipeline.run(source, s.validated(), 1, {});
    EXPECT_GT(bright.pixel(16, 16)[1], dark.pixel(16, 16)[1]);
}

TEST(FilmPipelineTest, StopBeforeTheStagesEndsWithCancelled) {
    FilmPipeline pipeline;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(pipeline.run(grey(8, 8, 0.5f), FilmSettings{}.validated(), 0, stop.get_token()), Cancelled);
}

TEST(FilmPipelineTest, GrainSeedFollowsLinks) {
    const test::TempDir dir;
    test::writeFile(dir / "a.dng", "x");
    std::filesystem::create_symlink(dir / "a.dng", dir / "l.dng");
    EXPECT_EQ(grainSeed(dir / "a.dng"), grainSeed(dir / "l.dng"));
    EXPECT_NE(grainSeed(dir / "a.dng"), grainSeed(dir / "b.dng"));
}

TEST(FilmPipelineTest, GrainParametersPerStock) {
    const FilmSpectralModel color400 = FilmSpectralModel::make(FilmStock::color400, FilmPaper::glossy);
    const FilmGrainParameters g = grainParameters(color400);
    EXPECT_EQ(g.meanRadiusMicrometres, (Vec3d{1.1, 0.95, 0.8}));
    EXPECT_EQ(g.radiusCoefficientOfVariation, 0.35);
    EXPECT_EQ(g.densityAmount, color400.grainDensity);
    EXPECT_FALSE(g.isMonochrome);
    EXPECT_EQ(g.correlation, 0.35);
    EXPECT_TRUE(grainParameters(FilmSpectralModel::make(FilmStock::mono400, FilmPaper::soft)).isMonochrome);
    const FilmSpectralModel portra = FilmSpectralModel::make(FilmStock::portra400, FilmPaper::glossy);
    ASSERT_NE(portra.material, nullptr);
    EXPECT_EQ(grainParameters(portra).meanRadiusMicrometres, portra.material->grain.meanRadiusMicrometres);
    EXPECT_EQ(grainParameters(portra).correlation, 0.35);
}

}  // namespace
}  // namespace kerravine
