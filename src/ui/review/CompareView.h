// CompareView: the comparison sheet. One column per photo, each with its original pane, name,
// mark, size and buttons to mark it "Import" or "Skip", clear its mark or open the file; all
// panes share one zoom, mode and centre, so they show the same relative region of each
// photo. One photo is active (outlined); Ctrl+K, Ctrl+D and Ctrl+U mark it.
//
// The sheet keeps no marks of its own: it asks the library for them, and marks through it.
// A file that no application opens says so in an alert over the sheet.
#pragma once

#include "records/Photo.h"
#include "records/ReviewMark.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/SheetPresenter.h"
#include "ui/review/LinkedView.h"

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QPushButton;
class QSlider;
class QToolButton;

namespace kerravine {

class LibraryModel;
class OriginalDecodeQueue;
class OriginalPane;

// What the sheet needs of the library.
class CompareLibrary : public QObject {
    Q_OBJECT
public:
    virtual std::optional<ReviewDecision> decision(const Photo& photo) const = 0;
    virtual void mark(const PhotoList& photos, std::optional<ReviewDecision> decision) = 0;
    virtual QString status() const = 0;

Q_SIGNALS:
    void changed();  // marks, availability or status
};

// The window's library model behind that interface.
class ModelCompareLibrary : public CompareLibrary {
public:
    explicit ModelCompareLibrary(LibraryModel& model);
    std::optional<ReviewDecision> decision(const Photo& photo) const override;
    void mark(const PhotoList& photos, std::optional<ReviewDecision> decision) override;
    QString status() const override;

private:
    LibraryModel& model_;
};

struct CompareOptions {
    OriginalDecodeQueue* queue = nullptr;  // default: the application's
    // Opens a file in its default application; default QDesktopServices::openUrl.
    std::function<bool(const QUrl&)> open;
};

class CompareView : public QDialog {
    Q_OBJECT
public:
    CompareView(std::unique_ptr<CompareLibrary> library, PhotoList photos, QWidget* parent = nullptr,
                CompareOptions options = {});
    ~CompareView() override;

    const PhotoList& photos() const { return photos_; }
    LinkedView& view() { return view_; }
    const std::optional<FileUrl>& active() const { return active_; }

    // For tests and snapshots.
    struct Column {
        OriginalPane* pane;
        ElidedLabel* name;
        QLabel* mark;
        QLabel* caption;
        QPushButton* import;
        QPushButton* skip;
        QPushButton* clear;
        QToolButton* open;
    };
    const std::vector<Column>& columns() const { return columns_; }
    QPushButton* fitButton() const { return fit_; }
    QPushButton* actualButton() const { return actual_; }
    QSlider* slider() const { return slider_; }
    QPushButton* doneButton() const { return done_; }
    ElidedLabel* statusLabel() const { return status_; }
    QMessageBox* failureAlert() const { return failure_.data(); }

    // "Could not open NAME: no application answered".
    static QString openFailureText(const Photo& photo);

private:
    void setActive(const Photo& photo);
    void markActive(std::optional<ReviewDecision> decision);
    void markPhoto(const Photo& photo, std::optional<ReviewDecision> decision);
    void openOriginal(const Photo& photo);
    void refresh();
    void syncSlider();

    std::unique_ptr<CompareLibrary> library_;
    PhotoList photos_;
    CompareOptions options_;
    LinkedView view_;
    std::optional<FileUrl> active_;
    std::vector<Column> columns_;
    QPushButton* fit_;
    QPushButton* actual_;
    QSlider* slider_;
    QPushButton* done_;
    ElidedLabel* status_;
    QPointer<QMessageBox> failure_;
};

// The main window's comparison sheet over the window's library model.
SheetFactory compareSheetFactory(LibraryModel& model, CompareOptions options = {});

// The mark as the sheet shows it: "Import", "Skip" or "Unmarked".
QString markLabel(std::optional<ReviewDecision> decision);

}  // namespace kerravine
