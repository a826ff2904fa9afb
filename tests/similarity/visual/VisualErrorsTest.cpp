#include "platform/Errors.h"
#include "similarity/visual/FeaturePrintModel.h"
#include "similarity/visual/OpenCvFeatures.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <array>
#include <functional>

namespace kerravine {
namespace {

// The visual adapters fail with project errors in our words, never a library's own text.
TEST(VisualErrors, AreProjectErrorsInOurWords) {
    const std::array<uint8_t, 64> gray{};
    const std::array<opencv::LocalGrid, 1> grids{{{2, 1.0f}}};
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* startsWith;
    } cases[] = {
        {"unusable model", [] { FeaturePrintModel::parse(QByteArray("junk"), "m", 1, {8, 2, 4}); },
         "The feature print data file m cannot be used: "},
        {"OpenCV refusal", [&] { opencv::denseRootSift(gray.data(), -8, 8, 8, grids); },
         "The photo’s image features could not be computed ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.run();
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.domain(), domain::kerravine);
            EXPECT_EQ(e.code(), static_cast<int>(ErrorCode::unsupported));
            const std::string text = errorDescription(e);
            EXPECT_EQ(text.rfind(c.startsWith, 0), 0u) << text;
            EXPECT_EQ(text.find("OpenCV("), std::string::npos) << text;
            EXPECT_EQ(text.find(".cpp"), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace kerravine
