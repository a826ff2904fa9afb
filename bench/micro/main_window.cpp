// The main window over a large library, in the offscreen platform.
//
//   BM_StartToFirstGrid  process start (spawn) to the first painted grid with the session
//                        loaded, through the application's own objects over a library.json
//                        on disk. Also reports when readable cards and their thumbnails show.
//   BM_ScrollFrames      a scripted scroll at 60 Hz. A frame is the scroll step plus every
//                        event it causes (paint, flush, thumbnail deliveries).
//   BM_PaintFrame        one repaint of the grid at rest.
//   BM_SearchKeystroke   a search keystroke until the grid is painted.
//   BM_MarkOnScreen      one photo marked until its card is painted.
//   BM_TickRepaints      repaints caused by status changes and by a similarity run's
//                        progress ticks, per part of the window.
//
// The photos are hard links to a small JPEG (one copy per folder) in <tmp>/kerravine-bench-window (made once).
// KERRAVINE_BENCH_PHOTOS sets the count (default 100000).
#include "library/LibraryModel.h"
#include "library/SessionStore.h"
#include "library/io/ThumbnailStore.h"
#include "platform/Scheduler.h"
#include "platform/image/ImageSource.h"
#include "ui/main/CardGridView.h"
#include "ui/main/DevicePolling.h"
#include "ui/main/HeaderBar.h"
#include "ui/app/KerravineApp.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PhotoGridPage.h"
#include "ui/main/Sidebar.h"
#include "ui/main/StatusBars.h"
#include "ui/main/ThumbnailLoader.h"
#include "ui/main/ThumbnailSource.h"

#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QScrollBar>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kerravine {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int photoCount() {
    const QByteArray v = qgetenv("KERRAVINE_BENCH_PHOTOS");
    return v.isEmpty() ? 100'000 : std::max(1, v.toInt());
}

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// ---- The synthetic library ---------------------------------------------------------------

struct Library {
    fs::path root;
    LibrarySession session;
    fs::path pristine;  // the saved library.json, copied before each start
};

constexpr int kPerFolder = 10'000;

Library& library() {
    static Library lib = [] {
        Library l;
        const int n = photoCount();
        l.root = fs::path(QDir::tempPath().toStdString()) / ("kerravine-bench-window-" + std::to_string(n));
        const fs::path seed = l.root / "seed.jpg";
        const fs::path done = l.root / "complete";
        if (!fs::exists(done)) {
            fs::remove_all(l.root);
            fs::create_directories(l.root);
            QImage img(480, 320, QImage::Format_RGB32);
            QPainter p(&img);
            QLinearGradient g(0, 0, 480, 320);
            g.setColorAt(0, QColor(90, 140, 200));
            g.setColorAt(1, QColor(230, 180, 90));
            p.fillRect(img.rect(), g);
            p.setBrush(QColor(250, 250, 240));
            p.drawEllipse(QPointF(330, 110), 50, 50);
            p.end();
            if (!img.save(QString::fromStdString(seed.string()), "JPG", 85)) std::abort();
            // A copy of the picture per folder: a file system caps the links to one file.
            fs::path folderSeed;
            for (int i = 0; i < n; ++i) {
                const fs::path dir = l.root / ("Card " + std::to_string(i / kPerFolder));
                char name[32];
                std::snprintf(name, sizeof name, "IMG_%06d.JPG", i);
                if (i % kPerFolder == 0) {
                    fs::create_directories(dir);
                    folderSeed = dir / name;
                    fs::copy_file(seed, folderSeed);
                } else {
                    fs::create_hard_link(folderSeed, dir / name);
                }
            }
            std::FILE* f = std::fopen(done.c_str(), "w");
            if (f) std::fclose(f);
        }
        const int64_t bytes = static_cast<int64_t>(fs::file_size(seed));
        ReviewMarks marks;
        for (int i = 0; i < n; ++i) {
            const fs::path dir = l.root / ("Card " + std::to_string(i / kPerFolder));
            if (i % kPerFolder == 0) l.session.folders.append(*FileUrl::fromFsPath(dir));
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%06d.JPG", i);
            const fs::path path = dir / name;
            Photo photo{*FileUrl::fromFsPath(path), bytes, 480, 320, std::optional<double>(700'000'000.0 + i)};
            l.session.photos.append(photo);
            // One photo in ten carries a mark, with the stamp of the file as it is.
            if (i % 10 == 0)
                marks.insert(photo.url.path(), ReviewMark{i % 20 ? ReviewDecision::keep : ReviewDecision::cleanup,
                                                          FingerprintStamp::read(path)});
        }
        l.session.reviewMarks = marks;
        l.pristine = l.root / "pristine.json";
        SessionStore::save(l.session, l.pristine);
        return l;
    }();
    return lib;
}

