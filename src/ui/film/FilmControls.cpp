#include "ui/film/FilmControls.h"

#include "film/editor/FilmEditSettings.h"
#include "film/editor/FilmEditorModel.h"
#include "ui/kit/FileRevealer.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

#include <QAction>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace kerravine {

namespace {

struct Adjustment {
    const char* title;
    double FilmSettings::*field;
    int steps;  // slider positions per unit: 20 (0.05) or 100 (0.01)
    double lo;
    double hi;
    bool ev;
};

// Ranges equal the editor's clamp, so a loaded value always lies on its slider.
constexpr Adjustment kAdjustments[] = {
    {"Exposure", &FilmSettings::exposure, 20, -3, 3, true},
    {"Print Exposure", &FilmSettings::printExposure, 20, -2, 2, true},
    {"Color Separation", &FilmSettings::colorSeparation, 100, 0, 1, false},
    {"Grain", &FilmSettings::grain, 100, 0, 1, false},
    {"Halation", &FilmSettings::halation, 100, 0, 1, false},
};

const Adjustment& adjustment(FilmAdjustment a) { return kAdjustments[static_cast<size_t>(a)]; }

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QFont monospacedDigits(QFont base) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (base.pixelSize() > 0) f.setPixelSize(base.pixelSize());
    else f.setPointSizeF(base.pointSizeF());
    return f;
}

void makeLink(QPushButton* b) {
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    QPalette p = b->palette();
    // Disabled keeps the palette's grey.
    for (auto group : {QPalette::Active, QPalette::Inactive}) p.setColor(group, QPalette::ButtonText, p.color(QPalette::Link));
    b->setPalette(p);
    b->setFont(theme::font(theme::TextStyle::caption));
}

}  // namespace

QString filmValueText(double value, bool ev) {
    char buf[32];
    if (ev) {
        std::snprintf(buf, sizeof buf, "%+.2f EV", value);
    } else {
        std::snprintf(buf, sizeof buf, "%lld%%", static_cast<long long>(std::round(value * 100)));
    }
    return QString::fromLatin1(buf);
}

QString displayName(FilmStock stock) {
    switch (stock) {
    case FilmStock::portra400: return QStringLiteral("Portrait 400 Study");
    case FilmStock::color100: return QStringLiteral("Color 100");
    case FilmStock::color400: return QStringLiteral("Color 400");
    case FilmStock::mono400: return QStringLiteral("Mono 400");
    }
    return {};
}

QString displayName(FilmPaper paper) {
    switch (paper) {
    case FilmPaper::glossy: return QStringLiteral("Standard");
    case FilmPaper::soft: return QStringLiteral("Soft");
    }
    return {};
}

QString displayName(FilmFormat format) {
    switch (format) {
    case FilmFormat::mm35: return QStringLiteral("35 mm");
    case FilmFormat::mediumFormat: return QStringLiteral("Medium Format");
    }
    return {};
}

FilmControls::FilmControls(FilmEditorModel& model, FileRevealer* revealer, QWidget* parent)
    : QWidget(parent), model_(model), revealer_(revealer) {
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(24);
    stack->addWidget(buildPickers());
    stack->addWidget(divider());
    stack->addWidget(buildRow(FilmAdjustment::exposure));
    stack->addWidget(buildRow(FilmAdjustment::printExposure));
    stack->addWidget(buildRow(FilmAdjustment::colorSeparation));
    row(FilmAdjustment::colorSeparation)
        ->setToolTip(QStringLiteral("Modelled interaction between film layers. Chemistry parameters are approximate."));
    stack->addWidget(divider());
    stack->addWidget(buildRow(FilmAdjustment::grain));
    stack->addWidget(buildRow(FilmAdjustment::halation));

    auto* line = new QHBoxLayout;
    provenance_ = new QLabel;
    provenance_->setFont(theme::font(theme::TextStyle::caption2));
    QPalette tertiary = provenance_->palette();
    tertiary.setColor(QPalette::WindowText, theme::tertiaryText(tertiary));
    provenance_->setPalette(tertiary);
    reset_ = new QPushButton(QStringLiteral("Reset"));
    makeLink(reset_);
    connect(reset_, &QPushButton::clicked, this, [this] { model_.reset(); });
    line->addWidget(provenance_);
    line->addStretch(1);
    line->addWidget(reset_);
    stack->addLayout(line);
    stack->addStretch(1);

    scroll_ = new QScrollArea;
    scroll_->setWidget(content);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    column->addWidget(scroll_, 1);
    column->addWidget(divider());
    column->addWidget(buildFooter());

    exportAction_ = new QAction(QStringLiteral("Export"), this);
    exportAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    exportAction_->setShortcutContext(Qt::WindowShortcut);
    connect(exportAction_, &QAction::triggered, this, [this] { model_.exportPhoto(); });
    addAction(exportAction_);
    sync();
}

