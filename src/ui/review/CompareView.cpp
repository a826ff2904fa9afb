#include "ui/review/CompareView.h"

#include "library/LibraryModel.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/main/WindowServices.h"
#include "ui/review/OriginalPane.h"
#include "ui/review/PhotoDetailsFormat.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace kerravine {

namespace {

constexpr int sheetWidth = 980;
constexpr int paneHeight = 390;
constexpr double paneCornerRadius = 10;
// The continuous zoom 1…8 on an integer slider.
constexpr int sliderSteps = 700;

int sliderValue(double zoom) { return int(std::lround((zoom - 1) / 7 * sliderSteps)); }
double zoomOf(int value) { return 1 + 7.0 * value / sliderSteps; }

QString captionOf(const Photo& p) {
    return format::dimensions(p.width, p.height) + QStringLiteral(" · ") + format::byteCount(p.bytes);
}

// A bordered button tinted with `tint`: tinted text on a faint wash of it.
void tint(QPushButton* button, const QColor& tint) {
    QPalette p = button->palette();
    const QColor base = p.color(QPalette::Button);
    const double a = 0.18;
    p.setColor(QPalette::Button, QColor::fromRgbF(base.redF() * (1 - a) + tint.redF() * a,
                                                  base.greenF() * (1 - a) + tint.greenF() * a,
                                                  base.blueF() * (1 - a) + tint.blueF() * a));
    p.setColor(QPalette::ButtonText, tint.darker(115));
    button->setPalette(p);
}

QPushButton* button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

}  // namespace

SheetFactory compareSheetFactory(LibraryModel& model, CompareOptions options) {
    return [&model, options](QWidget* parent, const PhotoList& photos) -> QDialog* {
        return new CompareView(std::make_unique<ModelCompareLibrary>(model), photos, parent, options);
    };
}

QString markLabel(std::optional<ReviewDecision> decision) {
    if (!decision) return QStringLiteral("Unmarked");
    return *decision == ReviewDecision::keep ? QStringLiteral("Import") : QStringLiteral("Skip");
}

ModelCompareLibrary::ModelCompareLibrary(LibraryModel& model) : model_(model) {
    for (auto signal : {&LibraryModel::marksChanged, &LibraryModel::availabilityChanged, &LibraryModel::statusChanged})
        connect(&model, signal, this, &CompareLibrary::changed);
}

std::optional<ReviewDecision> ModelCompareLibrary::decision(const Photo& photo) const {
    return model_.decision(photo);
}

void ModelCompareLibrary::mark(const PhotoList& photos, std::optional<ReviewDecision> decision) {
    model_.mark(photos, decision);
}

QString ModelCompareLibrary::status() const {
    return model_.status();
}

