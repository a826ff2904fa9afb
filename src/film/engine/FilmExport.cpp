#include "film/engine/FilmExport.h"

#include "film/engine/FilmImageOps.h"
#include "film/engine/FilmRenderError.h"
#include "platform/Errors.h"
#include "platform/Files.h"

#include <QUuid>

#include <fcntl.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace kerravine {

namespace fs = std::filesystem;

namespace {

std::string lowerExtension(const fs::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : r;
}

// Descriptive IFD0 tags; everything else there describes the source's own image structure.
constexpr std::array kImageTags{"ImageDescription", "Make", "Model", "Software", "DateTime",
                                "Artist", "HostComputer", "Copyright", "DocumentName"};

bool keepsExif(const Exiv2::Exifdatum& d) {
    const std::string group = d.groupName();
    if (group == "GPSInfo") return true;
    if (group == "Photo") return d.tagName() != "MakerNote" && d.tagName() != "InteroperabilityTag";
    if (group == "Image")
        return std::find(kImageTags.begin(), kImageTags.end(), d.tagName()) != kImageTags.end();
    return false;
}

std::vector<uint8_t> srgbProfile() {
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    if (profile) cmsCloseProfile(profile);
    return bytes;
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

[[noreturn]] void throwWriteError(const fs::path& path) { throw FileError(errno != 0 ? errno : EIO, path); }

void writePixels(int width, int height, const FilmRowSource& rows, int fd, const fs::path& path,
                 std::stop_token stop) {
    TIFF* tiff = TIFFFdOpen(fd, path.c_str(), "w");
    if (tiff == nullptr) {
        ::close(fd);
        throwWriteError(path);
    }
    struct Closer {
        TIFF*& t;
        ~Closer() {
            if (t) TIFFClose(t);
        }
    } closer{tiff};
    const int rowsPerStrip = std::max(1, (1 << 20) / std::max(1, width * 8));
    const uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(4));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(rowsPerStrip));
    if (const std::vector<uint8_t> icc = srgbProfile(); !icc.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    // Bands of whole strips, rendered and encoded in parallel, written in order.
    const int stripsPerBand = std::max(1, 128 / rowsPerStrip);
    const int bandRows = rowsPerStrip * stripsPerBand;
    const size_t rowValues = size_t(width) * 4;
    std::vector<float> linear(rowValues * size_t(bandRows));
    std::vector<uint16_t> encoded(rowValues * size_t(bandRows));
    uint32_t strip = 0;
    for (int y0 = 0; y0 < height; y0 += bandRows) {
        checkCancelled(stop);
        const int rowsInBand = std::min(bandRows, height - y0);
        parallelRows(rowsInBand, [&](int r0, int r1) {
            for (int r = r0; r < r1; ++r) {
                rows(y0 + r, linear.data() + rowValues * size_t(r));
                encodeSRGB16Row(linear.data() + rowValues * size_t(r), width, encoded.data() + rowValues * size_t(r));
            }
        });
        for (int r = 0; r < rowsInBand; r += rowsPerStrip, ++strip) {
            const int n = std::min(rowsPerStrip, rowsInBand - r);
            errno = 0;
            if (TIFFWriteEncodedStrip(tiff, strip, encoded.data() + rowValues * size_t(r),
                                      tmsize_t(rowValues * size_t(n) * 2)) < 0)
                throwWriteError(path);
        }
    }
    errno = 0;
    if (!TIFFWriteDirectory(tiff)) throwWriteError(path);
    TIFF* done = tiff;
    tiff = nullptr;
    TIFFClose(done);
}

void writeMetadata(const fs::path& path, const FilmMetadata& metadata, int width, int height) {
    try {
        auto image = Exiv2::ImageFactory::open(path.string());
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        for (const Exiv2::Exifdatum& d : metadata.exif) exif[d.key()] = d.value();
        exif["Exif.Image.Orientation"] = uint16_t(1);
        const bool hasExif = std::any_of(metadata.exif.begin(), metadata.exif.end(),
                                         [](const Exiv2::Exifdatum& d) { return d.groupName() == "Photo"; });
        if (hasExif) {
            exif["Exif.Photo.PixelXDimension"] = uint32_t(width);
            exif["Exif.Photo.PixelYDimension"] = uint32_t(height);
            exif["Exif.Photo.ColorSpace"] = uint16_t(1);
        }
        image->setIptcData(metadata.iptc);
        image->setXmpData(metadata.xmp);
        image->writeMetadata();
    } catch (const Exiv2::AnyError& e) {
        throw Error("Exiv2", int(e.code()), e.what());
    }
}

}  // namespace

fs::path checkExportDestination(const QUrl& destination, const fs::path& source) {
    if (!destination.isLocalFile()) throw FilmRenderError(FilmRenderError::invalidDestination);
    const fs::path path(destination.toLocalFile().toStdString());
    if (path.empty() || !path.is_absolute()) throw FilmRenderError(FilmRenderError::invalidDestination);
    const std::string ext = lowerExtension(path);
    if (ext != "tif" && ext != "tiff") throw FilmRenderError(FilmRenderError::tiffRequired);
    if (resolved(path) == resolved(source)) throw FilmRenderError(FilmRenderError::sourceOverwrite);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) throw FilmRenderError(FilmRenderError::outputExists);
    return path;
}

FilmMetadata filteredMetadata(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc, const Exiv2::XmpData& xmp) {
    FilmMetadata out;
    for (const Exiv2::Exifdatum& d : exif)
        if (keepsExif(d)) out.exif.add(d);
    out.iptc = iptc;
    for (const Exiv2::Xmpdatum& d : xmp)
        if (d.groupName() == "aux") out.xmp.add(d);
    return out;
}

FilmMetadata readFilmMetadata(const fs::path& path) {
    try {
        auto image = Exiv2::ImageFactory::open(path.string());
        image->readMetadata();
        return filteredMetadata(image->exifData(), image->iptcData(), image->xmpData());
    } catch (const Exiv2::AnyError& e) {
        // An unknown format carries nothing over; a file that cannot be read fails the export.
        if (e.code() == Exiv2::kerFileContainsUnknownImageType || e.code() == Exiv2::kerNotAnImage)
            return {};
        throw FilmRenderError(FilmRenderError::unreadable);
    }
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
    writePixels(width, height, rows, fd, temp.path(), stop);
    checkCancelled(stop);
    writeMetadata(temp.path(), metadata, width, height);
    checkCancelled(stop);
    placeNoReplace(temp.path(), destination);
    temp.release();
}

}  // namespace kerravine
