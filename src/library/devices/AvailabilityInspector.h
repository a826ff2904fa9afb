// AvailabilityInspector: the inspection an availability pass runs, behind an interface so
// the loop can be driven by a fake in tests.
//
// inspect() is called on a worker thread, never twice at once by one AvailabilityLoop; it
// must not fail and must not touch shared state.
#pragma once

#include "library/devices/LibraryAvailability.h"

namespace kerravine {

class AvailabilityInspector {
public:
    virtual ~AvailabilityInspector() = default;
    virtual LibraryAvailability inspect(const QList<FileUrl>& folders, const PhotoList& photos) = 0;
};

// The real inspection of the file system.
class FileSystemInspector final : public AvailabilityInspector {
public:
    explicit FileSystemInspector(InspectOptions options = {}) : options_(std::move(options)) {}
    LibraryAvailability inspect(const QList<FileUrl>& folders, const PhotoList& photos) override {
        return LibraryAvailability::inspect(folders, photos, options_);
    }

private:
    InspectOptions options_;
};

}  // namespace kerravine
