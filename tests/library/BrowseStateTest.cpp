#include "library/BrowseState.h"

#include <gtest/gtest.h>

using namespace kerravine;

namespace {

FileUrl url(const char* path) { return *FileUrl::fromPath(std::string_view(path)); }
Photo photo(const char* path) { return Photo{url(path), 10, 4, 3, std::nullopt}; }

QStringList names(const PhotoList& list) {
    QStringList out;
    for (const Photo& p : list) out.append(p.url.fileName());
    return out;
}

const PhotoList kLibrary{photo("/l/a.jpg"), photo("/l/b.jpg"), photo("/l/c.jpg")};

}  // namespace

// Clicks toggle one photo each; the focus stays on the photo clicked last, also when that
// click took it out, and the details prefer the focus while it is readable, else take the
// first picked photo.
TEST(BrowseState, ClicksToggleAndTheDetailsFollowTheLastClick) {
    const struct {
        const char* name;
        std::vector<const char*> clicks;
        QSet<QString> unreadable;
        QStringList selected;  // picked, in library order
        std::optional<QString> focus;
        std::optional<QString> detail;
    } cases[] = {
        {"one click", {"/l/b.jpg"}, {}, {"b.jpg"}, "b.jpg", "b.jpg"},
        {"A, B, A", {"/l/a.jpg", "/l/b.jpg", "/l/a.jpg"}, {}, {"b.jpg"}, "a.jpg", "a.jpg"},
        {"a photo clicked twice", {"/l/c.jpg", "/l/c.jpg"}, {}, {}, std::nullopt, std::nullopt},
        {"focus unreadable: first picked", {"/l/a.jpg", "/l/c.jpg"}, {"c.jpg"}, {"a.jpg", "c.jpg"}, "c.jpg", "a.jpg"},
        // The fallback does not look at readability: the first picked may be the focus itself.
        {"focus unreadable and first", {"/l/c.jpg", "/l/a.jpg"}, {"a.jpg"}, {"a.jpg", "c.jpg"}, "a.jpg", "a.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrowseState s;
        for (const char* click : c.clicks) s.toggle(url(click));
        EXPECT_EQ(names(s.picked(kLibrary)), c.selected);
        EXPECT_EQ(s.focusedPhotoURL() ? std::optional(s.focusedPhotoURL()->fileName()) : std::nullopt, c.focus);
        const auto detail = s.detailPhoto(kLibrary, [&](const FileUrl& u) { return !c.unreadable.contains(u.fileName()); });
        EXPECT_EQ(detail ? std::optional(detail->url.fileName()) : std::nullopt, c.detail);
    }
}

TEST(BrowseState, PickedSkipsSelectedUrlsOutsideTheLibrary) {
    BrowseState s;
    s.setSelected({url("/l/c.jpg"), url("/gone/x.jpg"), url("/l/a.jpg")});
    EXPECT_EQ(names(s.picked(kLibrary)), (QStringList{"a.jpg", "c.jpg"}));
    s.setSelected({});
    EXPECT_FALSE(s.focusedPhotoURL().has_value());
}

// While saving is off every status says why, unless it already speaks of saving; an equal
// status is no change.
TEST(BrowseState, StatusCarriesWhySavingIsOff) {
    const QString reason = QStringLiteral("folder read-only");
    const struct {
        const char* name;
        QString status;
        std::optional<QString> savingOff;
        QString shown;
    } cases[] = {
        {"saving on", "3 marked", std::nullopt, "3 marked"},
        {"saving off", "3 marked", reason, "3 marked · saving off: folder read-only"},
        {"a save failure", "Could not save library: disk full", reason, "Could not save library: disk full"},
        {"a load that says so", "Could not restore library: bad · changes will not be saved", reason,
         "Could not restore library: bad · changes will not be saved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrowseState s;
        EXPECT_TRUE(s.setStatus(c.status, c.savingOff));
        EXPECT_EQ(s.status(), c.shown);
        EXPECT_FALSE(s.setStatus(c.status, c.savingOff));
    }
}

TEST(BrowseState, ForgettingTheChosenFolderLeavesOtherSectionsAlone) {
    BrowseState s;
    EXPECT_FALSE(s.forgetFolder(url("/l")));
    s.showFolder(url("/l"));
    EXPECT_FALSE(s.forgetFolder(url("/other")));
    EXPECT_EQ(s.section(), Section::folder);
    EXPECT_TRUE(s.forgetFolder(url("/l")));
    EXPECT_EQ(s.section(), Section::library);
    EXPECT_FALSE(s.selectedFolder().has_value());

    s.showFolder(url("/l"));
    s.setSection(Section::keep);
    EXPECT_TRUE(s.forgetFolder(url("/l")));
    EXPECT_EQ(s.section(), Section::keep);
}

// In "similar" the viewer steps through every photo of each group that has a match for the
// query, each readable URL once; elsewhere through the section's list.
TEST(BrowseState, BrowsingListInSimilarTakesWholeMatchingGroupsOnce) {
    const Photo a = photo("/l/beach1.jpg");
    const Photo b = photo("/l/beach2.jpg");
    const Photo c = photo("/l/city.jpg");
    const Photo d = photo("/l/dusk.jpg");
    const QList<SimilarityGroup> groups{SimilarityGroup{a, {a, c}, {}}, SimilarityGroup{d, {d}, {}},
                                        SimilarityGroup{b, {b, a, d}, {}}};
    auto readable = [&](const FileUrl& u) { return u != d.url; };
    int visibleReads = 0;
    auto visible = [&] {
        ++visibleReads;
        return PhotoList{c, d, c};
    };

    BrowseState s;
    s.setSection(Section::similar);
    s.setQuery(QStringLiteral("BEACH"));
    EXPECT_EQ(names(s.browsingList(visible, groups, readable)), (QStringList{"beach1.jpg", "city.jpg", "beach2.jpg"}));
    EXPECT_EQ(visibleReads, 0);

    s.setQuery(QStringLiteral("nothing"));
    EXPECT_TRUE(s.browsingList(visible, groups, readable).isEmpty());

    s.setSection(Section::library);
    EXPECT_EQ(names(s.browsingList(visible, groups, readable)), (QStringList{"city.jpg"}));
    EXPECT_EQ(visibleReads, 1);
}
