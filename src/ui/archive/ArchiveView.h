// ArchiveView: the import sheet. The user chooses a destination and whether exact duplicates
// are skipped; "Import Photos" copies the photos with ArchiveEngine on the archive pool while
// the sheet shows progress, then the summary, the failures and "Show Results in File Manager".
//
//   auto* sheet = new ArchiveView(photos, options, window);
//   sheet->open();
//
// States: choosing -> running -> finished (report) or failed (error). While running the sheet
// cannot be closed (Done, Escape, the title bar), so an import is never left half done
// behind the user's back; a quit asks the run to stop at its next safe point and waits for
// it (through the lifecycle). "Choose…" and the toggle clear the report and the error.
// A reveal that fails says so in the sheet's error line, beside a run's error; it changes
// no state (the next run or a cleared result takes it away).
// GUI thread only; the engine touches no view state.
#pragma once

#include "archive/ArchiveRecords.h"
#include "platform/Background.h"
#include "records/Photo.h"

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QThreadPool;
class QToolButton;

namespace kerravine {

class ArchiveFileOps;
class ElidedLabel;
class FileRevealer;
class KerravineLifecycle;

struct ArchiveViewOptions {
    // The folder panel; none when cancelled. Default: QFileDialog "Choose Destination".
    std::function<std::optional<FileUrl>(QWidget* parent, const std::optional<FileUrl>& start)> chooseFolder;
    FileRevealer* revealer = nullptr;      // none: "Show Results in File Manager" does nothing
    KerravineLifecycle* lifecycle = nullptr;  // a run holds the quit until it has stopped
    ArchiveFileOps* ops = nullptr;         // none: the real file system
    QThreadPool* pool = nullptr;           // none: pools::archive()
};

class ArchiveView : public QDialog {
    Q_OBJECT
public:
    explicit ArchiveView(PhotoList photos, ArchiveViewOptions options = {}, QWidget* parent = nullptr);
    ~ArchiveView() override;

    // The actions of "Choose…" and "Import Photos".
    void chooseDestination();
    void copy();

    bool busy() const { return busy_; }
    const std::optional<FileUrl>& destination() const { return destination_; }
    const std::optional<ArchiveReport>& report() const { return report_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& revealError() const { return revealError_; }
    bool canImport() const;

    // For tests and snapshots.
    QPushButton* doneButton() const { return done_; }
    QPushButton* chooseButton() const { return choose_; }
    QCheckBox* skipToggle() const { return skip_; }
    QPushButton* importButton() const { return import_; }
    QPushButton* revealButton() const { return reveal_; }
    ElidedLabel* destinationLabel() const { return path_; }
    QLabel* scopeLabel() const { return scope_; }
    QWidget* progressRow() const { return progressRow_; }
    QProgressBar* progressBar() const { return bar_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* errorLabel() const { return errorText_; }
    QLabel* summaryLabel() const { return summary_; }
    QWidget* detailsGroup() const { return detailsGroup_; }
    QToolButton* detailsToggle() const { return detailsToggle_; }
    QPlainTextEdit* detailsText() const { return details_; }

    // "N photos · Import and unmarked · Originals unchanged"; "a copied · b skipped · c failed".
    static QString scopeText(qsizetype photos);
    static QString summaryText(const ArchiveReport& report);

public Q_SLOTS:
    void reject() override;

Q_SIGNALS:
    void runFinished();  // a run's result was applied

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void clearResult();
    void revealResults();
    void applyProgress(double fraction, const QString& text);
    void finishRun(const Outcome<ArchiveReport>& outcome);
    void refresh();

    PhotoList photos_;
    ArchiveViewOptions options_;
    std::optional<FileUrl> destination_;
    std::optional<ArchiveReport> report_;
    std::optional<QString> error_;
    std::optional<QString> revealError_;
    bool busy_ = false;
    double progress_ = 0;
    QString statusText_;
    TaskPtr run_;

    QPushButton* done_;
    ElidedLabel* path_;
    QPushButton* choose_;
    QCheckBox* skip_;
    QLabel* scope_;
    QWidget* progressRow_;
    QProgressBar* bar_;
    QLabel* status_;
    QLabel* errorText_;
    QLabel* summary_;
    QWidget* detailsGroup_;
    QToolButton* detailsToggle_;
    QPlainTextEdit* details_;
    QPushButton* reveal_;
    QPushButton* import_;
};

}  // namespace kerravine
