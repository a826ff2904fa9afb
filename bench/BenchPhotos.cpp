#include "BenchPhotos.h"

#include <QString>

#include <cctype>

namespace kerravine::bench {

static bool isImageName(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".heic"})
        if (ext == known) return true;
    return false;
}

PhotoList imagesUnder(const std::filesystem::path& root) {
    PhotoList photos;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::absolute(root))) {
        if (!entry.is_regular_file() || !isImageName(entry.path())) continue;
        if (auto url = FileUrl::fromFsPath(entry.path())) photos.push_back(Photo{*url, 0, 0, 0, {}});
    }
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
