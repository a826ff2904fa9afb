// The folder scan through the image module. Kept apart from the walk so that code using
// only the walk or the exact-copy search does not pull in the image decoders.
#include "library/io/LibraryScanner.h"

#include "library/io/FolderScan.h"
#include "platform/image/ImageSource.h"

namespace kerravine {

ScanResult LibraryScanner::scan(const FileUrl& folder, const ScanProgress& progress, std::stop_token stop) {
    return scanning::scanFolder(folder, progress, std::move(stop),
                                [](const std::filesystem::path& p) { return image::readProperties(p); });
}

}  // namespace kerravine
