#include "ui/main/PhotoGridLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kerravine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Row {
    double width;
    double slider;
    int64_t columns;
    double height;  // < 0: not checked
};

TEST(PhotoGridLayout, ColumnsAndImageHeightTable) {
    const Row rows[] = {
        {1028, 150, 6, 100},   {1000, 150, 5, 118.40}, {1000, 210, 3, 204.44}, {1000, 250, 2, 312},
        {737, 150, 4, 106.83}, {737, 210, 2, 224.33},  {2000, 210, 3, 426.67}, {100, 150, 2, 60},
        {100, 290, 2, 60},     {5000, 289.9, 2, -1},   {5000, 1e9, 2, -1},     {5000, 289.8, 2, -1},
        {48, 150, 2, 60},      {0, 150, 2, 60},        {-500, 150, 2, 60},     {kNaN, 150, 2, 60},
        {1000, kNaN, 5, -1},   {kInf, 210, 2, -1},     {-kInf, 210, 2, 60},    {364, 290, 2, -1},
        {364, 150, 2, -1},     {1000, 100, 5, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "width " << r.width << " slider " << r.slider);
        const int64_t n = PhotoGridLayout::columns(r.width, r.slider);
        EXPECT_EQ(n, r.columns);
        if (r.height >= 0) {
            const double h = PhotoGridLayout::imageHeight(PhotoGridLayout::cellWidth(r.width, n));
            EXPECT_NEAR(h, r.height, 0.005);
        }
    }
}

TEST(PhotoGridLayout, NonIncreasingInSliderAndAtLeastTwo) {
    for (double width : {300.0, 737.0, 1028.0, 1600.0, 2560.0, 7680.0}) {
        int64_t previous = std::numeric_limits<int64_t>::max();
        for (int s = 1500; s <= 2900; ++s) {
            const int64_t n = PhotoGridLayout::columns(width, s / 10.0);
            EXPECT_GE(n, 2);
            EXPECT_LE(n, previous) << width << " " << s;
            previous = n;
        }
        const double available = width - 48;
        EXPECT_EQ(PhotoGridLayout::columns(width, 150), std::max<int64_t>(2, int64_t((available + 16) / 166)));
    }
}

}  // namespace
}  // namespace kerravine
