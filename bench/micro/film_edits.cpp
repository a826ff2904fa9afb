// Film adjustments store: one save (stamp checks, encode, atomic write with fsync) into a file
// that already holds N entries, on the folder of $TMPDIR (ext4 here). Also the encode alone.
#include "film/editor/FilmEditStore.h"
#include "film/editor/FilmEditsFile.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {

using namespace kerravine;

const FingerprintStamp kStamp{24'117'248, 787654321.123456, 787654300.5};

FilmEditsDocument documentOf(int64_t n) {
    FilmEditsDocument doc;
    FilmSettings s;
    s.exposure = 0.35;
    s.grain = 0.62;
    for (int64_t i = 0; i < n; ++i)
        doc.photos["/home/someone/Pictures/2026/2026-07-14 Coast trip/DSC" + std::to_string(10000 + i) + ".ARW"] = {s, kStamp};
    return doc;
}

void BM_Save(benchmark::State& state) {
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kerravine-bench-XXXXXX"));
    const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "film-edits.json";
    const std::string bytes = encodeFilmEdits(documentOf(state.range(0)));
    FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    FilmEditStore store(file, [](const std::filesystem::path&) { return kStamp; });
    FilmSettings s;
    int i = 0;
    for (auto _ : state) {
        s.grain = (i++ % 100) / 100.0;
        store.save(s, "/home/someone/Pictures/2026/2026-07-14 Coast trip/DSC10003.ARW", kStamp);
    }
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_Save)->Arg(100)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
    const FilmEditsDocument doc = documentOf(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(encodeFilmEdits(doc));
}
BENCHMARK(BM_Encode)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same document through nlohmann-json's compact dump, the JSON library the project ships.
void BM_EncodeNlohmann(benchmark::State& state) {
    const FilmEditsDocument doc = documentOf(state.range(0));
    nlohmann::json root = nlohmann::json::object();
    root["version"] = 1;
    nlohmann::json& photos = root["photos"] = nlohmann::json::object();
    for (const auto& [path, e] : doc.photos) {
        nlohmann::json entry;
        entry["settings"] = toJson(e.settings);
        entry["stamp"] = {{"size", e.stamp.size}, {"modified", *e.stamp.modified}, {"created", *e.stamp.created}};
        photos[path] = std::move(entry);
    }
    for (auto _ : state) benchmark::DoNotOptimize(root.dump());
}
BENCHMARK(BM_EncodeNlohmann)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
