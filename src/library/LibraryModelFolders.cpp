// Folders, devices, import preparation and renaming.
#include "library/LibraryModel.h"

#include "platform/Errors.h"

namespace kerravine {

void LibraryModel::importFolder(const std::optional<FileUrl>&) {}
void LibraryModel::browseDevice(const FileUrl&) {}
void LibraryModel::removeFolder(const FileUrl&) {}
QList<FileUrl> LibraryModel::connectedDevices() const { return {}; }
QList<FileUrl> LibraryModel::pendingDevices() const { return {}; }
void LibraryModel::dismissDevice(const FileUrl&) {}
void LibraryModel::refreshDevices(std::function<void()> done) {
    if (done) done();
}
void LibraryModel::beginOrganize() {}
void LibraryModel::rename(const Photo&, const QString&) {
    throw Error("Kerravine.Rename", 1, "Renaming is not available yet.");
}

}  // namespace kerravine
