// DeviceListings: the model's device list (connected volumes and those announced as "New
// device detected") and the listings that bring it up to date.
//
// Listings run off the GUI thread and may finish out of order: only one newer than the last
// applied may change the list, so a slow old listing cannot bring back a device that a
// newer one saw leave. The owner emits the change signal. GUI thread only. Results are
// delivered through `context`, which must own this object (LibraryModel does).
#pragma once

#include "library/devices/DeviceDiscovery.h"

#include <QList>
#include <QSet>

#include <cstdint>
#include <functional>
#include <optional>

class QObject;

namespace kerravine {

class DeviceListings {
public:
    using Mounted = std::optional<QSet<FileUrl>>;  // none: the volumes could not be listed
    struct Options {
        // The devices connected at start; default DeviceDiscovery::mountedDevices().
        std::function<QSet<FileUrl>()> listDevices;
        // Later listings, delivered on the context's thread; default DeviceDiscovery::mountedDevicesAsync.
        std::function<void(QObject* context, std::function<void(Mounted)> done)> listDevicesAsync;
    };

    // Lists the devices connected now, with nothing pending: those are not announced.
    DeviceListings(Options options, QObject* context);

    const DeviceDiscovery& devices() const { return devices_; }
    // Connected volumes in path order.
    QList<FileUrl> connected() const;
    const QList<FileUrl>& pending() const { return devices_.pending; }
    void dismiss(const FileUrl& volume) { devices_.dismiss(volume); }

    // One listing. `done` runs on the GUI thread with what was found and whether it is newer
    // than every listing applied so far; such a listing counts as applied from then on.
    void list(std::function<void(Mounted mounted, bool newest)> done);
    // Brings the list up to `mounted` with the library's folders; true when it changed.
    bool update(const QSet<FileUrl>& mounted, const QList<FileUrl>& folders);

private:
    Options options_;
    QObject* context_;
    DeviceDiscovery devices_;
    uint64_t listingsStarted_ = 0;
    uint64_t listingApplied_ = 0;
};

}  // namespace kerravine
