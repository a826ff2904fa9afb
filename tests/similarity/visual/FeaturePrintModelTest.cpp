#include "similarity/visual/FeaturePrint.h"
#include "similarity/visual/FeaturePrintModel.h"

#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <functional>
#include <random>

namespace kerravine {
namespace {

// A small model with values that float16 holds exactly.
FeaturePrintModel smallModel(const FeaturePrintModelShape& shape) {
    std::mt19937 rng(5);
    auto values = [&](size_t n) {
        std::vector<float> v(n);
        for (float& x : v) x = float(int(rng() % 2001) - 1000) / 1024.0f;
        return v;
    };
    FeaturePrintModel m;
    m.shape = shape;
    m.localMean = values(kSiftDimensions);
    m.localBasis = {shape.localDims, kSiftDimensions, values(size_t(shape.localDims) * kSiftDimensions)};
    m.centroids = {shape.clusters, shape.localDims, values(size_t(shape.clusters) * size_t(shape.localDims))};
    m.imageMean = values(size_t(shape.aggregateDims()));
    m.imageBasis = {shape.printDims, shape.aggregateDims(), values(size_t(shape.printDims) * size_t(shape.aggregateDims()))};
    return m;
}

constexpr FeaturePrintModelShape kSmall{3, 4, 5};

TEST(FeaturePrintModelTest, RoundTripKeepsEveryValue) {
    const FeaturePrintModel m = smallModel(kSmall);
    const FeaturePrintModel back = FeaturePrintModel::parse(m.serialize(7), "small", 7, kSmall);
    EXPECT_EQ(back.shape, kSmall);
    EXPECT_EQ(back.localMean, m.localMean);
    EXPECT_EQ(back.localBasis.data, m.localBasis.data);
    EXPECT_EQ(back.centroids.data, m.centroids.data);
    EXPECT_EQ(back.imageMean, m.imageMean);
    EXPECT_EQ(back.imageBasis.data, m.imageBasis.data);
    EXPECT_EQ(back.imageBasis.rows, kSmall.printDims);
    EXPECT_EQ(back.imageBasis.cols, kSmall.aggregateDims());
}

// Every unusable file is refused, with its path and the reason in the message.
TEST(FeaturePrintModelTest, UnusableFilesAreRefusedWithTheirReason) {
    const QByteArray good = smallModel(kSmall).serialize(7);
    struct Case {
        const char* name;
        std::function<QByteArray()> bytes;  // nothing written when null
        int64_t revision;
        FeaturePrintModelShape expected;
        const char* reason;
    };
    auto flipped = [&](qsizetype at) {
        QByteArray b = good;
        b[at] = char(b[at] ^ 0x10);
        return b;
    };
    const Case cases[] = {
        {"missing", nullptr, 7, kSmall, "it is missing"},
        {"empty", [] { return QByteArray(); }, 7, kSmall, "it is truncated"},
        {"header only", [&] { return good.left(20); }, 7, kSmall, "it is truncated"},
        {"cut short", [&] { return good.left(good.size() - 9); }, 7, kSmall, "it is truncated"},
        {"trailing bytes", [&] { return good + QByteArray("x"); }, 7, kSmall, "bytes more than its dimensions need"},
        {"bad magic", [&] { return flipped(1); }, 7, kSmall, "it is not a feature print data file"},
        {"another format", [] { return QByteArray("\x89PNG\r\n\x1a\n and more bytes of it, long enough"); }, 7, kSmall,
         "it is not a feature print data file"},
        {"wrong revision", [&] { return good; }, 8, kSmall, "it holds print revision 7, not 8"},
        {"wrong dimensions", [&] { return good; }, 7, FeaturePrintModelShape{3, 4, 6}, "its dimensions 3 x 4 x 5 are not the print's 3 x 4 x 6"},
        {"bad checksum", [&] { return flipped(good.size() / 2); }, 7, kSmall, "its checksum does not match"},
        {"bad stored checksum", [&] { return flipped(good.size() - 1); }, 7, kSmall, "its checksum does not match"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QString::fromStdString((dir / (std::string(c.name) + ".kvpm")).string());
        if (c.bytes) {
            const QByteArray b = c.bytes();
            test::writeFile(path.toStdString(), b.toStdString());
        }
        try {
            (void)FeaturePrintModel::load(path, c.revision, c.expected);
            ADD_FAILURE() << "loaded";
        } catch (const FeaturePrintModelError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(path.toStdString()), std::string::npos) << what;
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
        }
    }
    // The good file itself loads.
    const QString path = QString::fromStdString((dir / "good.kvpm").string());
    test::writeFile(path.toStdString(), good.toStdString());
    EXPECT_EQ(FeaturePrintModel::load(path, 7, kSmall).shape, kSmall);
}

TEST(FeaturePrintModelTest, EmbeddedModelIsTheRevisionsOwn) {
    EXPECT_TRUE(featurePrintModelProblem().isEmpty()) << featurePrintModelProblem().toStdString();
    const FeaturePrintModel& m = featurePrintModel();
    EXPECT_EQ(m.shape, kFeaturePrintShape);
    // The file is read as stored.
    QFile file(QString::fromUtf8(kFeaturePrintModelFile));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(m.serialize(kFeaturePrintRevision), file.readAll());
}

// A print depends on the model it is made with, and only on it.
TEST(FeaturePrintModelTest, PrintIsMadeFromTheGivenModel) {
    QImage image(320, 200, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb((x * 7) % 256, (y * 5 + x) % 256, (x * y) % 256));
    const FeaturePrintModel other = FeaturePrintModel::parse(smallModel(kSmall).serialize(2), "small", 2, kSmall);
    const FeaturePrintPtr a = FeaturePrint::fromImage(image), b = FeaturePrint::fromImage(image, featurePrintModel());
    EXPECT_EQ(std::vector<float>(a->values().begin(), a->values().end()), std::vector<float>(b->values().begin(), b->values().end()));
    const FeaturePrintPtr c = FeaturePrint::fromImage(image, other);
    EXPECT_NE(c->values().size(), a->values().size());
    EXPECT_TRUE(a->isValid());
    EXPECT_TRUE(c->isValid());
}

}  // namespace
}  // namespace kerravine
