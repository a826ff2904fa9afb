// FilmEditStoreActor: the process's adjustments store on its own FIFO thread.
//
// Calls run strictly in the order they are made, so a window's last save (made when it
// closes) is never overtaken by an older one. Replies are posted to the GUI thread.
//
//   FilmEditStoreActor store(FilmEditStore::locationBeside(sessionFile));
//   store.save(s, photo, stamp, {});      // fire and forget
//   store.waitForPendingWork(2000);       // at quit: bounded wait for the queued writes
#pragma once

#include "film/editor/FilmEditService.h"
#include "platform/SerialExecutor.h"

namespace kerravine {

class FilmEditStoreActor : public FilmEditService {
public:
    explicit FilmEditStoreActor(std::filesystem::path fileURL, FilmEditStore::StampReader readStamp = {});
    ~FilmEditStoreActor() override;  // finishes the queued work

    void loadForEditing(const FileUrl& photo, Reply<FilmEditSnapshot> done) override;
    void validateSource(const FileUrl& photo, const FingerprintStamp& expected, Reply<void> done) override;
    void save(const FilmSettings& settings, const FileUrl& photo, const FingerprintStamp& expected,
              Reply<void> done) override;
    // Moves a renamed photo's entry; failures are dropped (the entry stays under the old path).
    void move(const FileUrl& from, const FileUrl& to);

    // True when every call made so far has finished within `msecs`.
    bool waitForPendingWork(int msecs);
    const std::filesystem::path& fileURL() const { return fileURL_; }

private:
    template <class T, class F>
    void run(Reply<T> done, F work);

    std::filesystem::path fileURL_;
    std::shared_ptr<FilmEditStore> store_;
    SerialExecutor executor_;
};

}  // namespace kerravine