QWidget* FilmControls::buildPickers() {
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(15);
    auto choice = [v](const QString& title, QComboBox*& combo) {
        auto* cell = new QVBoxLayout;
        cell->setSpacing(7);
        auto* label = new QLabel(title);
        label->setFont(theme::font(theme::TextStyle::caption));
        theme::setSecondary(label);
        combo = new QComboBox;
        combo->setAccessibleName(title);
        combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        cell->addWidget(label);
        cell->addWidget(combo);
        v->addLayout(cell);
    };
    choice(QStringLiteral("Film"), stock_);
    choice(QStringLiteral("Paper"), paper_);
    choice(QStringLiteral("Format"), format_);
    for (const auto& [value, raw] : kFilmStocks) stock_->addItem(displayName(value), static_cast<int>(value));
    for (const auto& [value, raw] : kFilmPapers) paper_->addItem(displayName(value), static_cast<int>(value));
    for (const auto& [value, raw] : kFilmFormats) format_->addItem(displayName(value), static_cast<int>(value));
    connect(stock_, &QComboBox::activated, this, [this](int i) {
        FilmSettings s = model_.settings();
        s.stock = static_cast<FilmStock>(stock_->itemData(i).toInt());
        write(s);
    });
    connect(paper_, &QComboBox::activated, this, [this](int i) {
        FilmSettings s = model_.settings();
        s.paper = static_cast<FilmPaper>(paper_->itemData(i).toInt());
        write(s);
    });
    connect(format_, &QComboBox::activated, this, [this](int i) {
        FilmSettings s = model_.settings();
        s.format = static_cast<FilmFormat>(format_->itemData(i).toInt());
        write(s);
    });
    return box;
}

QWidget* FilmControls::buildRow(FilmAdjustment a) {
    const Adjustment& adj = adjustment(a);
    Row& r = rows_[static_cast<size_t>(a)];
    r.row = new QWidget;
    auto* v = new QVBoxLayout(r.row);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(9);
    auto* head = new QHBoxLayout;
    auto* title = new QLabel(QString::fromLatin1(adj.title));
    title->setFont(theme::font(theme::TextStyle::callout));
    r.value = new QLabel;
    r.value->setFont(monospacedDigits(theme::font(theme::TextStyle::caption)));
    theme::setSecondary(r.value);
    head->addWidget(title);
    head->addStretch(1);
    head->addWidget(r.value);
    v->addLayout(head);
    r.slider = new QSlider(Qt::Horizontal);
    r.slider->setAccessibleName(QString::fromLatin1(adj.title));
    r.slider->setRange(static_cast<int>(std::lround(adj.lo * adj.steps)), static_cast<int>(std::lround(adj.hi * adj.steps)));
    r.slider->setSingleStep(1);
    r.slider->setPageStep(adj.steps / 4);
    v->addWidget(r.slider);
    connect(r.slider, &QSlider::valueChanged, this, [this, a](int position) {
        const Adjustment& adj = adjustment(a);
        FilmSettings s = model_.settings();
        // Dividing the integer position gives the correctly rounded step value (0.35, not
        // 0.35000000000000003), so a drag back to the default equals the default.
        s.*adj.field = position / static_cast<double>(adj.steps);
        write(s);
    });
    return r.row;
}

