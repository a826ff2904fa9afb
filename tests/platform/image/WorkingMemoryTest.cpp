// Working memory is bounded before the libraries allocate it: tiny HEIF files whose coded data
// or grids declare hundreds of megapixels, PNG text that inflates to gigabytes inside
// png_read_info, and LibRaw's buffers, reserved from the decode budget before it unpacks.
#include "platform/image/DecodeMemory.h"
#include "platform/image/HeifFiles.h"
#include "platform/image/ImageFixtures.h"
#include "platform/image/ImageSource.h"
#include "platform/image/PngDecoder.h"
#include "platform/image/RawDevelopment.h"
#include "support/TestUtil.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

using namespace kerravine;
using namespace kerravine::image;
using detail::DecodeMemory;

namespace {

int64_t statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size()));
    return -1;
}

// The rise of the process's peak resident memory from its construction.
class PeakRise {
public:
    PeakRise() {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";  // resets VmHWM to the current resident size
        reset.close();
        ok_ = bool(reset);
        base_ = statusKiB("VmRSS");
    }
    bool ok() const { return ok_ && base_ >= 0; }
    int64_t bytes() const { return (statusKiB("VmHWM") - base_) * 1024; }

private:
    bool ok_ = false;
    int64_t base_ = 0;
};

constexpr int64_t kMiB = int64_t(1) << 20;
const std::filesystem::path kInputs = std::filesystem::path(QT_TESTCASE_SOURCEDIR) / "fuzz-inputs";

struct Refusal {
    std::string name;
    std::function<void()> decode;
};

void expectRefusedCheaply(const Refusal& r) {
    SCOPED_TRACE(r.name);
    PeakRise peak;
    EXPECT_THROW(r.decode(), ImageError);
    if (peak.ok()) {
        EXPECT_LT(peak.bytes(), 100 * kMiB);
    }
}

}  // namespace

TEST(WorkingMemory, HeifsDeclaringHugeCodedPicturesOrGridsAreRefusedBeforeLibheifDecodes) {
    initializeLibraries();
    test::TempDir dir;
    // Found by the fuzzer: a grid whose data runs past the end of its 'idat' box, where libheif
    // reads a canvas of 14441 x 27759 from the next box's header.
    const std::filesystem::path pastIdat = kInputs / "heif" / "grid-data-past-idat-14441x27759.heic";
    ASSERT_TRUE(std::filesystem::exists(pastIdat));
    const DecodeLimits viewer{80'000'000, DecodeLimits{}.maxBytes};
    std::vector<Refusal> cases = {
        {"canvas past 'idat', thumbnail", [&] { (void)reducedUpright(pastIdat, 256); }},
        {"canvas past 'idat', full", [&] { (void)fullUpright(pastIdat); }},
        {"canvas past 'idat', viewer", [&] { (void)fullUpright(pastIdat, Alpha::keep, viewer); }},
        // Also the fuzzer's: one small tile named in grids of grids, seconds of decoding.
        {"tile named in nested grids", [] { (void)reducedUpright(kInputs / "heif" / "tile-named-in-nested-grids.heic", 256); }},
    };
    const std::optional<test::heif::CodedTile> tile = test::heif::encodedTile(dir.path());
    using test::heif::Wrapping;
    const struct {
        const char* name;
        Wrapping wrapping;
    } grids[] = {{"151-megapixel grid", Wrapping::none}, {"'iden' of it", Wrapping::iden},
                 {"small grid of it", Wrapping::outerGrid}};
    if (tile)
        for (const auto& g : grids) {
            const std::filesystem::path path = dir / (std::string(g.name) + ".heic");
            test::writeBytes(path, test::heif::wideGrid(*tile, g.wrapping));
            // Nested in a small grid it needs about 460 MB, within a thumbnail's 512 MiB, but
            // decodes 576 times the pixels it shows.
            cases.push_back({g.name, [path] { (void)reducedUpright(path, 256); }});
            cases.push_back({std::string(g.name) + ", viewer", [path, viewer] { (void)fullUpright(path, Alpha::keep, viewer); }});
        }
    for (const Refusal& r : cases) expectRefusedCheaply(r);
    if (!tile) GTEST_SKIP() << "no HEVC encoder for the grid";
}

