// The pinned calibration corpus: only listed pictures count, a missing one is skipped with
// its reason, one of another size or digest is reported by name.
#include "CalibrationCorpus.h"
#include "platform/Sha256.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <stdexcept>

namespace kerravine {
namespace {

using namespace calibration;

QString digestOf(const std::string& bytes) {
    return QString::fromStdString(toHex(Sha256::of({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()})));
}

PinnedPicture pinned(const QString& name, const std::string& bytes) {
    return {name, QStringLiteral("some-wallpapers"), "/usr/share/wallpapers/" + name + ".jpg", qint64(bytes.size()), digestOf(bytes)};
}

class CorpusList : public ::testing::Test {
protected:
    // Writes the picture's file under the temporary root, with `bytes` as its contents.
    void install(const PinnedPicture& p, const std::string& bytes) { test::writeFile(dir_.path() / p.path.mid(1).toStdString(), bytes); }
    QString root() const { return QString::fromStdString(dir_.path().string()); }
    test::TempDir dir_;
};

TEST_F(CorpusList, MissingSkippedChangedNamedUnlistedIgnored) {
    const PinnedPicture kept = pinned("Kept", "kept picture"), absent = pinned("Absent", "absent picture"),
                        longer = pinned("Longer", "picture"), edited = pinned("Edited", "edited picture");
    install(kept, "kept picture");
    install(longer, "picture, longer now");
    install(edited, "Edited picture");  // same size, other bytes
    install(pinned("Unlisted", "x"), "a picture nobody listed");

    const Corpus c = loadCorpus({kept, absent, longer, edited}, root());

    ASSERT_EQ(c.sources.size(), 1u);
    EXPECT_EQ(c.sources[0].name, "Kept");
    EXPECT_EQ(c.sources[0].path, root() + kept.path);
    ASSERT_EQ(c.missing.size(), 1);
    EXPECT_TRUE(c.missing[0].contains("/Absent.jpg: not installed (package some-wallpapers)")) << c.missing[0].toStdString();
    ASSERT_EQ(c.changed.size(), 2);
    EXPECT_TRUE(c.changed[0].startsWith("Longer (")) << c.changed[0].toStdString();
    EXPECT_TRUE(c.changed[0].contains("19 bytes, listed with 7")) << c.changed[0].toStdString();
    EXPECT_TRUE(c.changed[1].startsWith("Edited (")) << c.changed[1].toStdString();
    EXPECT_TRUE(c.changed[1].contains("SHA-256 " + digestOf("Edited picture"))) << c.changed[1].toStdString();
}

TEST_F(CorpusList, ListSurvivesWritingAndReading) {
    const std::vector<PinnedPicture> pictures = {pinned("One", "1"), pinned("Two", "22")};
    const QString file = root() + "/corpus.tsv";
    writeCorpusList(file, pictures);
    const std::vector<PinnedPicture> back = readCorpusList(file);
    ASSERT_EQ(back.size(), 2u);
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].name, pictures[i].name);
        EXPECT_EQ(back[i].package, pictures[i].package);
        EXPECT_EQ(back[i].path, pictures[i].path);
        EXPECT_EQ(back[i].size, pictures[i].size);
        EXPECT_EQ(back[i].sha256, pictures[i].sha256);
    }
}

TEST_F(CorpusList, MalformedLineIsRefusedWithItsNumber) {
    const std::string good = "A\tpkg\t/usr/share/wallpapers/A.jpg\t3\t" + std::string(64, 'a') + "\n";
    const std::string bad[] = {
        "A\tpkg\t/usr/share/wallpapers/A.jpg\t3\n",                             // a column short
        "A\tpkg\tusr/share/wallpapers/A.jpg\t3\t" + std::string(64, 'a') + "\n",  // relative path
        "A\tpkg\t/usr/share/wallpapers/A.jpg\tbig\t" + std::string(64, 'a') + "\n",
        "A\tpkg\t/usr/share/wallpapers/A.jpg\t3\t" + std::string(63, 'a') + "\n",
    };
    for (const std::string& line : bad) {
        SCOPED_TRACE(line);
        test::writeFile(dir_ / "corpus.tsv", "# comment\n" + good + line);
        try {
            (void)readCorpusList(root() + "/corpus.tsv");
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("corpus.tsv:3:"), std::string::npos) << e.what();
        }
    }
}

// The committed list is well formed and names only pictures of the corpus packages.
TEST(CommittedCorpusList, OnlyTheCorpusPackages) {
    const std::vector<PinnedPicture> pictures = readCorpusList(corpusListPath());
    ASSERT_FALSE(pictures.empty());
    for (const PinnedPicture& p : pictures) EXPECT_TRUE(corpusPackages().contains(p.package)) << p.path.toStdString();
}

}  // namespace
}  // namespace kerravine
