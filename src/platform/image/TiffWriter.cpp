// libtiff writes the pixels and the main directory; the Exif and GPS directories are laid out
// here from the ready entries and appended before the main directory, which points at them.
// libtiff places every strip and directory at the end of the file, so bytes appended between
// its calls are never overwritten.
#include "platform/image/TiffWriter.h"

#include "platform/Errors.h"
#include "platform/image/ImageSource.h"

#include <fcntl.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace kerravine::image {

namespace {

// Writeback of the finished strips starts every this many bytes, so the final fsync waits
// for the last stretch only.
constexpr off_t kWritebackStep = off_t(8) << 20;

const std::string& srgbProfile() {
    static const std::string bytes = [] {
        std::string out;
        cmsHPROFILE profile = cmsCreate_sRGBProfile();
        cmsUInt32Number size = 0;
        if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
            out.resize(size);
            if (!cmsSaveProfileToMem(profile, out.data(), &size)) out.clear();
        }
        if (profile) cmsCloseProfile(profile);
        return out;
    }();
    return bytes;
}

void put16(std::string& out, uint32_t v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A classic little-endian IFD that will sit at file offset `at` (even): the entry count, the
// entries, no next directory, then the values longer than four bytes, each at an even offset.
std::string directoryAt(const std::vector<TiffEntry>& entries, uint64_t at) {
    std::string head, values;
    const uint64_t valuesAt = at + 2 + 12 * entries.size() + 4;
    put16(head, uint32_t(entries.size()));
    for (const TiffEntry& e : entries) {
        put16(head, e.tag);
        put16(head, e.type);
        put32(head, e.count);
        if (e.bytes.size() <= 4) {
            std::string inline4 = e.bytes;
            inline4.resize(4, '\0');
            head += inline4;
        } else {
            put32(head, uint32_t(valuesAt + values.size()));
            values += e.bytes;
            if (values.size() % 2 != 0) values += '\0';
        }
    }
    put32(head, 0);
    return head + values;
}

[[noreturn]] void throwWriteError(const std::filesystem::path& path, int err = 0) {
    if (err == 0) err = errno;
    throw FileError(err != 0 ? err : EIO, path);
}

void writeAt(int fd, const std::string& bytes, off_t offset, const std::filesystem::path& path) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throwWriteError(path, n == 0 ? EIO : 0);
        done += size_t(n);
    }
}

}  // namespace

struct Rgba16TiffWriter::State {
    TIFF* tiff = nullptr;
    int fd = -1;
    std::filesystem::path path;
    int width = 0;
    int height = 0;
    int rowsPerStrip = 1;
    uint32_t nextStrip = 0;
    off_t writtenBack = 0;
    std::vector<TiffEntry> exif, gps;

    // Frees libtiff's state without the directory TIFFClose would still write.
    void abandon() {
        if (tiff == nullptr) return;
        TIFFCleanup(tiff);
        tiff = nullptr;
        ::close(fd);
    }
};

Rgba16TiffWriter::Rgba16TiffWriter(int fd, const std::filesystem::path& path, int width, int height,
                                   const ExportMetadata& metadata)
    : s_(std::make_unique<State>()) {
    initializeLibraries();
    s_->path = path;
    s_->width = width;
    s_->height = height;
    s_->exif = metadata.exif;
    s_->gps = metadata.gps;
    errno = 0;
    s_->tiff = TIFFFdOpen(fd, path.c_str(), "wl");
    if (s_->tiff == nullptr) {
        const int err = errno;
        ::close(fd);
        throwWriteError(path, err);
    }
    s_->fd = fd;
    TIFF* tiff = s_->tiff;
    s_->rowsPerStrip = std::max(1, (1 << 20) / std::max(1, width * 8));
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
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(s_->rowsPerStrip));
    if (const std::string& icc = srgbProfile(); !icc.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    for (const auto& [tag, text] : metadata.imageTexts) TIFFSetField(tiff, tag, text.c_str());
    if (!metadata.iptc.empty()) {
        // libtiff declares the IPTC block as LONGs (as Photoshop writes it) or as bytes.
        const TIFFField* field = TIFFFieldWithTag(tiff, TIFFTAG_RICHTIFFIPTC);
        if (field != nullptr && TIFFFieldDataType(field) == TIFF_LONG) {
            std::string padded = metadata.iptc;
            padded.resize((padded.size() + 3) / 4 * 4, '\0');
            TIFFSetField(tiff, TIFFTAG_RICHTIFFIPTC, uint32_t(padded.size() / 4), padded.data());
        } else {
            TIFFSetField(tiff, TIFFTAG_RICHTIFFIPTC, uint32_t(metadata.iptc.size()), metadata.iptc.data());
        }
    }
    if (!metadata.xmp.empty())
        TIFFSetField(tiff, TIFFTAG_XMLPACKET, uint32_t(metadata.xmp.size()), metadata.xmp.data());
}

Rgba16TiffWriter::~Rgba16TiffWriter() { s_->abandon(); }

int Rgba16TiffWriter::rowsPerStrip() const { return s_->rowsPerStrip; }

void Rgba16TiffWriter::writeStrip(const uint16_t* samples, int rows) {
    errno = 0;
    const tmsize_t bytes = tmsize_t(size_t(s_->width) * 8 * size_t(rows));
    if (s_->tiff == nullptr || TIFFWriteEncodedStrip(s_->tiff, s_->nextStrip++, const_cast<uint16_t*>(samples), bytes) < 0)
        throwWriteError(s_->path);
    // Start writing the finished part to the disk while the next strips are made.
    const off_t end = ::lseek(s_->fd, 0, SEEK_CUR);
    if (end - s_->writtenBack >= kWritebackStep) {
        ::sync_file_range(s_->fd, s_->writtenBack, end - s_->writtenBack, SYNC_FILE_RANGE_WRITE);
        s_->writtenBack = end;
    }
}

void Rgba16TiffWriter::finish() {
    State& s = *s_;
    if (s.tiff == nullptr) throwWriteError(s.path, EBADF);
    struct stat st {};
    if (::fstat(s.fd, &st) != 0) throwWriteError(s.path);
    const uint64_t exifAt = (uint64_t(st.st_size) + 1) & ~uint64_t(1);
    std::string blocks = exifAt != uint64_t(st.st_size) ? std::string(1, '\0') : std::string();
    const std::string exif = s.exif.empty() ? std::string() : directoryAt(s.exif, exifAt);
    const uint64_t gpsAt = exifAt + exif.size();
    const std::string gps = s.gps.empty() ? std::string() : directoryAt(s.gps, gpsAt);
    // Classic TIFF addresses 4 GiB; the main directory still follows.
    if (gpsAt + gps.size() > 0xFFFF0000u) throwWriteError(s.path, EFBIG);
    blocks += exif;
    blocks += gps;
    if (!blocks.empty()) writeAt(s.fd, blocks, st.st_size, s.path);
    if (!exif.empty()) TIFFSetField(s.tiff, TIFFTAG_EXIFIFD, uint64_t(exifAt));
    if (!gps.empty()) TIFFSetField(s.tiff, TIFFTAG_GPSIFD, uint64_t(gpsAt));
    errno = 0;
    if (!TIFFWriteDirectory(s.tiff)) throwWriteError(s.path);
    if (::fsync(s.fd) != 0) throwWriteError(s.path);
    TIFFCleanup(s.tiff);
    s.tiff = nullptr;
    if (::close(s.fd) != 0 && errno != EINTR) throwWriteError(s.path);
}

}  // namespace kerravine::image
