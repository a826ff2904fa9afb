// PhotoDetailsView: the content of the Details panel. Describes the library's detail photo
// (thumbnail, name with Rename, mark, dimensions, size, format, capture date, location and
// "Show in File Manager"), or says "Select a photo" when there is none.
//
// Follows the model's signals: the rows are built once and updated in place, so the
// availability poll and status changes keep the scroll position and any text selection;
// a different photo scrolls back to the top. Rename opens RenamePhotoView window-modal on
// the panel; a reveal that fails says so in an alert over the panel. GUI thread only; the
// model, source and revealer outlive the view.
#pragma once

#include "records/Photo.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QTextEdit;
class QToolButton;

namespace kerravine {

class FileRevealer;
class LibraryModel;
class PhotoThumbnail;
class RenamePhotoView;
class ThumbnailSource;

struct PhotoDetailsServices {
    ThumbnailSource* thumbnails = nullptr;  // none: the placeholder stays
    FileRevealer* revealer = nullptr;       // none: "Show in File Manager" does nothing
};

class PhotoDetailsView : public QWidget {
    Q_OBJECT

public:
    PhotoDetailsView(LibraryModel& model, PhotoDetailsServices services, QWidget* parent = nullptr);

    // Reads the model again (the view calls it on every model signal).
    void refresh();

    // For tests and snapshots.
    bool showsPlaceholder() const;
    QLabel* placeholder() const { return placeholder_; }
    QTextEdit* nameView() const { return name_; }
    QString nameText() const;
    QToolButton* renameButton() const { return rename_; }
    QWidget* markRow() const { return markRow_; }
    QLabel* markLabel() const { return markText_; }
    QLabel* value(const QString& title) const;
    QTextEdit* pathView() const { return path_; }
    QString pathText() const;
    QPushButton* revealButton() const { return reveal_; }
    PhotoThumbnail* thumbnail() const { return thumbnail_; }
    QScrollArea* scrollArea() const { return scroll_; }
    RenamePhotoView* renameSheet() const;
    QMessageBox* revealAlert() const { return revealAlert_.data(); }

    // Opens the rename sheet for the shown photo (what the pencil does).
    void beginRename();

private:
    QWidget* buildInspector();

    QPointer<LibraryModel> model_;
    PhotoDetailsServices services_;
    std::optional<Photo> shown_;
    QStackedLayout* stack_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    PhotoThumbnail* thumbnail_ = nullptr;
    QTextEdit* name_ = nullptr;
    QToolButton* rename_ = nullptr;
    QWidget* markRow_ = nullptr;
    QLabel* markIcon_ = nullptr;
    QLabel* markText_ = nullptr;
    QList<std::pair<QString, QLabel*>> values_;
    QTextEdit* path_ = nullptr;
    QPushButton* reveal_ = nullptr;
    QPointer<RenamePhotoView> sheet_;
    QPointer<QMessageBox> revealAlert_;
};

}  // namespace kerravine
