#include "film/engine/FilmRenderEngine.h"

#include "film/engine/FilmExport.h"
#include "film/engine/FilmImageOps.h"
#include "film/engine/FilmPipeline.h"
#include "film/engine/FilmRawSource.h"
#include "platform/SerialExecutor.h"
#include "platform/image/DecodeMemory.h"
#include "platform/image/ImageExtensions.h"
#include "platform/image/ImageSource.h"

#include <QCoreApplication>
#include <QPointer>

#include <malloc.h>
#include <sys/stat.h>

#include <tbb/task_arena.h>

#include <mutex>
#include <optional>
#include <type_traits>

namespace kerravine {

namespace fs = std::filesystem;

namespace {

constexpr int kPreviewLimit = 1600;

// The image reduced to the preview size (Lanczos, edges repeated) as 8-bit sRGB.
QImage previewBitmap(const ImageF& image) {
    const QSize size(image.width(), image.height());
    const QSize fitted = fitLongSide(size, kPreviewLimit);
    ImageF reduced;
    if (fitted != size) reduced = resizeLanczos3(image, fitted.width(), fitted.height());
    const ImageF& shown = fitted != size ? reduced : image;
    QImage out(fitted, QImage::Format_RGBX8888);
    if (out.isNull()) throw FilmRenderError(FilmRenderError::unavailable);
    // The bits taken once: scanLine() may detach, which is not for several threads at once.
    encodeSRGB8(shown, out.bits(), out.bytesPerLine());
    return out;
}

// The print reduced to the preview size and encoded as it is printed, row by row: neither the
// full-size print nor the reduced one in floats is ever held.
QImage previewBitmap(const FilmNegative& negative, std::stop_token stop) {
    const QSize size(negative.density.width(), negative.density.height());
    const QSize fitted = fitLongSide(size, kPreviewLimit);
    if (fitted == size) return previewBitmap(FilmPipelineKernels::printPass(negative.density, negative.print, stop));
    QImage out(fitted, QImage::Format_RGBX8888);
    if (out.isNull()) throw FilmRenderError(FilmRenderError::unavailable);
    // The bits taken once: scanLine() may detach, which is not for several threads at once.
    uchar* bits = out.bits();
    const qsizetype stride = out.bytesPerLine();
    resizeLanczos3Rows(
        size.width(), size.height(),
        [&](int y, float* rgba) { FilmPipelineKernels::printRow(negative.density, y, negative.print, rgba); },
        fitted.width(), fitted.height(),
        [&](int y, const float* rgba) { encodeSRGB8Row(rgba, fitted.width(), bits + stride * y); });
    checkCancelled(stop);
    return out;
}

// The planes of the pipeline and the preview's reduction of the print, set aside in the
// process's decode budget before the first pass, so a photo whose film planes do not fit fails
// with imageTooLarge instead of running the machine out of memory.
image::detail::DecodeMemory::Reservation reserveFilmMemory(const fs::path& path, int width, int height,
                                                           int64_t extraBytes, std::stop_token stop) {
    image::detail::Request request;  // a full decode: the whole budget may serve it
    request.cancel = stop;
    const int64_t bytes = FilmPipeline::workingBytes(width, height) + extraBytes;
    try {
        return image::detail::DecodeMemory::reserve(path, bytes, request);
    } catch (const image::ImageError&) {
        throw FilmRenderError(FilmRenderError::imageTooLarge);
    }
}

// Gives freed export buffers (the pooled planes included) back to the system.
struct TrimOnExit {
    ~TrimOnExit() {
        trimFilmPlanePool();
        malloc_trim(0);
    }
};

}  // namespace

struct FilmRenderEngine::State {
    struct Input {
        std::shared_ptr<const ImageF> image;
        QSize size;
        bool isRAW = true;
    };
    struct PreviewSource {
        std::string stamp;
        std::shared_ptr<const ImageF> image;
        QSize size;
        bool isRAW = true;
        QImage original;  // the source's preview bitmap, made by the first preview that needs it
    };

    explicit State(std::unique_ptr<FilmRawDeveloper> d) : developer(std::move(d)) {}

    Input load(const fs::path& path, bool preview, fs::path& resolvedPath, std::stop_token stop);
    FilmPreview previewSync(const fs::path& source, const FilmSettings& settings, std::stop_token stop);
    void exportSync(const fs::path& source, const FilmSettings& settings, const QUrl& destination,
                    std::stop_token stop);

