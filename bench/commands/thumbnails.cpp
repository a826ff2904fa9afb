// kerravine-bench thumbnails DIR --size PX [--threads N]: reduced upright renditions of every
// file under DIR that the image source recognises, on N threads (4 unless told).
#include "Bench.h"

#include "platform/image/ImageSource.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace kerravine::bench {
namespace {

std::vector<std::filesystem::path> imagesUnder(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    auto it = std::filesystem::recursive_directory_iterator(
        root, std::filesystem::directory_options::skip_permission_denied, ec);
    for (const auto end = std::filesystem::recursive_directory_iterator(); !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        try {
            if (image::sniffFormat(it->path()) != image::ImageFormat::unknown) out.push_back(it->path());
        } catch (const std::exception&) {
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

int runThumbnails(const Args& args) {
    const Args pos = positional(args, {"--size", "--threads"});
    if (pos.size() != 1) return 2;
    const int size = std::stoi(option(args, "--size", "256"));
    const int threads = std::max(1, std::stoi(option(args, "--threads", "4")));
    image::initializeLibraries();
    const auto files = imagesUnder(std::filesystem::absolute(pos[0]));

    std::atomic<size_t> next{0};
    std::atomic<int> failed{0};
    const Stopwatch watch;
    std::vector<std::jthread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < files.size();) {
                try {
                    const QImage img = image::reducedUpright(files[i], size);
                    if (img.isNull()) ++failed;
                } catch (const std::exception&) {
                    ++failed;
                }
            }
        });
    pool.clear();
    print({{"photos", files.size()}, {"failed", failed.load()}, {"seconds", watch.seconds()}});
    return 0;
}

const bool registered = registerCommand("thumbnails", "DIR --size PX [--threads N]", &runThumbnails);

}  // namespace
}  // namespace kerravine::bench
