// Inputs the fuzzers found (crashes, hangs, runaway memory), minimized and kept: each must
// now read back quietly as a result or an error, through every entry point.
#include "platform/image/ImageSource.h"
#include "platform/image/ImageFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kerravine;
using namespace kerravine::image;

TEST(FuzzInputs, KeptInputsDecodeQuietly) {
    initializeLibraries();
    const std::filesystem::path root = std::filesystem::path(QT_TESTCASE_SOURCEDIR) / "fuzz-inputs";
    if (!std::filesystem::exists(root)) GTEST_SKIP() << "no kept inputs";
    const DecodeLimits limits{.maxPixels = 16'000'000, .maxBytes = int64_t(256) << 20};
    test::StderrCapture err;
    int inputs = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().lexically_relative(root).string());
        ++inputs;
        try { (void)readProperties(entry.path()); } catch (const ImageError&) {} catch (const FileError&) {}
        try { (void)reducedUpright(entry.path(), 64, Alpha::keep, limits); } catch (const ImageError&) {} catch (const FileError&) {}
        try { (void)fullUpright(entry.path(), Alpha::keep, limits); } catch (const ImageError&) {} catch (const FileError&) {}
    }
    EXPECT_EQ(err.text(), "");
    RecordProperty("inputs", inputs);
}
