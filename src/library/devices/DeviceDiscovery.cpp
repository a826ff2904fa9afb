#include "library/devices/DeviceDiscovery.h"

#include "platform/Background.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kerravine {

std::optional<QSet<FileUrl>> DeviceDiscovery::mountedDevices(const Volumes& volumes) {
    const auto listed = volumes.list();
    if (!listed) return std::nullopt;
    QSet<FileUrl> devices;
    for (const VolumeInfo& volume : *listed) {
        if (!Volumes::isDevice(volume)) continue;
        // A mount point that is no valid UTF-8 cannot be a library folder: left out.
        if (auto url = FileUrl::fromPath(volume.mountPoint)) devices.insert(*url);
    }
    return devices;
}

void DeviceDiscovery::mountedDevicesAsync(QObject* context,
                                          std::function<void(std::optional<QSet<FileUrl>>)> done,
                                          Volumes volumes) {
    runInBackground(
        pools::utility(), context, [volumes = std::move(volumes)] { return mountedDevices(volumes); },
        [done = std::move(done)](Outcome<std::optional<QSet<FileUrl>>> outcome) {
            done(outcome.ok() ? std::move(*outcome.value) : std::nullopt);
        });
}

bool DeviceDiscovery::holdsFolder(const FileUrl& device, const FileUrl& folder) {
    return device.standardized() == folder.standardized() || device.containsFile(folder);
}

void DeviceDiscovery::update(const QSet<FileUrl>& devices, const QList<FileUrl>& folders) {
    pending.removeIf([&](const FileUrl& url) { return !devices.contains(url); });

    std::vector<std::pair<std::string, FileUrl>> added;
    for (const FileUrl& url : devices)
        if (!connected.contains(url)) added.emplace_back(url.pathUtf8(), url);
    connected = devices;
    std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& [path, device] : added) {
        const bool holdsLibraryFolder =
            std::any_of(folders.begin(), folders.end(), [&](const FileUrl& f) { return holdsFolder(device, f); });
        if (!holdsLibraryFolder && !pending.contains(device)) pending.append(device);
    }
}

void DeviceDiscovery::dismiss(const FileUrl& device) {
    pending.removeAll(device);
}

}  // namespace kerravine