// ---- Start-up, in a child process --------------------------------------------------------

// Watches the grid's paints; judges each by the state at its start and records the time
// once the paint (and the flush that follows it) is over.
class StartupWatch : public QObject {
public:
    StartupWatch(KerravineApp& app, Clock::time_point spawned, int expected)
        : app_(app), spawned_(spawned), expected_(expected) {}

    double firstGrid = -1, readableGrid = -1, thumbnailsShown = -1, windowPainted = -1;
    double sessionApplied = -1, availabilityApplied = -1, longestStall = 0;

    // Marks when the model takes the loaded session and the first availability result, and
    // the longest gap between turns of the GUI thread's event loop.
    void watchModel() {
        LibraryModel& m = app_.model();
        connect(&m, &LibraryModel::libraryChanged, this, [this, &m] {
            if (sessionApplied < 0 && m.photos().size() == expected_) sessionApplied = msSince(spawned_);
        });
        connect(&m, &LibraryModel::availabilityChanged, this, [this, &m] {
            if (availabilityApplied < 0 && !m.availablePhotos().isEmpty()) availabilityApplied = msSince(spawned_);
        });
        auto* beat = new QTimer(this);
        beat->setInterval(2);
        connect(beat, &QTimer::timeout, this, [this] {
            const double now = msSince(spawned_);
            if (lastBeat_ > 0) longestStall = std::max(longestStall, now - lastBeat_);
            lastBeat_ = now;
        });
        beat->start();
    }

    bool eventFilter(QObject* obj, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        MainWindow* w = app_.mainWindow();
        CardGridView* grid = w ? w->gridPage()->grid() : nullptr;
        if (!grid || obj != grid->viewport()) {
            if (windowPainted < 0) later([this] { windowPainted = msSince(spawned_); });
            return false;
        }
        const LibraryModel& m = app_.model();
        const bool cards = grid->model() && grid->model()->rowCount() > 0 && m.photos().size() == expected_;
        const bool readable = cards && !m.availablePhotos().isEmpty();
        bool thumbs = readable;
        if (thumbs) {
            for (const FileUrl& u : grid->visibleUrls())
                if (!grid->thumbnailLoader().image(u)) thumbs = false;
        }
        if (cards && firstGrid < 0) later([this] { firstGrid = msSince(spawned_); });
        if (readable && readableGrid < 0) later([this] { readableGrid = msSince(spawned_); });
        if (thumbs && thumbnailsShown < 0)
            later([this] {
                thumbnailsShown = msSince(spawned_);
                finish();
            });
        return false;
    }

    void finish() {
        std::printf("{\"windowPaintedMs\": %.2f, \"sessionAppliedMs\": %.2f, \"firstGridMs\": %.2f, "
                    "\"availabilityAppliedMs\": %.2f, \"readableGridMs\": %.2f, \"thumbnailsShownMs\": %.2f, "
                    "\"longestStallMs\": %.2f}\n",
                    windowPainted, sessionApplied, firstGrid, availabilityApplied, readableGrid, thumbnailsShown,
                    longestStall);
        std::fflush(stdout);
        // Nothing to keep: the library is copied afresh for every start.
        _exit(0);
    }

private:
    void later(std::function<void()> fn) { QTimer::singleShot(0, this, std::move(fn)); }

    KerravineApp& app_;
    Clock::time_point spawned_;
    int expected_;
    double lastBeat_ = -1;
};

