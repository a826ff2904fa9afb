// RenamePhotoView: the "Rename Photo" sheet. The user edits the file name without its
// extension; Rename asks the library to rename the file and closes on success. A refusal
// (an invalid or taken name, a busy library, a file-system error) stays in the sheet in red
// until the next attempt.
//
//   auto* sheet = new RenamePhotoView(model, photo, photo.url.stem(), panel);
//   sheet->open();  // window-modal on `panel`
//
// Rename is disabled while the trimmed name is empty or the library is busy; Return presses
// it only while enabled, Escape cancels. GUI thread only.
#pragma once

#include "records/Photo.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kerravine {

class LibraryModel;

class RenamePhotoView : public QDialog {
    Q_OBJECT

public:
    RenamePhotoView(LibraryModel& model, Photo photo, const QString& stem, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return field_; }
    QPushButton* renameButton() const { return rename_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* errorLabel() const { return error_; }
    const Photo& photo() const { return photo_; }

    // The rename action: what Rename and Return run.
    void attemptRename();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateEnabled();

    QPointer<LibraryModel> model_;
    Photo photo_;
    QLineEdit* field_ = nullptr;
    QPushButton* rename_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* error_ = nullptr;
};

}  // namespace kerravine
