#include "BenchPhotos.h"

#include <QString>

#include <cctype>
#include <iostream>
#include <vector>

namespace kerravine::bench {

static bool isImageName(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".heic"})
        if (ext == known) return true;
    return false;
}

static void collectImages(const std::filesystem::path& folder, PhotoList& photos) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        std::cerr << "kerravine-bench: cannot read " << folder << ": " << ec.message() << "\n";
        return;
    }
    std::vector<std::filesystem::path> folders;
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        // Symlinks are never followed (a looping one would throw on a plain status check).
        const auto type = it->symlink_status(entryError).type();
        if (type == std::filesystem::file_type::directory) folders.push_back(it->path());
        if (type != std::filesystem::file_type::regular || !isImageName(it->path())) continue;
        if (auto url = FileUrl::fromFsPath(it->path())) photos.push_back(Photo{*url, 0, 0, 0, {}});
    }
    if (ec) std::cerr << "kerravine-bench: cannot read " << folder << ": " << ec.message() << "\n";
    for (const auto& sub : folders) collectImages(sub, photos);
}

PhotoList imagesUnder(const std::filesystem::path& root) {
    PhotoList photos;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(root, ec);
    collectImages(ec ? root : absolute, photos);
    return photos;
}

std::optional<SimilarityLevel> levelFromOption(const std::string& text) {
    const QString name = QString::fromStdString(text);
    return similarityLevelFromRaw(name.left(1).toUpper() + name.mid(1).toLower());
}

nlohmann::json groupsJson(const QList<SimilarityGroup>& groups) {
    nlohmann::json out = nlohmann::json::array();
    for (const SimilarityGroup& g : groups) {
        nlohmann::json paths = nlohmann::json::array();
        for (const Photo& p : g.photos) paths.push_back(p.url.pathUtf8());
        out.push_back(paths);
    }
    return out;
}

}  // namespace kerravine::bench
