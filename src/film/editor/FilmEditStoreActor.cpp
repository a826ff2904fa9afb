/*
 * Turns each store call into a job for one executor, which runs it on the shared FilmEditStore,
 * catches what it throws and posts the value or error to the GUI thread as an Outcome. Arguments
 * are captured by value, so the caller's objects may go once the call returns.
 */
#include "film/editor/FilmEditStoreActor.h"

#include <chrono>

namespace kerravine {

// fileURL_ is declared before store_, so it copies the path before the next initialiser moves it
// away.
FilmEditStoreActor::FilmEditStoreActor(std::filesystem::path fileURL, FilmEditStore::StampReader readStamp)
    : fileURL_(fileURL), store_(std::make_shared<FilmEditStore>(std::move(fileURL), std::move(readStamp))),
      executor_("film-edits") {}

FilmEditStoreActor::~FilmEditStoreActor() = default;

template <class T, class F>
void FilmEditStoreActor::run(Reply<T> done, F work) {
    // The job shares ownership of the store instead of capturing this object.
    executor_.post([store = store_, done = std::move(done), work = std::move(work)]() mutable {
        auto outcome = std::make_shared<Outcome<T>>();
        try {
            if constexpr (std::is_void_v<T>) {
                work(*store);
            } else {
                outcome->value.emplace(work(*store));
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        // Without an application object the reply is dropped, but the work has been done.
        if (done && QCoreApplication::instance())
            postToMain([done = std::move(done), outcome]() mutable { done(std::move(*outcome)); });
    });
}

void FilmEditStoreActor::loadForEditing(const FileUrl& photo, Reply<FilmEditSnapshot> done) {
    run<FilmEditSnapshot>(std::move(done), [path = photo.fsPath()](FilmEditStore& s) { return s.loadForEditing(path); });
}

void FilmEditStoreActor::validateSource(const FileUrl& photo, const FingerprintStamp& expected, Reply<void> done) {
    run<void>(std::move(done),
              [path = photo.fsPath(), expected](FilmEditStore& s) { s.validateSource(path, expected); });
}

void FilmEditStoreActor::save(const FilmSettings& settings, const FileUrl& photo, const FingerprintStamp& expected,
                              Reply<void> done) {
    run<void>(std::move(done), [settings, path = photo.fsPath(), expected](FilmEditStore& s) {
        s.save(settings, path, expected);
    });
}

void FilmEditStoreActor::move(const FileUrl& from, const FileUrl& to) {
    run<void>({}, [a = from.fsPath(), b = to.fsPath()](FilmEditStore& s) { s.move(a, b); });
}

bool FilmEditStoreActor::waitForPendingWork(int msecs) {
    // The empty job is queued last, so in FIFO order its completion means that the earlier ones
    // are done.
    auto marker = executor_.submit([] {});
    return marker.wait_for(std::chrono::milliseconds(msecs)) == std::future_status::ready;
}

}  // namespace kerravine
