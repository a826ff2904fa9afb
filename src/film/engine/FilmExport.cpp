#include "film/engine/FilmExport.h"

#include "film/engine/FilmImageOps.h"
#include "film/engine/FilmRenderError.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/image/ImageExtensions.h"
#include "platform/image/TiffWriter.h"

#include <QUuid>

#include <tbb/task_group.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace kerravine {

namespace fs = std::filesystem;

namespace {

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : r;
}

// Removes the temporary file on every way out unless it was placed.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const fs::path& path() const { return path_; }
    void release() { path_.clear(); }

private:
    fs::path path_;
};

// Bands of whole strips, rendered and encoded in parallel and written in order; the next band
// is rendered while this one is written.
void writePixels(int width, int height, const FilmRowSource& rows, image::Rgba16TiffWriter& out,
                 std::stop_token stop) {
    const int rowsPerStrip = out.rowsPerStrip();
    const int stripsPerBand = std::max(1, 128 / rowsPerStrip);
    const int bandRows = rowsPerStrip * stripsPerBand;
    const int bands = (height + bandRows - 1) / bandRows;
    const size_t rowValues = size_t(width) * 4;
    std::vector<float> linear(rowValues * size_t(bandRows));
    std::vector<uint16_t> encoded[2] = {std::vector<uint16_t>(rowValues * size_t(bandRows)),
                                        std::vector<uint16_t>(rowValues * size_t(bandRows))};
    const auto rowsIn = [&](int band) { return std::min(bandRows, height - band * bandRows); };
    const auto render = [&](int band) {
        const int y0 = band * bandRows;
        uint16_t* target = encoded[band % 2].data();
        parallelRows(rowsIn(band), [&](int r0, int r1) {
            for (int r = r0; r < r1; ++r) {
                rows(y0 + r, linear.data() + rowValues * size_t(r));
                encodeSRGB16Row(linear.data() + rowValues * size_t(r), width, target + rowValues * size_t(r));
            }
        });
    };
    if (bands > 0) render(0);
    for (int band = 0; band < bands; ++band) {
        checkCancelled(stop);
        tbb::task_group next;
        if (band + 1 < bands) next.run([&, band] { render(band + 1); });
        const uint16_t* done = encoded[band % 2].data();
        for (int r = 0; r < rowsIn(band); r += rowsPerStrip)
            out.writeStrip(done + rowValues * size_t(r), std::min(rowsPerStrip, rowsIn(band) - r));
        next.wait();
    }
}

}  // namespace

fs::path checkExportDestination(const QUrl& destination, const fs::path& source) {
    if (!destination.isLocalFile()) throw FilmRenderError(FilmRenderError::invalidDestination);
    const fs::path path(destination.toLocalFile().toStdString());
    if (path.empty() || !path.is_absolute()) throw FilmRenderError(FilmRenderError::invalidDestination);
    const std::string ext = image::lowerExtension(path.filename().native());
    if (ext != "tif" && ext != "tiff") throw FilmRenderError(FilmRenderError::tiffRequired);
    if (resolved(path) == resolved(source)) throw FilmRenderError(FilmRenderError::sourceOverwrite);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) throw FilmRenderError(FilmRenderError::outputExists);
    return path;
}

FilmMetadata readFilmMetadata(const fs::path& path) {
    std::optional<FilmMetadata> metadata = image::readExportMetadata(path);
    if (!metadata) throw FilmRenderError(FilmRenderError::unreadable);
    return std::move(*metadata);
}

void writeFilmTiff(const ImageF& print, const FilmMetadata& metadata, const fs::path& destination,
                   std::stop_token stop) {
    writeFilmTiff(
        print.width(), print.height(),
        [&](int y, float* rgba) { std::copy_n(print.row(y), size_t(print.width()) * 4, rgba); }, metadata,
        destination, stop);
}

void writeFilmTiff(int width, int height, const FilmRowSource& rows, const FilmMetadata& metadata,
                   const fs::path& destination, std::stop_token stop) {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    TemporaryFile temp(destination.parent_path() / (".kerravine-" + uuid.toStdString() + ".tif"));
    const int fd = ::open(temp.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int err = errno;
        const fs::path path = temp.path();
        temp.release();  // nothing was created
        throw FileError(err, path);
    }
    FilmMetadata sized = metadata;
    sized.setPixelSize(width, height);
    image::Rgba16TiffWriter out(fd, temp.path(), width, height, sized);
    writePixels(width, height, rows, out, stop);
    checkCancelled(stop);
    out.finish();
    checkCancelled(stop);
    placeNoReplace(temp.path(), destination);
    temp.release();
    // The name itself must survive a power cut too.
    syncPath(destination.parent_path());
}

}  // namespace kerravine
