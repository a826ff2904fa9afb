// kerravine-bench decode PHOTO [--runs N]: the original decode behind Compare and the viewer,
// run N times (default 7) one after another as stepping through photos does, each result
// dropped before the next decode. Medians of: the image source's full upright decode into
// fresh memory (decode_ms), the whole loader with its pyramid in recycled memory (loader_ms;
// loader_first_ms is the first run, before any memory was recycled), and for JPEGs TurboJPEG alone
// into one reused buffer (turbojpeg_ms, what tjbench times) and into a fresh one per run
// (turbojpeg_fresh_ms). bench/corpus/decode-compare.sh puts tjbench beside it.
#include "Bench.h"

#include "platform/image/ImageSource.h"
#include "ui/review/OriginalLoader.h"

#include <turbojpeg.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

namespace kerravine::bench {
namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// TurboJPEG alone; -1 when the file is no JPEG it reads.
double turbojpegMs(const std::filesystem::path& path, int runs, bool fresh) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    std::vector<double> times;
    if (tjDecompressHeader3(tj, data, (unsigned long)bytes.size(), &w, &h, &sub, &cs) == 0) {
        std::unique_ptr<unsigned char[]> reused(new unsigned char[size_t(w) * size_t(h) * 4]);
        tjDecompress2(tj, data, (unsigned long)bytes.size(), reused.get(), w, w * 4, h, TJPF_BGRX, TJFLAG_LIMITSCANS);
        for (int run = 0; run < runs; ++run) {
            const Stopwatch watch;
            std::unique_ptr<unsigned char[]> own(fresh ? new unsigned char[size_t(w) * size_t(h) * 4] : nullptr);
            tjDecompress2(tj, data, (unsigned long)bytes.size(), fresh ? own.get() : reused.get(), w, w * 4, h,
                          TJPF_BGRX, TJFLAG_LIMITSCANS);
            times.push_back(ms(watch));
        }
    }
    tjDestroy(tj);
    return median(times);
}

int runDecode(const Args& args) {
    const Args pos = positional(args, {"--runs"});
    if (pos.size() != 1) {
        std::cerr << "usage: kerravine-bench decode PHOTO [--runs N]\n";
        return 2;
    }
    const std::filesystem::path path = std::filesystem::absolute(pos[0]);
    const int runs = std::max(1, std::stoi(option(args, "--runs", "7")));
    image::initializeLibraries();
    std::vector<double> decode, loader;
    QSize size;
    for (int run = 0; run < runs; ++run) {
        Stopwatch watch;
        QImage full = image::fullUpright(path, image::Alpha::keep, {int64_t(80'000'000), image::DecodeLimits{}.maxBytes});
        decode.push_back(ms(watch));
        size = full.size();
        full = QImage();
        watch = Stopwatch();
        auto original = OriginalLoader::load(path);
        loader.push_back(ms(watch));
    }
    nlohmann::json result = {{"file", path.string()},
                             {"width", size.width()},
                             {"height", size.height()},
                             {"runs", runs},
                             {"decode_ms", median(decode)},
                             {"loader_ms", median(loader)},
                             {"loader_first_ms", loader.front()}};
    const double reused = turbojpegMs(path, runs, false);
    if (reused > 0) {
        result["turbojpeg_ms"] = reused;
        result["turbojpeg_fresh_ms"] = turbojpegMs(path, runs, true);
        result["decode_vs_turbojpeg"] = median(decode) / reused;
        result["loader_vs_turbojpeg"] = median(loader) / reused;
    }
    print(result);
    return 0;
}

const bool registered = registerCommand("decode", "PHOTO [--runs N]", &runDecode);

}  // namespace
}  // namespace kerravine::bench
