#include "library/devices/DeviceDiscovery.h"

#include "PrintFileUrl.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace kerravine {
namespace {

FileUrl url(const char* path) { return *FileUrl::fromPath(path); }

QSet<FileUrl> set(std::initializer_list<const char*> paths) {
    QSet<FileUrl> out;
    for (const char* p : paths) out.insert(url(p));
    return out;
}

QList<FileUrl> list(std::initializer_list<const char*> paths) {
    QList<FileUrl> out;
    for (const char* p : paths) out.push_back(url(p));
    return out;
}

TEST(DeviceDiscoveryTest, DevicesPresentAtStartAreNotOffered) {
    DeviceDiscovery d{set({"/media/u/A"}), {}};
    d.update(set({"/media/u/A"}), {});
    EXPECT_TRUE(d.pending.isEmpty());
    EXPECT_EQ(d.connected, set({"/media/u/A"}));
}

TEST(DeviceDiscoveryTest, NewDevicesAreQueuedInPathByteOrder) {
    DeviceDiscovery d;
    // "Z" < "a" < "é" in UTF-8 bytes, whatever a locale would say.
    d.update(set({"/media/u/é", "/media/u/a", "/media/u/Z"}), {});
    EXPECT_EQ(d.pending, list({"/media/u/Z", "/media/u/a", "/media/u/é"}));
    d.dismiss(url("/media/u/Z"));
    EXPECT_EQ(d.pending.first(), url("/media/u/a"));
    // A later device joins the end, after the older ones.
    d.update(set({"/media/u/é", "/media/u/a", "/media/u/Z", "/media/u/0"}), {});
    EXPECT_EQ(d.pending, list({"/media/u/a", "/media/u/é", "/media/u/0"}));
}

TEST(DeviceDiscoveryTest, DismissedOrBrowsedDevicesComeBackOnlyAfterAnUnmount) {
    DeviceDiscovery d;
    d.update(set({"/media/u/A", "/media/u/B"}), {});
    d.dismiss(url("/media/u/A"));
    d.markBrowsed(url("/media/u/B"));
    d.update(set({"/media/u/A", "/media/u/B"}), {});
    EXPECT_TRUE(d.pending.isEmpty());
    d.update(set({}), {});
    d.update(set({"/media/u/A", "/media/u/B"}), {});
    EXPECT_EQ(d.pending, list({"/media/u/A", "/media/u/B"}));
}

TEST(DeviceDiscoveryTest, ADeviceHoldingALibraryFolderIsConnectedButNotPending) {
    const struct Case {
        const char* folder;
        bool pending;
    } cases[] = {
        {"/media/u/Card", false},             // the device's root
        {"/media/u/Card/DCIM/100", false},    // deeper
        {"/media/u/Card/./DCIM/../x", false}, // standardized before comparing
        {"/media/u/Card2/DCIM", true},        // a sibling whose name starts alike
        {"/media/u", true},                   // a folder above the device
        {"/home/u/Pictures", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        DeviceDiscovery d;
        d.update(set({"/media/u/Card"}), list({c.folder}));
        EXPECT_TRUE(d.connected.contains(url("/media/u/Card")));
        EXPECT_EQ(d.pending.contains(url("/media/u/Card")), c.pending);
    }
}

TEST(DeviceDiscoveryTest, AnUpdateDropsUnmountedDevicesFromPending) {
    DeviceDiscovery d;
    d.update(set({"/media/u/A", "/media/u/B"}), {});
    d.update(set({"/media/u/B"}), {});
    EXPECT_EQ(d.pending, list({"/media/u/B"}));
    d.update(set({}), {});
    EXPECT_TRUE(d.pending.isEmpty());
    EXPECT_TRUE(d.connected.isEmpty());
}

TEST(DeviceDiscoveryTest, DismissRemovesEveryOccurrenceAndKeepsTheDeviceConnected) {
    DeviceDiscovery d{set({"/media/u/A"}), list({"/media/u/A", "/media/u/A"})};
    d.dismiss(url("/media/u/A"));
    EXPECT_TRUE(d.pending.isEmpty());
    EXPECT_TRUE(d.connected.contains(url("/media/u/A")));
}

}  // namespace
}  // namespace kerravine
