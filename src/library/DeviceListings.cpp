/*
 * Numbers each listing as it starts and compares that number when its result arrives. list() only
 * reports whether a result is the newest; taking it into the device list is a separate call to
 * update().
 */
#include "library/DeviceListings.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace kerravine {

DeviceListings::DeviceListings(Options options, QObject* context)
    : options_(std::move(options)), context_(context) {
    if (!options_.listDevicesAsync) {
        options_.listDevicesAsync = [](QObject* on, std::function<void(Mounted)> done) {
            DeviceDiscovery::mountedDevicesAsync(on, std::move(done));
        };
    }
    // procfs and sysfs only: no mount point is touched, so a dead network mount cannot hang us.
    devices_.connected = options_.listDevices ? options_.listDevices()
                                              : DeviceDiscovery::mountedDevices().value_or(QSet<FileUrl>{});
}

QList<FileUrl> DeviceListings::connected() const {
    QList<FileUrl> list(devices_.connected.cbegin(), devices_.connected.cend());
    std::sort(list.begin(), list.end());
    return list;
}

void DeviceListings::list(std::function<void(Mounted, bool)> done) {
    const uint64_t listing = ++listingsStarted_;
    QPointer<QObject> guard(context_);
    options_.listDevicesAsync(context_, [this, guard, listing, done = std::move(done)](Mounted mounted) {
        // Comes before anything touches this object, which is expected to live no longer than the
        // context.
        if (!guard) return;
        // If listing 2 arrives first, listing 1 then fails 1 > 2. A failed listing leaves the mark
        // alone, so an older one can still count.
        const bool newest = mounted && listing > listingApplied_;
        if (newest) listingApplied_ = listing;
        done(std::move(mounted), newest);
    });
}

bool DeviceListings::update(const QSet<FileUrl>& mounted, const QList<FileUrl>& folders) {
    // Worked out on a copy, so the comparison below can tell whether anything changed.
    DeviceDiscovery next = devices_;
    next.update(mounted, folders);
    if (next == devices_) return false;
    devices_ = std::move(next);
    return true;
}

}  // namespace kerravine
