#include "ui/main/ModelDeviceSource.h"

#include "library/LibraryModel.h"

namespace kerravine {

ModelDeviceSource::ModelDeviceSource(LibraryModel& model, QObject* parent) : DeviceSource(parent), model_(model) {
    connect(&model_, &LibraryModel::devicesChanged, this, &DeviceSource::changed);
}

QList<FileUrl> ModelDeviceSource::pending() const { return model_.pendingDevices(); }
void ModelDeviceSource::dismiss(const FileUrl& device) { model_.dismissDevice(device); }
void ModelDeviceSource::browse(const FileUrl& device) { model_.browseDevice(device); }
void ModelDeviceSource::runPass(std::function<void()> done) { model_.refreshDevices(std::move(done)); }

}  // namespace kerravine
