/*
 * Builds the editor's widgets once, in the constructor, then keeps them in step with the model:
 * changed runs sync(), which reads the model and sets picture, bar, controls and alert. User
 * actions go the other way, as calls on the model such as reload() or setShowsOriginal(), and come
 * back through changed. The stacked pages and the dimming overlay share one area, so an event
 * filter sizes them instead of a layout. Because sync() may run at any time after construction,
 * each widget it touches has to exist before the first call.
 */
#include "ui/film/FilmEditorView.h"

#include "film/editor/FilmEditorModel.h"
#include "ui/film/FilmCanvas.h"
#include "ui/film/FilmControls.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kerravine {

namespace {

// darker(115) divides the colour's HSV value by 1.15, so a window grey of 230 becomes 200.
QColor underPage(const QPalette& p) { return p.color(QPalette::Window).darker(115); }

// The dimming layer over a preview whose file changed on disk.
class DimOverlay : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The colour is worked out on each paint, so it follows palette changes. At alpha 0.8 one
    // fifth of the preview still shows through.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor c = underPage(palette());
        c.setAlphaF(0.8);
        p.fillRect(rect(), c);
    }
};

// The range 0 to 0 puts QProgressBar in its busy mode, with no percentage. The bar is returned
// without a parent; the layout it is added to gives it one.
QProgressBar* spinner(int width, int height) {
    auto* bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(width, height);
    return bar;
}

}  // namespace

FilmEditorView::FilmEditorView(FilmEditorModel& model, FileRevealer* revealer, QWidget* parent)
    : QWidget(parent), model_(model) {
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* canvasColumn = new QVBoxLayout;
    canvasColumn->setSpacing(0);
    canvasColumn->addWidget(buildPicture(), 1);
    canvasColumn->addWidget(buildBar());
    row->addLayout(canvasColumn, 1);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    row->addWidget(line);
    controls_ = new FilmControls(model, revealer);
    row->addWidget(controls_);

    // One message box serves for every error and is reused. Escape counts as OK, so dismissing it
    // that way never reloads the photo.
    alert_ = new QMessageBox(this);
    alert_->setWindowTitle(QStringLiteral("Film"));
    alert_->setWindowModality(Qt::WindowModal);
    alertReload_ = alert_->addButton(QStringLiteral("Reload Photo"), QMessageBox::ActionRole);
    alertOk_ = alert_->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    alert_->setDefaultButton(alertOk_);
    alert_->setEscapeButton(alertOk_);
    connect(alert_, &QMessageBox::finished, this, &FilmEditorView::alertFinished);

    connect(&model_, &FilmEditorModel::changed, this, &FilmEditorView::sync);
    // Has to come last: sync() dereferences the picture, bar, controls and alert widgets built
    // above.
    sync();
}

// The pages are added in the order of the Content enum (image 0, rendering 1, failed 2), because
// sync() uses the enum value as the page index. Adding or moving a page means changing both.
QWidget* FilmEditorView::buildPicture() {
    picture_ = new QWidget;
    picture_->setAutoFillBackground(true);
    QPalette p = picture_->palette();
    p.setColor(QPalette::Window, underPage(palette()));
    picture_->setPalette(p);
    // The filter uses content_ and overlay_, which are created further down, so nothing may send
    // picture_ a resize event before both exist.
    picture_->installEventFilter(this);

    content_ = new QStackedWidget(picture_);
    canvas_ = new FilmCanvas;
    content_->addWidget(canvas_);

    auto* rendering = new QWidget;
    auto* rv = new QVBoxLayout(rendering);
    rv->addStretch(1);
    auto* busy = spinner(120, 10);
    busy->setAccessibleName(QStringLiteral("Rendering preview"));
    auto* busyText = new QLabel(QStringLiteral("Rendering preview"));
    busyText->setFont(theme::font(theme::TextStyle::caption));
    theme::setSecondary(busyText);
    rv->addWidget(busy, 0, Qt::AlignHCenter);
    rv->addWidget(busyText, 0, Qt::AlignHCenter);
    rv->addStretch(1);
    content_->addWidget(rendering);

    auto* failed = new QWidget;
    auto* fv = new QVBoxLayout(failed);
    fv->setSpacing(16);
    fv->addStretch(1);
    auto* symbol = new QLabel;
    symbol->setPixmap(symbols::pixmap(QStringLiteral("photo"), 36, theme::tertiaryText(palette()), devicePixelRatioF()));
    retry_ = new QPushButton(QStringLiteral("Retry"));
    connect(retry_, &QPushButton::clicked, this, [this] { model_.reload(); });
    fv->addWidget(symbol, 0, Qt::AlignHCenter);
    fv->addWidget(retry_, 0, Qt::AlignHCenter);
    fv->addStretch(1);
    content_->addWidget(failed);

    // Created after content_ and with the same parent, so it is stacked above the pages.
    overlay_ = new DimOverlay(picture_);
    auto* ov = new QVBoxLayout(overlay_);
    overlayReload_ = new QPushButton(QStringLiteral("Reload Photo"));
    theme::makeProminent(overlayReload_);
    connect(overlayReload_, &QPushButton::clicked, this, [this] { model_.reload(); });
    ov->addStretch(1);
    ov->addWidget(overlayReload_, 0, Qt::AlignHCenter);
    ov->addStretch(1);
    overlay_->hide();
    return picture_;
}