    // Runs `body(stop)` as one job: stopped by the caller's token or by the engine's stop (its
    // destructor, or the quit path through the executor).
    template <class Body>
    auto runJob(const std::stop_token& caller, Body& body) {
        std::stop_source job;
        const std::stop_callback byCaller(caller, [&] { job.request_stop(); });
        const std::stop_callback byShutdown(executor.stopToken(), [&] { job.request_stop(); });
        return arena.execute([&] { return body(job.get_token()); });
    }

    template <class Body>
    auto submit(std::stop_token caller, Body body) {
        return executor.submit([this, caller, body = std::move(body)]() mutable { return runJob(caller, body); });
    }

    template <class R, class Body>
    void deliver(std::stop_token caller, QObject* context, Body body, std::function<void(Outcome<R>)> done) {
        QPointer<QObject> guard(context);
        // Read here, on the GUI thread; the quit path joins the worker before the application goes.
        QObject* app = QCoreApplication::instance();
        // Refused once the engine has stopped: `done` is dropped uncalled.
        executor.post([this, app, caller, guard, body = std::move(body), done = std::move(done)]() mutable {
            auto outcome = std::make_shared<Outcome<R>>();
            try {
                if constexpr (std::is_void_v<R>)
                    runJob(caller, body);
                else
                    outcome->value.emplace(runJob(caller, body));
            } catch (...) {
                outcome->error = std::current_exception();
            }
            if (!app) return;
            postTo(app, guard, [done = std::move(done), outcome]() mutable { done(std::move(*outcome)); });
        });
    }