QWidget* FilmControls::buildFooter() {
    auto* footer = new QWidget;
    auto* v = new QVBoxLayout(footer);
    v->setContentsMargins(20, 20, 20, 20);
    v->setSpacing(10);

    exportedRow_ = new QWidget;
    auto* row = new QHBoxLayout(exportedRow_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* mark = new QLabel;
    mark->setPixmap(symbols::pixmap(QStringLiteral("checkmark"), 12, theme::secondaryText(palette()), devicePixelRatioF()));
    auto* exported = new QLabel(QStringLiteral("Exported"));
    exported->setFont(theme::font(theme::TextStyle::caption));
    theme::setSecondary(exported);
    show_ = new QPushButton(QStringLiteral("Show"));
    makeLink(show_);
    connect(show_, &QPushButton::clicked, this, [this] {
        if (!revealer_ || !model_.exportedURL()) return;
        const std::optional<FileUrl> url = FileUrl::fromFsPath(*model_.exportedURL());
        if (!url) return;
        // The editor's one alert tells it, over this window.
        if (std::optional<QString> failure = revealer_->reveal(*url)) model_.setErrorMessage(std::move(failure));
    });
    row->addWidget(mark);
    row->addWidget(exported);
    row->addStretch(1);
    row->addWidget(show_);
    v->addWidget(exportedRow_);

    export_ = new QPushButton;
    export_->setToolTip(QStringLiteral("Save a full-resolution 16-bit TIFF copy"));
    theme::makeProminent(export_);
    export_->setMinimumHeight(export_->fontMetrics().height() + 16);
    auto* label = new QHBoxLayout(export_);
    label->setContentsMargins(8, 5, 8, 5);
    label->setSpacing(8);
    exportSpinner_ = new QProgressBar;
    exportSpinner_->setRange(0, 0);
    exportSpinner_->setTextVisible(false);
    exportSpinner_->setFixedSize(40, 8);
    exportText_ = new QLabel;
    exportText_->setAttribute(Qt::WA_TransparentForMouseEvents);
    exportSpinner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    exportText_->setStyleSheet(QStringLiteral("QLabel { color: white; } QLabel:disabled { color: rgba(255,255,255,170); }"));
    label->addStretch(1);
    label->addWidget(exportSpinner_);
    label->addWidget(exportText_);
    label->addStretch(1);
    connect(export_, &QPushButton::clicked, this, [this] { model_.exportPhoto(); });
    v->addWidget(export_);
    return footer;
}

QString FilmControls::exportText() const { return exportText_->text(); }

void FilmControls::write(const FilmSettings& s) { model_.setSettings(s); }

void FilmControls::sync() {
    const FilmSettings& s = model_.settings();
    const bool editable = model_.loaded() && !model_.sourceChanged() && !model_.isExporting();
    scroll_->setEnabled(editable);
    {
        QSignalBlocker b1(stock_), b2(paper_), b3(format_);
        stock_->setCurrentIndex(stock_->findData(static_cast<int>(s.stock)));
        paper_->setCurrentIndex(paper_->findData(static_cast<int>(s.paper)));
        format_->setCurrentIndex(format_->findData(static_cast<int>(s.format)));
    }
    for (size_t i = 0; i < rows_.size(); ++i) {
        const Adjustment& adj = kAdjustments[i];
        const double v = s.*adj.field;
        QSignalBlocker block(rows_[i].slider);
        // The nearest step is shown; it is never written back.
        if (std::isfinite(v)) rows_[i].slider->setValue(static_cast<int>(std::lround(v * adj.steps)));
        rows_[i].value->setText(filmValueText(v, adj.ev));
    }
    row(FilmAdjustment::colorSeparation)->setEnabled(s.stock != FilmStock::mono400);
    const bool research = s.stock == FilmStock::portra400;
    provenance_->setText(research ? QStringLiteral("Research profile") : QStringLiteral("Simulated materials"));
    provenance_->setToolTip(research ? QStringLiteral("Portra 400 response and sensitivity estimated from Kodak E-4050. "
                                                      "Dyes, paper and chemistry remain model assumptions; not a "
                                                      "measured replica.")
                                     : QStringLiteral("Independent physical simulation using generic film and paper "
                                                      "materials"));
    reset_->setEnabled(!(s == defaultEditorSettings()));

    exportedRow_->setVisible(model_.exportedURL().has_value());
    const bool exporting = model_.isExporting();
    exportText_->setText(exporting ? QStringLiteral("Exporting…") : QStringLiteral("Export"));
    export_->setAccessibleName(exportText_->text());
    exportSpinner_->setVisible(exporting);
    const bool canExport = model_.preview() && model_.loaded() && !model_.sourceChanged() && !exporting;
    export_->setEnabled(canExport);
    exportAction_->setEnabled(canExport);
}

}  // namespace kerravine
