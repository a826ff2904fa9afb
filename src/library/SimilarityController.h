// SimilarityController: the model's similarity runs, all three methods. The chosen method
// and level, the groups, failures and completion of the last run, the progress and stop of
// the running one, and the caches kept between runs (fingerprints for near duplicates,
// feature prints for the visual method), which a run reads when it starts and replaces
// when it succeeds.
//
// One run at a time: begin() takes a new run identifier and clears the previous result,
// run() starts the worker on the user pool. Progress reports of any other run, or of one
// whose stop was asked for, are dropped. The setters say whether they changed anything;
// the owner emits. What a run reports later (progress, the end) goes through the hooks.
//
// GUI thread only. Results are delivered through `context`, which must own the controller
// (LibraryModel does): a destroyed context drops them.
#pragma once

#include "library/SimilarityRun.h"
#include "similarity/SimilarityTypes.h"
#include "platform/Background.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

class QObject;

namespace kerravine {

struct VisualCacheHolder;

class SimilarityController {
public:
    // A visual run makes this many feature prints at a time.
    static constexpr int kVisualConcurrency = 4;

    struct Hooks {
        std::function<void()> changed;                      // any published field changed
        std::function<void(const QString& text)> status;    // a status line for the footer
    };

    SimilarityController(SimilarityEngines engines, QObject* context, Hooks hooks);
    ~SimilarityController();
    SimilarityController(const SimilarityController&) = delete;
    SimilarityController& operator=(const SimilarityController&) = delete;

    SimilarityMethod method() const { return similarityMethod_; }
    SimilarityLevel level() const { return similarityLevel_; }
    const QList<SimilarityGroup>& groups() const { return similarGroups_; }
    const QStringList& failures() const { return similarityFailures_; }
    bool complete() const { return similarityComplete_; }
    double progress() const { return similarityProgress_; }
    bool running() const { return similarityRunning_; }

    bool setMethod(SimilarityMethod m);
    bool setLevel(SimilarityLevel l);
    bool setComplete(bool complete);
    bool clearGroups();
    bool clearFailures();
    // Drops the result and both caches: the library changed under them.
    void invalidate();

    // Starts a new run's state: running, no progress, no groups, failures or completion.
    void begin();
    // Runs the chosen method on `photos` at the chosen level. `finished` runs on the GUI
    // thread after the result is stored, the status reported and `changed` called.
    void run(const PhotoList& photos, std::function<void()> finished);
    // Asks the running worker to stop; its progress is no longer shown.
    void requestStop();

    // The file at `from` is now `to`: the groups follow it and its cached prints are dropped.
    void rekey(const FileUrl& from, const Photo& to);

private:
    using VisualProgress = std::function<void(double fraction, const QString& text)>;
    using VisualWork = std::function<void(CombinedSimilarityResult&, const std::stop_token&)>;

    bool acceptsProgress(uint64_t scanId) const;
    void finish(Outcome<CombinedSimilarityResult> outcome, const std::stop_source& stop);
    VisualWork visualWorker(const PhotoList& photos, SimilarityLevel level, VisualProgress progress) const;
    void applyVisualResult(CombinedSimilarityResult& result);
    void forgetVisualPrint(const FileUrl& url);

    SimilarityEngines engines_;
    QObject* context_;
    Hooks hooks_;

    QList<SimilarityGroup> similarGroups_;
    SimilarityMethod similarityMethod_ = SimilarityMethod::visual;
    QStringList similarityFailures_;
    std::shared_ptr<const VisualCacheHolder> visionCache_;
    SimilarityLevel similarityLevel_ = SimilarityLevel::balanced;
    bool similarityComplete_ = false;
    uint64_t similarityScanID_ = 0;
    bool similarityCancellationRequested_ = false;
    double similarityProgress_ = 0;
    bool similarityRunning_ = false;
    FingerprintCache similarityCache_;
    std::shared_ptr<std::stop_source> similarityWorker_;
};

}  // namespace kerravine
