// ModelDeviceSource: the library model's own device list and pass, as the window sees them.
// A file of its own, with no Q_OBJECT: only code that builds one links the model's device members.
#pragma once

#include "ui/main/DevicePolling.h"

namespace kerravine {

class LibraryModel;

class ModelDeviceSource : public DeviceSource {
public:
    explicit ModelDeviceSource(LibraryModel& model, QObject* parent = nullptr);
    QList<FileUrl> pending() const override;
    void dismiss(const FileUrl& device) override;
    void browse(const FileUrl& device) override;
    void runPass(std::function<void()> done) override;

private:
    LibraryModel& model_;
};

}  // namespace kerravine