    std::unique_ptr<FilmRawDeveloper> developer;
    FilmPipeline pipeline;
    std::mutex stagesMutex;
    FilmStageSeconds stages;
    std::optional<PreviewSource> previewSource;
    tbb::task_arena arena;
    SerialExecutor executor{"film-render", JoinOrder::largeDecodes};  // last: joined before the rest goes
};

FilmRenderEngine::State::Input FilmRenderEngine::State::load(const fs::path& path, bool preview, fs::path& resolvedPath,
                                                             std::stop_token stop) {
    if (!isRawExtension(QString::fromStdString(image::lowerExtension(path.filename().native()))))
        throw FilmRenderError(FilmRenderError::rawRequired);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throwErrno(path);
    std::error_code ec;
    resolvedPath = fs::canonical(path, ec);
    if (ec) throw FileError(ec.value(), path);
    const std::string stamp = filmFileStamp(resolvedPath);
    if (preview) {
        if (previewSource && previewSource->stamp == stamp)
            return Input{previewSource->image, previewSource->size, previewSource->isRAW};
        previewSource.reset();
    }
    image::ImageFormat format = image::ImageFormat::unknown;
    try {
        format = image::sniffFormat(resolvedPath);
    } catch (const std::exception&) {
        throw FilmRenderError(FilmRenderError::unreadable);
    }
    if (format != image::ImageFormat::raw) throw FilmRenderError(FilmRenderError::rawRequired);
    FilmSource developed = developer->develop(resolvedPath, preview, stop);
    Input input{std::make_shared<const ImageF>(std::move(developed.image)), developed.size, developed.isRAW};
    if (preview) previewSource = PreviewSource{stamp, input.image, input.size, input.isRAW};
    return input;
}

FilmPreview FilmRenderEngine::State::previewSync(const fs::path& source, const FilmSettings& settings,
                                                 std::stop_token stop) {
    checkCancelled(stop);
    fs::path resolvedPath;
    FilmStageSeconds head;
    StageClock clock(head);
    const Input input = load(source, true, resolvedPath, stop);
    clock.lap("raw");
    const int width = input.image->width(), height = input.image->height();
    const QSize fitted = fitLongSide(QSize(width, height), kPreviewLimit);
    const int64_t reduction = fitted == QSize(width, height) ? int64_t(width) * height * 16
                                                             : int64_t(fitted.width()) * height * 16;
    const auto reserved = reserveFilmMemory(resolvedPath, width, height, reduction, stop);
    FilmPreview result;
    // The original only depends on the source: a held source keeps its bitmap too. Made before
    // the film planes exist, so its reduction does not sit on top of them.
    const bool held = previewSource && previewSource->image == input.image;
    if (held && !previewSource->original.isNull()) {
        result.original = previewSource->original;
    } else {
        result.original = previewBitmap(*input.image);
        if (held) previewSource->original = result.original;
    }
    clock.lap("original");
    const FilmNegative negative = pipeline.develop(input.image, settings.validated(), grainSeed(resolvedPath), stop);
    StageClock printClock(head);
    checkCancelled(stop);
    // The idle planes (the residual's) go before the print's reduction is made beside the
    // density: the preview's peak, against the next render's exposure taking fresh pages for them.
    trimFilmPlanePool();
    result.image = previewBitmap(negative, stop);
    printClock.lap("print");
    // The pipeline's stages go between the original and the print.
    FilmStageSeconds ordered{head[0], head[1]};
    for (const auto& stage : pipeline.lastStages()) ordered.push_back(stage);
    ordered.insert(ordered.end(), head.begin() + 2, head.end());
    {
        std::lock_guard lock(stagesMutex);
        stages = std::move(ordered);
    }
    checkCancelled(stop);
    result.originalSize = input.size;
    result.isRAW = input.isRAW;
    return result;
}

void FilmRenderEngine::State::exportSync(const fs::path& source, const FilmSettings& settings, const QUrl& destination,
                                         std::stop_token stop) {
    const TrimOnExit trim;
    checkCancelled(stop);
    const fs::path target = checkExportDestination(destination, source);
    fs::path resolvedPath;
    FilmStageSeconds head;
    StageClock clock(head);
    Input input = load(source, false, resolvedPath, stop);
    const FilmMetadata metadata = readFilmMetadata(resolvedPath);
    clock.lap("raw");
    const auto reserved = reserveFilmMemory(resolvedPath, input.image->width(), input.image->height(), 0, stop);
    // The print is streamed into the file band by band; the full-size source goes after pass A.
    const FilmNegative negative =
        pipeline.develop(std::move(input.image), settings.validated(), grainSeed(resolvedPath), stop);
    // No later pass of this export takes a plane: the idle ones go before the writer's buffers come.
    trimFilmPlanePool();
    StageClock writeClock(head);
    writeFilmTiff(
        negative.density.width(), negative.density.height(),
        [&](int y, float* rgba) { FilmPipelineKernels::printRow(negative.density, y, negative.print, rgba); },
        metadata, target, stop);
    writeClock.lap("print and write");
    FilmStageSeconds ordered{head.front()};
    for (const auto& stage : pipeline.lastStages()) ordered.push_back(stage);
    ordered.insert(ordered.end(), head.begin() + 1, head.end());
    std::lock_guard lock(stagesMutex);
    stages = std::move(ordered);
}

FilmRenderEngine& FilmRenderEngine::shared() {
    // Never destroyed: its worker is stopped and joined by the quit path while the application
    // object is still there, not during static destruction after it has gone.
    static FilmRenderEngine* engine = new FilmRenderEngine;
    return *engine;
}

FilmRenderEngine::FilmRenderEngine(std::unique_ptr<FilmRawDeveloper> developer)
    : state_(std::make_unique<State>(developer ? std::move(developer) : makeLibRawDeveloper())) {
    image::initializeLibraries();
}

FilmRenderEngine::~FilmRenderEngine() = default;

FilmStageSeconds FilmRenderEngine::lastStageSeconds() const {
    std::lock_guard lock(state_->stagesMutex);
    return state_->stages;
}

std::future<FilmPreview> FilmRenderEngine::preview(fs::path source, FilmSettings settings, std::stop_token stop) {
    State* s = state_.get();
    return s->submit(stop, [s, source = std::move(source), settings](std::stop_token t) {
        return s->previewSync(source, settings, t);
    });
}

std::future<void> FilmRenderEngine::exportTo(fs::path source, FilmSettings settings, QUrl destination,
                                             std::stop_token stop) {
    State* s = state_.get();
    return s->submit(stop, [s, source = std::move(source), settings, destination](std::stop_token t) {
        s->exportSync(source, settings, destination, t);
    });
}

void FilmRenderEngine::preview(fs::path source, FilmSettings settings, std::stop_token stop, QObject* context,
                               std::function<void(Outcome<FilmPreview>)> done) {
    State* s = state_.get();
    s->deliver<FilmPreview>(
        stop, context, [s, source = std::move(source), settings](std::stop_token t) { return s->previewSync(source, settings, t); },
        std::move(done));
}

void FilmRenderEngine::exportTo(fs::path source, FilmSettings settings, QUrl destination, std::stop_token stop,
                                QObject* context, std::function<void(Outcome<void>)> done) {
    State* s = state_.get();
    s->deliver<void>(
        stop, context,
        [s, source = std::move(source), settings, destination](std::stop_token t) {
            s->exportSync(source, settings, destination, t);
        },
        std::move(done));
}

}  // namespace kerravine
