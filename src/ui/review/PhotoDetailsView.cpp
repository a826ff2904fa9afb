#include "ui/review/PhotoDetailsView.h"

#include "library/LibraryModel.h"
#include "ui/kit/FileRevealer.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/main/WindowServices.h"
#include "ui/review/PhotoDetailsFormat.h"
#include "ui/review/PhotoThumbnail.h"
#include "ui/review/RenamePhotoView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace kerravine {

namespace {

const QString kDimensions = QStringLiteral("Dimensions");
const QString kSize = QStringLiteral("Size");
const QString kFormat = QStringLiteral("Format");
const QString kDateTaken = QStringLiteral("Date Taken");

// Selectable text that wraps anywhere when a word (a long file or folder name) is longer
// than a line, and is exactly as high as its lines.
class WrappingText : public QTextEdit {
public:
    WrappingText(const QFont& font, bool secondary) {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFont(font);
        document()->setDocumentMargin(0);
        QPalette p = palette();
        p.setColor(QPalette::Base, Qt::transparent);
        p.setColor(QPalette::Text, secondary ? theme::secondaryText(p) : p.color(QPalette::WindowText));
        setPalette(p);
        viewport()->setAutoFillBackground(false);
        fitHeight();
    }
    void setText(const QString& text) {
        if (toPlainText() == text) return;
        setPlainText(text);
        fitHeight();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        fitHeight();
    }
    // It never scrolls itself: the wheel belongs to the panel's scroll area.
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }

private:
    void fitHeight() {
        document()->setTextWidth(viewport()->width());
        setFixedHeight(int(std::ceil(document()->size().height())) + 2 * frameWidth());
    }
};

QLabel* captionLabel(const QString& text) {
    auto* l = new QLabel(text);
    l->setFont(theme::font(theme::TextStyle::caption));
    l->setTextFormat(Qt::PlainText);
    theme::setSecondary(l);
    return l;
}

}  // namespace

PhotoDetailsView::PhotoDetailsView(LibraryModel& model, PhotoDetailsServices services, QWidget* parent)
    : QWidget(parent), model_(&model), services_(services) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    placeholder_ = new QLabel(QStringLiteral("Select a photo"));
    placeholder_->setAlignment(Qt::AlignCenter);
    theme::setSecondary(placeholder_);
    stack_->addWidget(placeholder_);

    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidget(buildInspector());
    stack_->addWidget(scroll_);

    for (auto signal : {&LibraryModel::libraryChanged, &LibraryModel::marksChanged, &LibraryModel::availabilityChanged,
                        &LibraryModel::selectionChanged, &LibraryModel::busyChanged,
                        &LibraryModel::thumbnailRevisionChanged})
        connect(&model, signal, this, &PhotoDetailsView::refresh);
    refresh();
}