CompareView::CompareView(std::unique_ptr<CompareLibrary> library, PhotoList photos, QWidget* parent,
                         CompareOptions options)
    : QDialog(parent), library_(std::move(library)), photos_(std::move(photos)), options_(std::move(options)) {
    if (!options_.open) options_.open = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    setWindowTitle(QStringLiteral("Compare Originals"));
    setFixedWidth(sheetWidth);

    auto* sheet = new QVBoxLayout(this);
    sheet->setContentsMargins(24, 24, 24, 24);
    sheet->setSpacing(16);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Compare Originals"), this);
    title->setFont(theme::font(theme::TextStyle::title2, QFont::DemiBold));
    header->addWidget(title);
    header->addStretch(1);
    fit_ = button(QStringLiteral("Fit"), this);
    actual_ = button(QStringLiteral("100%"), this);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, sliderSteps);
    slider_->setFixedWidth(120);
    slider_->setToolTip(QStringLiteral("Linked zoom"));
    done_ = button(QStringLiteral("Done"), this);
    for (QWidget* w : std::initializer_list<QWidget*>{fit_, actual_, slider_, done_}) header->addWidget(w);
    sheet->addLayout(header);
    connect(fit_, &QPushButton::clicked, this, [this] { view_.reset(false); });
    connect(actual_, &QPushButton::clicked, this, [this] { view_.reset(true); });
    connect(slider_, &QSlider::valueChanged, this, [this](int v) { view_.setZoom(zoomOf(v)); });
    connect(done_, &QPushButton::clicked, this, &QDialog::reject);  // Escape rejects too
    connect(&view_, &LinkedView::changed, this, &CompareView::syncSlider);

    auto* row = new QHBoxLayout;
    row->setSpacing(18);
    for (const Photo& photo : photos_) {
        Column c{};
        auto* column = new QVBoxLayout;
        column->setSpacing(10);
        c.pane = new OriginalPane(&view_, this, options_.queue);
        c.pane->setFixedHeight(paneHeight);
        c.pane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        c.pane->setCornerRadius(paneCornerRadius);
        c.pane->setPhoto(photo);
        connect(c.pane, &OriginalPane::clicked, this, [this, photo] { setActive(photo); });
        column->addWidget(c.pane);

        auto* nameRow = new QHBoxLayout;
        c.name = new ElidedLabel(this);
        c.name->setFont(theme::font(theme::TextStyle::headline, QFont::DemiBold));
        c.name->setText(photo.url.fileName());
        c.mark = new QLabel(this);
        c.mark->setFont(theme::font(theme::TextStyle::caption));
        theme::setSecondary(c.mark);
        nameRow->addWidget(c.name, 1);
        nameRow->addWidget(c.mark);
        column->addLayout(nameRow);

        c.caption = new QLabel(captionOf(photo), this);
        c.caption->setFont(theme::font(theme::TextStyle::caption));
        theme::setSecondary(c.caption);
        column->addWidget(c.caption);

        auto* buttons = new QHBoxLayout;
        c.import = button(QStringLiteral("Import"), this);
        tint(c.import, theme::green());
        c.skip = button(QStringLiteral("Skip"), this);
        tint(c.skip, theme::orange());
        c.clear = button(QStringLiteral("Clear"), this);
        c.open = new QToolButton(this);
        c.open->setIcon(symbols::icon(QStringLiteral("arrow.up.right.square"), palette().color(QPalette::ButtonText)));
        c.open->setToolTip(QStringLiteral("Open Original"));
        c.open->setAccessibleName(QStringLiteral("Open Original"));
        c.open->setFocusPolicy(Qt::TabFocus);
        for (QWidget* w : std::initializer_list<QWidget*>{c.import, c.skip, c.clear}) buttons->addWidget(w);
        buttons->addStretch(1);
        buttons->addWidget(c.open);
        column->addLayout(buttons);
        connect(c.import, &QPushButton::clicked, this, [this, photo] { markPhoto(photo, ReviewDecision::keep); });
        connect(c.skip, &QPushButton::clicked, this, [this, photo] { markPhoto(photo, ReviewDecision::cleanup); });
        connect(c.clear, &QPushButton::clicked, this, [this, photo] { markPhoto(photo, std::nullopt); });
        connect(c.open, &QToolButton::clicked, this, [this, photo] { openOriginal(photo); });

        row->addLayout(column, 1);
        columns_.push_back(c);
    }
    sheet->addLayout(row);

    auto* footer = new QHBoxLayout;
    auto* hint = new QLabel(QStringLiteral("Drag to pan both photos · Ctrl+K Import · Ctrl+D Skip · Ctrl+U Clear"), this);
    status_ = new ElidedLabel(this);
    for (QWidget* l : std::initializer_list<QWidget*>{hint, status_}) {
        l->setFont(theme::font(theme::TextStyle::caption));
        theme::setSecondary(l);
    }
    footer->addWidget(hint);
    footer->addStretch(1);
    footer->addWidget(status_);
    sheet->addLayout(footer);

    const std::pair<Qt::Key, std::optional<ReviewDecision>> keys[] = {
        {Qt::Key_K, ReviewDecision::keep}, {Qt::Key_D, ReviewDecision::cleanup}, {Qt::Key_U, std::nullopt}};
    for (const auto& [key, decision] : keys) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, decision = decision] { markActive(decision); });
    }

    connect(library_.get(), &CompareLibrary::changed, this, &CompareView::refresh);
    // The first photo is active from the start.
    if (!photos_.isEmpty()) active_ = photos_.front().url;
    refresh();
    // 980 wide; the height follows the content.
    setFixedHeight(sheet->sizeHint().height());
}

CompareView::~CompareView() = default;

void CompareView::setActive(const Photo& photo) {
    active_ = photo.url;
    refresh();
}

void CompareView::markPhoto(const Photo& photo, std::optional<ReviewDecision> decision) {
    setActive(photo);
    library_->mark({photo}, decision);
}

QString CompareView::openFailureText(const Photo& photo) {
    return QStringLiteral("Could not open ") + photo.url.fileName() + QStringLiteral(": no application answered");
}

void CompareView::openOriginal(const Photo& photo) {
    if (options_.open(QUrl::fromLocalFile(photo.url.path()))) return;
    if (failure_) failure_->close();
    failure_ = openAlert(this, openFailureText(photo));
}

void CompareView::markActive(std::optional<ReviewDecision> decision) {
    for (const Photo& p : photos_)
        if (active_ && p.url == *active_) {
            library_->mark({p}, decision);
            return;
        }
}

void CompareView::refresh() {
    for (size_t i = 0; i < columns_.size(); ++i) {
        const Photo& photo = photos_[qsizetype(i)];
        columns_[i].pane->setOutlined(active_ && *active_ == photo.url);
        columns_[i].mark->setText(markLabel(library_->decision(photo)));
    }
    status_->setText(library_->status());
    status_->updateGeometry();  // its width follows the text until the row is full
}

void CompareView::syncSlider() {
    const QSignalBlocker block(slider_);
    slider_->setValue(sliderValue(view_.zoom()));
}

}  // namespace kerravine
