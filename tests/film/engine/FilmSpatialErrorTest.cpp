#include "film/engine/FilmSpatialError.h"

#include <gtest/gtest.h>

namespace kerravine {
namespace {

TEST(FilmSpatialError, IsAProjectErrorWithTheEditorsMessage) {
    try {
        validateSpatialGeometry(0, 4, 36);
        ADD_FAILURE() << "no throw";
    } catch (const Error& e) {
        EXPECT_EQ(e.domain(), "Kerravine.FilmSpatialError");
        EXPECT_EQ(e.code(), static_cast<int>(FilmSpatialError::invalidGeometry));
        EXPECT_EQ(errorDescription(e), "The photo dimensions are not supported by the film renderer.");
    }
}

}  // namespace
}  // namespace kerravine