int startupChild(int argc, char** argv) {
    const Clock::time_point spawned{Clock::duration{std::stoll(argv[3])}};
    image::initializeLibraries();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication qapp(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setQuitOnLastWindowClosed(false);
    KerravineApp app{fs::path(argv[2])};
    StartupWatch watch(app, spawned, std::stoi(argv[4]));
    qapp.installEventFilter(&watch);
    watch.watchModel();
    QTimer::singleShot(60'000, &watch, [&watch] { watch.finish(); });
    app.showMainWindow();
    return qapp.exec();
}

double jsonNumber(const std::string& s, const std::string& key) {
    const auto at = s.find("\"" + key + "\": ");
    return at == std::string::npos ? -1 : std::stod(s.substr(at + key.size() + 4));
}

void BM_StartToFirstGrid(benchmark::State& state) {
    Library& lib = library();
    const fs::path file = lib.root / "library.json";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string count = std::to_string(lib.session.photos.size());
    std::map<std::string, double> sums;
    const char* marks[] = {"windowPaintedMs", "sessionAppliedMs", "availabilityAppliedMs", "readableGridMs",
                           "thumbnailsShownMs", "longestStallMs"};
    for (auto _ : state) {
        fs::copy_file(lib.pristine, file, fs::copy_options::overwrite_existing);
        int out[2];
        if (pipe(out) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string start = std::to_string(Clock::now().time_since_epoch().count());
        std::string a0 = self, a1 = "--startup-child", a2 = file.string(), a3 = start, a4 = count;
        char* args[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, self.c_str(), &actions, nullptr, args, environ) != 0) std::abort();
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string text;
        char buf[512];
        for (ssize_t got; (got = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(got));
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        const double first = jsonNumber(text, "firstGridMs");
        if (first < 0) {
            state.SkipWithError("the grid was never painted");
            break;
        }
        state.SetIterationTime(first / 1000.0);
        for (const char* mark : marks) sums[mark] += jsonNumber(text, mark);
    }
    const double n = double(std::max<benchmark::IterationCount>(1, state.iterations()));
    for (const char* mark : marks) {
        std::string key = mark;
        key.replace(key.size() - 2, 2, "_ms");
        state.counters[key] = sums[mark] / n;
    }
    state.counters["photos"] = double(lib.session.photos.size());
}
BENCHMARK(BM_StartToFirstGrid)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- The window in this process ----------------------------------------------------------

class NoDevices : public DeviceSource {
public:
    QList<FileUrl> pending() const override { return {}; }
    void dismiss(const FileUrl&) override {}
    void browse(const FileUrl&) override {}
    void runPass(std::function<void()> done) override { done(); }
};

// A near-duplicate engine that reports `ticks` progress steps once allowed, then waits to
// be let go and finds nothing.
struct TickingEngine {
    std::atomic<bool> tick{false};
    std::atomic<bool> release{false};
    std::atomic<int> ticked{0};
    int ticks = 200;
    SimilarityResult run(const std::function<void(int64_t, int64_t)>& progress, const std::stop_token& stop) {
        while (!tick && !stop.stop_requested()) QThread::msleep(1);
        for (int i = 1; i < ticks && !stop.stop_requested(); ++i) {
            progress(i, ticks);
            ++ticked;
            QThread::msleep(2);
        }
        while (!release && !stop.stop_requested()) QThread::msleep(1);
        return {};
    }
};

void pump(int ms) {
    const auto t = Clock::now();
    while (msSince(t) < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

struct Scene {
    TickingEngine engine;
    QtScheduler scheduler;
    StoreThumbnailSource thumbnails{ThumbnailStore::shared()};
    NoDevices devices;
    std::unique_ptr<LibraryModel> model;
    std::unique_ptr<MainWindow> window;
    QString sessionDir = QDir::tempPath() + QStringLiteral("/kerravine-bench-window-session");

    Scene() {
        Library& lib = library();
        QDir(sessionDir).removeRecursively();
        LibraryModelOptions options;
        options.thumbnails = &ThumbnailStore::shared();
        options.engines.near = [this](const PhotoList&, SimilarityLevel, const FingerprintCache&,
                                      const std::function<void(int64_t, int64_t)>& progress,
                                      const std::stop_token& stop) { return engine.run(progress, stop); };
        options.listDevices = [] { return QSet<FileUrl>{}; };
        model = std::make_unique<LibraryModel>(fs::path(sessionDir.toStdString()) / "library.json", lib.session, options);
        MainWindowServices s;
        s.thumbnails = &thumbnails;
        s.devices = &devices;
        s.scheduler = &scheduler;
        window = std::make_unique<MainWindow>(*model, std::move(s));
        window->resize(1250, 820);
        window->show();
        const auto t = Clock::now();
        while (model->availablePhotos().size() != lib.session.photos.size() && msSince(t) < 120'000) pump(20);
        pump(300);
    }
    CardGridView* grid() const { return window->gridPage()->grid(); }
};

Scene& scene() {
    static Scene* s = new Scene;  // left to the process end: the pools outlive main()
    return *s;
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(std::ceil(q * double(v.size())) - 1));
    return v[i];
}

void BM_ScrollFrames(benchmark::State& state) {
    Scene& sc = scene();
    CardGridView* grid = sc.grid();
    QScrollBar* bar = grid->verticalScrollBar();
    const int step = int(state.range(0));
    std::vector<double> frames;
    int cards = 0;
    for (auto _ : state) {
        bar->setValue(0);
        pump(500);
        frames.clear();
        cards = 0;
        auto deadline = Clock::now();
        auto frame = [&](int value) {
            deadline += std::chrono::microseconds(16'667);
            const auto t = Clock::now();
            bar->setValue(value);
            QCoreApplication::processEvents();
            frames.push_back(msSince(t));
            cards += grid->lastPaintedCards();
            std::this_thread::sleep_until(deadline);
        };
        // A steady wheel scroll, a run of page jumps, then a jump into the middle and on.
        for (int i = 1; i <= 360; ++i) frame(bar->value() + step);
        for (int i = 0; i < 60; ++i) frame(bar->value() + bar->pageStep());
        frame(bar->maximum() / 2);
        for (int i = 0; i < 180; ++i) frame(bar->value() + step);
        double total = 0;
        for (double f : frames) total += f;
        state.SetIterationTime(total / 1000.0);
    }
    state.counters["frames"] = double(frames.size());
    state.counters["p50_ms"] = percentile(frames, 0.50);
    state.counters["p95_ms"] = percentile(frames, 0.95);
    state.counters["p99_ms"] = percentile(frames, 0.99);
    state.counters["max_ms"] = percentile(frames, 1.0);
    state.counters["cards_per_frame"] = frames.empty() ? 0 : double(cards) / double(frames.size());
}
BENCHMARK(BM_ScrollFrames)->Arg(48)->Arg(160)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One synchronous repaint of the grid at rest, its thumbnails loaded: the paint and the flush.
void BM_PaintFrame(benchmark::State& state) {
    Scene& sc = scene();
    CardGridView* grid = sc.grid();
    grid->verticalScrollBar()->setValue(int(state.range(0)) * grid->verticalScrollBar()->maximum() / 100);
    pump(800);
    for (auto _ : state) grid->viewport()->repaint();
    state.counters["cards"] = grid->lastPaintedCards();
}
BENCHMARK(BM_PaintFrame)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond);

// A search keystroke in the library section: the list filtered, laid out and painted.
void BM_SearchKeystroke(benchmark::State& state) {
    Scene& sc = scene();
    LibraryModel& m = *sc.model;
    m.setSection(Section::library);
    pump(200);
    const QString queries[] = {QStringLiteral("IMG_0"), QStringLiteral("IMG_01"), QStringLiteral("IMG_0"), QString()};
    size_t i = 0;
    for (auto _ : state) {
        m.setQuery(queries[i++ % std::size(queries)]);
        QCoreApplication::processEvents();
        sc.grid()->viewport()->repaint();
    }
    m.setQuery(QString());
    pump(100);
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

// One mark applied to a photo on screen, in the library section, until it is painted.
void BM_MarkOnScreen(benchmark::State& state) {
    Scene& sc = scene();
    LibraryModel& m = *sc.model;
    m.setSection(Section::library);
    sc.grid()->verticalScrollBar()->setValue(0);
    pump(200);
    const Photo photo = m.visible().front();
    bool keep = false;
    for (auto _ : state) {
        keep = !keep;
        const auto d = keep ? ReviewDecision::keep : ReviewDecision::cleanup;
        m.mark(PhotoList{photo}, d);
        while (m.decision(photo) != d) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QCoreApplication::processEvents();
        sc.grid()->viewport()->repaint();
    }
}
BENCHMARK(BM_MarkOnScreen)->Unit(benchmark::kMillisecond);

// Counts paint events by the part of the window they land in.
struct PaintCounts {
    int grid = 0, header = 0, sidebar = 0, footer = 0, other = 0;
    std::map<std::string, int> otherClasses;
    std::string otherText() const {
        std::string out;
        for (const auto& [name, n] : otherClasses) out += (out.empty() ? "" : ",") + name + "=" + std::to_string(n);
        return out;
    }
    void report(benchmark::State& state, const std::string& prefix) const {
        state.counters[prefix + "_grid"] = grid;
        state.counters[prefix + "_header"] = header;
        state.counters[prefix + "_sidebar"] = sidebar;
        state.counters[prefix + "_footer"] = footer;
        state.counters[prefix + "_other"] = other;
    }
};

class PaintCounter : public QObject, public PaintCounts {
public:
    explicit PaintCounter(MainWindow& w) : w_(w) {}
    void reset() { static_cast<PaintCounts&>(*this) = PaintCounts{}; }
    PaintCounts counts() const { return *this; }
    bool eventFilter(QObject* obj, QEvent* event) override {
        if (event->type() != QEvent::Paint || !obj->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(obj);
        if (widget == w_.gridPage()->grid()->viewport()) ++grid;
        else if (w_.header()->isAncestorOf(widget) || widget == w_.header()) ++header;
        else if (w_.sidebar()->isAncestorOf(widget) || widget == w_.sidebar()) ++sidebar;
        else if (w_.footer()->isAncestorOf(widget) || widget == w_.footer()) ++footer;
        else {
            ++other;
            ++otherClasses[widget->metaObject()->className()];
        }
        return false;
    }

private:
    MainWindow& w_;
};

void BM_TickRepaints(benchmark::State& state) {
    Scene& sc = scene();
    LibraryModel& m = *sc.model;
    PaintCounter counter(*sc.window);
    qApp->installEventFilter(&counter);
    PaintCounts statusCount, progressCount, runCount;
    for (auto _ : state) {
        m.setSection(Section::library);
        sc.grid()->verticalScrollBar()->setValue(0);
        pump(300);

        // Status ticks alone.
        counter.reset();
        for (int i = 0; i < 200; ++i) {
            m.setStatus(QStringLiteral("Checking %1 of 200…").arg(i));
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        pump(50);
        statusCount = counter.counts();

        // A similarity run, watched from the photo grid.
        sc.engine.tick = false;
        sc.engine.release = false;
        sc.engine.ticked = 0;
        m.setSimilarityMethod(SimilarityMethod::nearDuplicates);
        counter.reset();
        m.findSimilar();
        m.setSection(Section::library);
        pump(300);
        runCount = counter.counts();
        counter.reset();
        sc.engine.tick = true;
        const auto t = Clock::now();
        while (sc.engine.ticked < sc.engine.ticks - 1 && msSince(t) < 30'000) pump(5);
        pump(50);
        progressCount = counter.counts();
        sc.engine.release = true;
        while (m.busy() && msSince(t) < 30'000) pump(5);
        pump(100);
    }
    qApp->removeEventFilter(&counter);
    state.SetLabel("other: status " + statusCount.otherText() + "; progress " + progressCount.otherText());
    statusCount.report(state, "status200");
    progressCount.report(state, "progress199");
    runCount.report(state, "runStart");
}
BENCHMARK(BM_TickRepaints)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kerravine

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--startup-child") return kerravine::startupChild(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    kerravine::image::initializeLibraries();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setStyle(QStringLiteral("Fusion"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(nullptr);
    // The model's pools hold threads that outlive this scope.
    _exit(0);
}