QWidget* FilmEditorView::buildBar() {
    auto* bar = new QWidget;
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(20, 13, 20, 13);
    h->setSpacing(12);
    original_ = new QToolButton;
    original_->setCheckable(true);
    original_->setText(QStringLiteral("Original"));
    original_->setIcon(symbols::icon(QStringLiteral("square.on.square"), palette().color(QPalette::ButtonText)));
    original_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    original_->setToolTip(QStringLiteral("Compare with the original photo"));
    // toggled also fires when code calls setChecked(), which is why sync() blocks this button's
    // signals.
    connect(original_, &QToolButton::toggled, this, [this](bool on) { model_.setShowsOriginal(on); });
    fileName_ = new QLabel;
    fileName_->setFont(theme::font(theme::TextStyle::caption));
    theme::setSecondary(fileName_);
    // With an ignored width hint, a long file name cannot widen the window; the label takes the
    // space left over and elideFileName() fits the text to it.
    fileName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fileName_->installEventFilter(this);
    barSpinner_ = spinner(48, 6);
    barSpinner_->setToolTip(QStringLiteral("Updating preview"));
    badge_ = new QLabel(QStringLiteral("RAW"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(theme::font(theme::TextStyle::caption2).pixelSize());
    badge_->setFont(mono);
    QPalette tertiary = badge_->palette();
    tertiary.setColor(QPalette::WindowText, theme::tertiaryText(tertiary));
    badge_->setPalette(tertiary);
    badge_->setToolTip(QStringLiteral("Developed from RAW sensor data"));
    h->addWidget(original_);
    h->addWidget(fileName_, 1);
    h->addWidget(barSpinner_);
    h->addWidget(badge_);
    return bar;
}

// Only reacts to resizes and consumes nothing: the base class result lets the event go on to the
// watched widget.
bool FilmEditorView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == picture_) {
            content_->setGeometry(picture_->rect());
            overlay_->setGeometry(picture_->rect());
        } else if (watched == fileName_) {
            elideFileName();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Starts from the model's full name, not the label's text, which may already be shortened and
// could not grow back when the window widens. Cutting in the middle keeps the start of the name
// and its extension.
void FilmEditorView::elideFileName() {
    const QString name = model_.photo().url.fileName();
    fileName_->setText(fileName_->fontMetrics().elidedText(name, Qt::ElideMiddle, std::max(0, fileName_->width())));
    fileName_->setToolTip(name);
}

// An existing preview wins over a running render, so the old picture stays up while a new one is
// made. With neither, the failed page and its Retry button show.
FilmEditorView::Content FilmEditorView::content() const {
    if (model_.preview()) return Content::image;
    return model_.isRendering() ? Content::rendering : Content::failed;
}

void FilmEditorView::sync() {
    const auto& preview = model_.preview();
    const Content c = content();
    content_->setCurrentIndex(static_cast<int>(c));
    if (preview) {
        const bool original = model_.showsOriginal();
        canvas_->setImage(original ? preview->original : preview->image);
        canvas_->setAccessibleName(original ? QStringLiteral("Original photo") : QStringLiteral("Film preview"));
    } else {
        canvas_->setImage(QImage());
    }
    // Without a preview there is nothing to dim, and the failed page has its own reload button.
    overlay_->setVisible(model_.sourceChanged() && preview);
    if (overlay_->isVisible()) overlay_->raise();
    {
        // Otherwise setChecked() would emit toggled and write the value back into the model in the
        // middle of its own change notice.
        QSignalBlocker block(original_);
        original_->setChecked(model_.showsOriginal());
    }
    original_->setEnabled(preview.has_value());
    // For renders that replace a picture already on show; the first render has the large spinner
    // in the picture area.
    barSpinner_->setVisible(model_.isRendering() && preview);
    badge_->setVisible(preview.has_value());
    elideFileName();
    controls_->sync();
    syncAlert();
}

// Opens, updates or closes the alert to match the model's message. If a second error arrives while
// the alert is up, its text is replaced in place.
void FilmEditorView::syncAlert() {
    const auto& message = model_.errorMessage();
    if (!message) {
        if (alert_->isVisible()) {
            // done() emits finished before it returns, so the flag tells alertFinished() that this
            // close is not the user's answer.
            closingAlert_ = true;
            alert_->done(0);
            closingAlert_ = false;
        }
        return;
    }
    alert_->setText(*message);
    alertReload_->setVisible(model_.sourceChanged());
    // open() returns at once, unlike exec(), so model changes keep reaching sync() while the alert
    // is up.
    if (!alert_->isVisible()) alert_->open();
}

void FilmEditorView::alertFinished() {
    if (closingAlert_) return;
    // The choice is read before the model is touched. The message is then cleared before reload(),
    // so that an error set by the reload is not wiped.
    const bool reload = alert_->clickedButton() == alertReload_;
    model_.setErrorMessage(std::nullopt);
    if (reload) model_.reload();
}

}  // namespace kerravine