TEST(WorkingMemory, AGridWithinTheCapsStillDecodes) {
    initializeLibraries();
    test::TempDir dir;
    const std::optional<test::heif::CodedTile> tile = test::heif::encodedTile(dir.path());
    if (!tile) GTEST_SKIP() << "no HEVC encoder";
    using namespace test::heif;
    test::writeBytes(dir / "g.heic", file(1, {{1, "grid", gridData(2, 3, 1536, 1024), {1}, true}, {2, "hvc1", tile->data, {2, 3}}},
                                          {ispe(1536, 1024), tile->hvcC, ispe(512, 512)}, {{"dimg", 1, {2, 2, 2, 2, 2, 2}}}));
    const QImage img = reducedUpright(dir / "g.heic", 96);
    EXPECT_EQ(img.size(), QSize(96, 64));
    EXPECT_TRUE(test::near(img.pixelColor(50, 30), QColor(90, 120, 150)));
}

TEST(WorkingMemory, LibpngAllocatesLittleForTheHeaderWhateverItsChunksClaim) {
    initializeLibraries();
    test::TempDir dir;
    // Forty zTXt chunks of 24 MiB of zeros each, deflated to a few hundred kilobytes in all.
    const QByteArray zeros = qCompress(QByteArray(int(24 * kMiB), '\0'), 9).mid(4);
    const std::string text = std::string("Comment") + '\0' + '\0' + zeros.toStdString();
    std::string texts;
    for (int i = 0; i < 40; ++i) texts += test::pngChunk("zTXt", text);
    // An eXIf chunk claiming 30 MiB in a file of a hundred bytes: allocated before it is read.
    const std::string claim = test::heif::be(30 * kMiB, 4) + "eXIf" + std::string(16, 'x');
    struct Case {
        const char* name;
        std::string before;  // chunks put before IDAT
        size_t largest;
    } cases[] = {
        {"deflated text", texts, size_t(2 * kMiB)},
        {"a chunk longer than the file", claim, size_t(1 * kMiB)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string png = test::pngByHand(16, 16, test::kTinyPngData);
        png.insert(png.find("IDAT") - 4, c.before);
        test::writeBytes(dir / "a.png", png);
        (void)detail::pngLargestAllocationForTesting();
        PeakRise peak;
        try {
            EXPECT_EQ(readProperties(dir / "a.png").width, 16);
        } catch (const ImageError&) {
        }
        EXPECT_LE(detail::pngLargestAllocationForTesting(), c.largest);
        if (peak.ok()) {
            EXPECT_LT(peak.bytes(), 100 * kMiB);
        }
    }
}

TEST(WorkingMemory, RawDevelopmentReservesLibRawsBuffersFromTheBudget) {
    initializeLibraries();
    test::TempDir dir;
    // 400 x 300 photosites: about 1.6 MB to develop in full, 0.6 MB at half size.
    test::writeDng(dir / "r.dng", 400, 300);
    struct Budget {
        Budget() { DecodeMemory::setBudgetForTesting(1 * kMiB); }
        ~Budget() { DecodeMemory::setBudgetForTesting(0); }
    };
    std::optional<Budget> budget(std::in_place);
    EXPECT_THROW((void)fullUpright(dir / "r.dng"), ImageError);
    LinearRawOptions full;
    EXPECT_THROW(developLinearRaw(dir / "r.dng", full, [](const LinearRawBuffer&) {}), RawDevelopError);
    // Half size fits, and the budget is whole again afterwards.
    EXPECT_EQ(reducedUpright(dir / "r.dng", 64, Alpha::keep, {}, EmbeddedPreview::never).width(), 64);
    LinearRawOptions half;
    half.halfSize = true;
    bool developed = false;
    developLinearRaw(dir / "r.dng", half, [&](const LinearRawBuffer&) {
        developed = true;
        EXPECT_GT(DecodeMemory::reservedForTesting(), 0);
    });
    EXPECT_TRUE(developed);
    EXPECT_EQ(DecodeMemory::reservedForTesting(), 0);
    budget.reset();
    EXPECT_EQ(fullUpright(dir / "r.dng").width(), 400);
}
