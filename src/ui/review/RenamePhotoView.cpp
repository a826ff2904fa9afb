#include "ui/review/RenamePhotoView.h"

#include "library/LibraryModel.h"
#include "platform/Errors.h"
#include "ui/kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kerravine {

RenamePhotoView::RenamePhotoView(LibraryModel& model, Photo photo, const QString& stem, QWidget* parent)
    : QDialog(parent), model_(&model), photo_(std::move(photo)) {
    setWindowTitle(QStringLiteral("Rename Photo"));
    setFixedWidth(360);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* title = new QLabel(QStringLiteral("Rename Photo"));
    title->setFont(theme::font(theme::TextStyle::headline));
    column->addWidget(title);

    auto* nameRow = new QHBoxLayout;
    field_ = new QLineEdit(stem);
    field_->setPlaceholderText(QStringLiteral("Filename"));
    field_->setAccessibleName(QStringLiteral("Filename"));
    auto* extension = new QLabel(QLatin1Char('.') + photo_.url.extension());
    theme::setSecondary(extension);
    nameRow->addWidget(field_, 1);
    nameRow->addWidget(extension);
    column->addLayout(nameRow);

    auto* note = new QLabel(QStringLiteral("Renames the original file."));
    note->setFont(theme::font(theme::TextStyle::caption));
    theme::setSecondary(note);
    column->addWidget(note);

    error_ = new QLabel;
    error_->setFont(theme::font(theme::TextStyle::caption));
    error_->setWordWrap(true);
    error_->setTextFormat(Qt::PlainText);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, QColor(215, 0, 21));
    error_->setPalette(red);
    error_->hide();
    column->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setAutoDefault(false);
    rename_ = new QPushButton(QStringLiteral("Rename"));
    rename_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(rename_);
    column->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(rename_, &QPushButton::clicked, this, &RenamePhotoView::attemptRename);
    connect(field_, &QLineEdit::textChanged, this, &RenamePhotoView::updateEnabled);
    connect(&model, &LibraryModel::busyChanged, this, &RenamePhotoView::updateEnabled);
    updateEnabled();
}

void RenamePhotoView::updateEnabled() {
    const bool busy = !model_ || model_->busy();
    rename_->setEnabled(!busy && !field_->text().trimmed().isEmpty());
}

void RenamePhotoView::attemptRename() {
    if (!model_) return reject();
    try {
        // The name as typed: the renamer trims it.
        model_->rename(photo_, field_->text());
    } catch (const std::exception& e) {
        error_->setText(QString::fromStdString(errorDescription(e)));
        error_->show();
        return;
    }
    accept();
}

void RenamePhotoView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // After the window is mapped, so the focus lands in it.
    QTimer::singleShot(0, field_, [f = field_] {
        f->setFocus(Qt::OtherFocusReason);
        f->selectAll();
    });
}

}  // namespace kerravine
