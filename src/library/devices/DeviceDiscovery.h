// DeviceDiscovery: the external storage volumes that are connected, and the newly connected
// ones still waiting to be offered ("New device detected").
//
//   DeviceDiscovery devices{DeviceDiscovery::mountedDevices().value_or(QSet<FileUrl>{}), {}};
//   if (auto now = DeviceDiscovery::mountedDevices()) devices.update(*now, folders);
//
// Invariants kept by every operation: each URL of `pending` is in `connected`, and `pending`
// holds no URL twice. A plain value; thread-safe as a value. mountedDevices() reads only
// procfs and sysfs (never a mount point), so it may run on any thread.
#pragma once

#include "library/devices/Volumes.h"
#include "platform/FileUrl.h"

#include <QList>
#include <QSet>

#include <functional>
#include <optional>

class QObject;

namespace kerravine {

struct DeviceDiscovery {
    QSet<FileUrl> connected;
    QList<FileUrl> pending;  // oldest first; the banner shows the first

    // The mounted volumes that pass the device test, or nullopt when the volumes cannot be
    // listed. A failed listing must not be given to update(): it would forget every device
    // and announce them all again once listing works.
    static std::optional<QSet<FileUrl>> mountedDevices(const Volumes& volumes = Volumes());

    // Lists on the utility pool and delivers the result on `context`'s thread; dropped when
    // `context` is gone.
    static void mountedDevicesAsync(QObject* context, std::function<void(std::optional<QSet<FileUrl>>)> done,
                                    Volumes volumes = Volumes());

    // Brings `connected` up to `devices`, drops pending URLs no longer mounted and queues
    // the newly added devices, in path byte order, that hold no library folder.
    void update(const QSet<FileUrl>& devices, const QList<FileUrl>& folders);

    // "Dismiss" on the banner, and a device opened through browsing: the device leaves
    // `pending` and stays connected, so it is offered again only after an unmount.
    void dismiss(const FileUrl& device);
    void markBrowsed(const FileUrl& device) { dismiss(device); }

    // True when `folder` is `device` itself or lies below it (whole path components).
    static bool holdsFolder(const FileUrl& device, const FileUrl& folder);

    friend bool operator==(const DeviceDiscovery&, const DeviceDiscovery&) = default;
};

}  // namespace kerravine
