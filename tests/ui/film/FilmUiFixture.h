// A film editor model over fakes, with helpers that drive it into each state.
#pragma once

#include "film/editor/FakeFilmServices.h"
#include "film/editor/FilmEditorModel.h"
#include "platform/Scheduler.h"
#include "ui/main/FileRevealer.h"

#include <memory>

namespace kerravine::test {

class RecordingRevealer : public FileRevealer {
public:
    std::vector<FileUrl> revealed;
    void reveal(const FileUrl& file) override { revealed.push_back(file); }
};

inline Photo rawPhoto(const char* path = "/p/DSC01234.ARW") {
    Photo p;
    p.url = *FileUrl::fromPath(path);
    return p;
}

struct FilmModelRig {
    FakeEditStore store;
    FakeRenderer engine;
    ManualScheduler clock;
    FakePicker picker;
    RecordingRevealer revealer;
    std::unique_ptr<FilmEditorModel> model = std::make_unique<FilmEditorModel>(rawPhoto(), store, engine, clock);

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
};

}  // namespace kerravine::test
