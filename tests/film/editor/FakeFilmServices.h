// Fakes of the film editor's store, engine and save panel: every call is logged and its reply
// is held until the test releases it, so each step of the model is driven by hand.
#pragma once

#include "film/editor/FilmEditService.h"
#include "film/editor/FilmEditorModel.h"
#include "platform/Scheduler.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kerravine::test {

// Replies waiting for the test, in call order.
class HeldReplies {
public:
    void hold(std::function<void()> fn) { queue_.push_back(std::move(fn)); }
    // Runs held replies (and those they cause) until none are left.
    void runAll() {
        while (!queue_.empty()) runNext();
    }
    void runNext() {
        auto fn = std::move(queue_.front());
        queue_.pop_front();
        fn();
    }
    size_t size() const { return queue_.size(); }

private:
    std::deque<std::function<void()>> queue_;
};

class FakeEditStore : public FilmEditService {
public:
    struct Save {
        FilmSettings settings;
        FingerprintStamp stamp;
        FileUrl photo;
    };

    // What the next calls answer.
    FilmEditSnapshot snapshot{FilmSettings(), FingerprintStamp{100, 1.5, 0.5}, std::nullopt};
    std::exception_ptr loadError;
    FingerprintStamp current{100, 1.5, 0.5};  // the photo's stamp on "disk"
    std::exception_ptr saveError;

    std::vector<Save> saves;
    int validations = 0;
    int loads = 0;
    HeldReplies replies;

    void loadForEditing(const FileUrl&, Reply<FilmEditSnapshot> done) override {
        ++loads;
        Outcome<FilmEditSnapshot> o;
        if (loadError) o.error = loadError; else o.value = snapshot;
        reply(std::move(done), std::move(o));
    }
    void validateSource(const FileUrl&, const FingerprintStamp& expected, Reply<void> done) override {
        ++validations;
        Outcome<void> o;
        if (!(current == expected)) o.error = std::make_exception_ptr(SourceChangedError());
        reply(std::move(done), o);
    }
    void save(const FilmSettings& s, const FileUrl& photo, const FingerprintStamp& expected, Reply<void> done) override {
        Outcome<void> o;
        if (!(current == expected)) o.error = std::make_exception_ptr(SourceChangedError());
        else if (saveError) o.error = saveError;
        else saves.push_back({s, expected, photo});
        reply(std::move(done), o);
    }

private:
    template <class T>
    void reply(Reply<T> done, Outcome<T> o) {
        if (done) replies.hold([done = std::move(done), o = std::move(o)]() mutable { done(std::move(o)); });
    }
};

class FakeRenderer : public FilmRenderService {
public:
    struct Job {
        FilmSettings settings;
        std::filesystem::path destination;  // exports only
        Reply<FilmEditorPreview> previewDone;
        Reply<void> exportDone;
    };
    std::vector<Job> previews;
    std::vector<Job> exports;
    size_t nextPreview = 0;
    size_t nextExport = 0;

    void preview(const FileUrl&, const FilmSettings& s, std::stop_token, Reply<FilmEditorPreview> done) override {
        previews.push_back({s, {}, std::move(done), {}});
    }
    void exportTiff(const FileUrl&, const FilmSettings& s, const std::filesystem::path& dest, Reply<void> done) override {
        exports.push_back({s, dest, {}, std::move(done)});
    }
    static FilmEditorPreview image(QColor color = Qt::red) {
        FilmEditorPreview p;
        p.image = QImage(40, 30, QImage::Format_RGBA8888);
        p.image.fill(color);
        p.original = QImage(40, 30, QImage::Format_RGBA8888);
        p.original.fill(Qt::gray);
        p.originalSize = QSize(4000, 3000);
        return p;
    }
    // Answers the oldest unanswered preview.
    void finishPreview(std::exception_ptr error = nullptr, QColor color = Qt::red) {
        Outcome<FilmEditorPreview> o;
        if (error) o.error = error; else o.value = image(color);
        previews.at(nextPreview++).previewDone(std::move(o));
    }
    void finishExport(std::exception_ptr error = nullptr) {
        Outcome<void> o;
        o.error = error;
        exports.at(nextExport++).exportDone(o);
    }
    size_t unansweredPreviews() const { return previews.size() - nextPreview; }
};

class FakePicker : public ExportDestinationPicker {
public:
    QString suggested;
    int opens = 0;
    int cancels = 0;
    std::function<void(std::optional<std::filesystem::path>)> pending;

    void open(const QString& name, std::function<void(std::optional<std::filesystem::path>)> done) override {
        ++opens;
        suggested = name;
        pending = std::move(done);
    }
    void cancel() override {
        ++cancels;
        if (auto done = std::exchange(pending, {})) done(std::nullopt);
    }
    void choose(std::optional<std::filesystem::path> p) { std::exchange(pending, {})(std::move(p)); }
};

inline Photo rawPhoto(const char* path = "/p/DSC01234.ARW") {
    Photo p;
    p.url = *FileUrl::fromPath(path);
    return p;
}

// A model over the fakes, with steps that drive it into each state.
struct FilmModelRig {
    FakeEditStore store;
    FakeRenderer engine;
    ManualScheduler clock;
    FakePicker picker;
    std::unique_ptr<FilmEditorModel> model;

    explicit FilmModelRig(const char* photo = "/p/DSC01234.ARW")
        : model(std::make_unique<FilmEditorModel>(rawPhoto(photo), store, engine, clock)) {}

    void settle() {
        store.replies.runAll();
        clock.advance(FilmEditorModel::kDebounceMsecs);
        store.replies.runAll();
    }
    void load() {
        model->start();
        settle();
    }
    void finishPreview(QColor color = Qt::red) {
        engine.finishPreview(nullptr, color);
        store.replies.runAll();
    }
    void ready() {
        load();
        finishPreview();
    }
    void setGrain(double g) {
        FilmSettings s = model->settings();
        s.grain = g;
        model->setSettings(s);
    }
    // The photo changes on disk; the next change's preview finds it.
    void changedOnDiskWhileEditing() {
        ready();
        store.current.size += 1;
        setGrain(0.9);
        settle();
    }
};

}  // namespace kerravine::test