QWidget* PhotoDetailsView::buildInspector() {
    auto* inspector = new QWidget;
    inspector->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(inspector);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(20);

    thumbnail_ = new PhotoThumbnail(services_.thumbnails);
    thumbnail_->setFixedHeight(170);
    thumbnail_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(thumbnail_);

    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(4);
    name_ = new WrappingText(theme::font(theme::TextStyle::headline), false);
    rename_ = new QToolButton;
    rename_->setAutoRaise(true);
    rename_->setIcon(symbols::icon(QStringLiteral("pencil"), palette().color(QPalette::ButtonText)));
    rename_->setToolTip(QStringLiteral("Rename"));
    rename_->setAccessibleName(QStringLiteral("Rename"));
    connect(rename_, &QToolButton::clicked, this, &PhotoDetailsView::beginRename);
    nameRow->addWidget(name_, 1, Qt::AlignTop);
    nameRow->addWidget(rename_, 0, Qt::AlignTop);
    column->addLayout(nameRow);

    markRow_ = new QWidget;
    auto* markLayout = new QHBoxLayout(markRow_);
    markLayout->setContentsMargins(0, 0, 0, 0);
    markLayout->setSpacing(5);
    markIcon_ = new QLabel;
    markText_ = new QLabel;
    markText_->setFont(theme::font(theme::TextStyle::caption));
    markLayout->addWidget(markIcon_);
    markLayout->addWidget(markText_);
    markLayout->addStretch(1);
    column->addWidget(markRow_);

    for (const QString& title : {kDimensions, kSize, kFormat, kDateTaken}) {
        auto* row = new QVBoxLayout;
        row->setSpacing(5);
        row->addWidget(captionLabel(title));
        auto* value = new QLabel;
        value->setFont(theme::font(theme::TextStyle::callout));
        value->setTextFormat(Qt::PlainText);
        row->addWidget(value);
        values_.append({title, value});
        column->addLayout(row);
    }

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    column->addWidget(divider);

    auto* location = new QVBoxLayout;
    location->setSpacing(8);
    location->addWidget(captionLabel(QStringLiteral("Location")));
    path_ = new WrappingText(theme::font(theme::TextStyle::caption), true);
    location->addWidget(path_);
    column->addLayout(location);

    reveal_ = new QPushButton(QStringLiteral("Show in File Manager"));
    connect(reveal_, &QPushButton::clicked, this, [this] {
        if (!shown_ || !services_.revealer) return;
        const std::optional<QString> failure = services_.revealer->reveal(shown_->url);
        if (!failure) return;
        if (revealAlert_) revealAlert_->close();
        revealAlert_ = openAlert(this, *failure);
    });
    column->addWidget(reveal_, 0, Qt::AlignLeft);
    column->addStretch(1);
    return inspector;
}

bool PhotoDetailsView::showsPlaceholder() const { return stack_->currentWidget() == placeholder_; }

QString PhotoDetailsView::nameText() const { return name_->toPlainText(); }
QString PhotoDetailsView::pathText() const { return path_->toPlainText(); }

QLabel* PhotoDetailsView::value(const QString& title) const {
    for (const auto& [t, label] : values_)
        if (t == title) return label;
    return nullptr;
}

void PhotoDetailsView::refresh() {
    if (!model_) return;
    const std::optional<Photo> photo = model_->detailPhoto();
    if (!photo) {
        shown_.reset();
        stack_->setCurrentWidget(placeholder_);
        return;
    }
    const bool samePhoto = shown_ && shown_->url == photo->url;
    shown_ = photo;
    stack_->setCurrentWidget(scroll_);
    if (!samePhoto) scroll_->verticalScrollBar()->setValue(0);

    const FileUrl& url = photo->url;
    thumbnail_->setPhoto(url, url.path() + QLatin1Char('-') + QString::number(model_->thumbnailRevision()));
    static_cast<WrappingText*>(name_)->setText(url.fileName());
    rename_->setEnabled(!model_->busy() && model_->isReadable(*photo));

    const std::optional<ReviewDecision> decision = model_->decision(*photo);
    markRow_->setVisible(decision.has_value());
    if (decision) {
        const bool keep = *decision == ReviewDecision::keep;
        const QColor tint = keep ? theme::green() : theme::orange();
        markIcon_->setPixmap(symbols::pixmap(keep ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("flag.fill"), 13,
                                             tint, devicePixelRatioF()));
        markText_->setText(keep ? QStringLiteral("Import") : QStringLiteral("Skip"));
        QPalette p = markText_->palette();
        p.setColor(QPalette::WindowText, tint);
        markText_->setPalette(p);
    }

    value(kDimensions)->setText(format::dimensions(photo->width, photo->height));
    value(kSize)->setText(format::byteCount(photo->bytes));
    value(kFormat)->setText(format::formatName(url.fileName()));
    value(kDateTaken)->setText(format::captureDate(photo->date));
    static_cast<WrappingText*>(path_)->setText(url.path());
}

RenamePhotoView* PhotoDetailsView::renameSheet() const { return sheet_.data(); }

void PhotoDetailsView::beginRename() {
    if (!model_ || !shown_ || !rename_->isEnabled()) return;
    if (sheet_) return sheet_->raise();
    sheet_ = new RenamePhotoView(*model_, *shown_, shown_->url.stem(), this);
    sheet_->setAttribute(Qt::WA_DeleteOnClose);
    sheet_->setWindowModality(Qt::WindowModal);
    sheet_->open();
}

}  // namespace kerravine
