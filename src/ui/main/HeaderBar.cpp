#include "ui/main/HeaderBar.h"

#include "archive/ImportSelection.h"
#include "film/editor/FilmEditorModel.h"
#include "library/LibraryModel.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/main/SimilarityControls.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace kerravine {

HeaderState HeaderState::of(const LibraryModel& model, const HeaderFeatures& features) {
    HeaderState s;
    // Before the first availability pass every photo counts as unavailable: no warning yet.
    s.warningShown = model.availabilityChecked() && !model.unavailablePhotos().isEmpty();
    s.selectionEnabled = !model.selected().isEmpty();
    s.detailsEnabled = model.detailPhoto().has_value();
    s.compareEnabled = features.compareSheet && model.selected().size() == 2;
    if (features.archiveSheet && !model.busy())
        s.importEnabled = !ImportSelection::eligible(model.availablePhotos(), model.reviewMarks(), model.availability().stamps)
                               .isEmpty();
    if (features.film && model.selected().size() == 1) {
        for (const Photo& p : model.picked())
            if (FilmEditorModel::mayOpen(p, model.isReadable(p), model.busy())) s.filmEnabled = true;
    }
    return s;
}

SearchField::SearchField(QWidget* parent) : QLineEdit(parent) {}

bool SearchField::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence pressed(key->keyCombination());
        for (QAction* a : shortcuts_) {
            if (a->isEnabled() && a->shortcut().matches(pressed) == QKeySequence::ExactMatch) {
                // Leave the key to the window's shortcut.
                key->ignore();
                return true;
            }
        }
    }
    return QLineEdit::event(event);
}

namespace {

QToolButton* actionButton(QAction* action) {
    auto* b = new QToolButton;
    b->setDefaultAction(action);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return b;
}

QString withShortcut(const QString& text, const QKeySequence& key) {
    return text + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) + QLatin1Char(')');
}

}  // namespace

HeaderBar::HeaderBar(LibraryModel& model, HeaderActions actions, HeaderFeatures features, QWidget* parent)
    : QWidget(parent), model_(model), actions_(actions), features_(std::move(features)), refresh_(this, [this] { refresh(); }) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(18);

    // Unavailable warning.
    warningRow_ = new QWidget;
    auto* warning = new QHBoxLayout(warningRow_);
    warning->setContentsMargins(0, 0, 0, 0);
    auto* warningIcon = new QLabel;
    warningIcon->setPixmap(symbols::pixmap(QStringLiteral("externaldrive.badge.exclamationmark"), 14,
                                           theme::secondaryText(palette()), devicePixelRatioF()));
    warningText_ = new QLabel;
    warningText_->setFont(theme::font(theme::TextStyle::caption));
    theme::setSecondary(warningText_);
    warning->addWidget(warningIcon);
    warning->addWidget(warningText_, 1);
    column->addWidget(warningRow_);

    // Command row.
    auto* command = new QHBoxLayout;
    auto* selectionFrame = new QScrollArea;
    selectionFrame->setFixedHeight(32);
    selectionFrame->setFrameShape(QFrame::NoFrame);
    selectionFrame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    selectionFrame->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    selectionFrame->setWidgetResizable(true);
    selectionFrame->viewport()->setAutoFillBackground(false);
    selectionFrame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* holder = new QWidget;
    holder->setAutoFillBackground(false);
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    selectionContent_ = new QWidget;
    auto* bar = new QHBoxLayout(selectionContent_);
    bar->setContentsMargins(0, 0, 0, 0);
    selectionLabel_ = new QLabel;
    selectionLabel_->setFont(theme::font(theme::TextStyle::caption));
    theme::setSecondary(selectionLabel_);
    bar->addWidget(selectionLabel_);
    for (QAction* a : {actions_.markImport, actions_.markSkip, actions_.clearMark, actions_.clearChoice}) {
        QToolButton* b = actionButton(a);
        if (a == actions_.markImport) b->setAccessibleName(QStringLiteral("Mark Import"));
        bar->addWidget(b);
    }
    QSizePolicy keep = selectionContent_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    selectionContent_->setSizePolicy(keep);
    holderLayout->addWidget(selectionContent_);
    holderLayout->addStretch();
    selectionFrame->setWidget(holder);
    selectionFrame->setMinimumWidth(selectionContent_->sizeHint().width() + 4);
    command->addWidget(selectionFrame, 1);
    command->addSpacing(8);
    import_ = new QPushButton(symbols::icon(QStringLiteral("square.and.arrow.down"), palette().color(QPalette::ButtonText)),
                              QStringLiteral("Import"));
    import_->setAccessibleName(QStringLiteral("Import Photos"));
    theme::makeLarge(import_);
    command->addWidget(import_);
    connect(import_, &QPushButton::clicked, this, [this] { model_.beginOrganize(); });
    similarity_ = new SimilarityControls(model_);
    command->addWidget(similarity_->findButton());
    column->addLayout(command);

    column->addWidget(similarity_);

    // Search row.
    auto* searchRow = new QHBoxLayout;
    search_ = new SearchField;
    search_->setPlaceholderText(QStringLiteral("Search filenames"));
    search_->setFrame(false);
    search_->addAction(symbols::icon(QStringLiteral("magnifyingglass"), theme::secondaryText(palette())),
                       QLineEdit::LeadingPosition);
    search_->setMaximumWidth(260);
    search_->setMinimumWidth(180);
    search_->setMinimumHeight(30);
    search_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border-radius: 8px; padding: 0 6px; }")
                               .arg(theme::primary(palette(), 0.06).name(QColor::HexArgb)));
    search_->setWindowShortcuts({actions_.markImport, actions_.markSkip, actions_.clearMark, actions_.showDetails});
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setQuery(text); });
    searchRow->addWidget(search_, 1);
    searchRow->addStretch();
    details_ = new QToolButton;
    details_->setDefaultAction(actions_.showDetails);
    details_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    details_->setAccessibleName(QStringLiteral("Show Details"));
    actions_.showDetails->setIcon(symbols::icon(QStringLiteral("info.circle"), palette().color(QPalette::ButtonText)));
    actions_.showDetails->setToolTip(withShortcut(QStringLiteral("Show Details"), actions_.showDetails->shortcut()));
    details_->setMinimumSize(32, 32);
    searchRow->addWidget(details_);
    compare_ = new QPushButton(symbols::icon(QStringLiteral("rectangle.split.2x1"), palette().color(QPalette::ButtonText)),
                               QStringLiteral("Compare"));
    connect(compare_, &QPushButton::clicked, this, [this] { model_.setCompare(true); });
    searchRow->addWidget(compare_);
    film_ = new QPushButton(symbols::icon(QStringLiteral("camera.filters"), palette().color(QPalette::ButtonText)),
                            QStringLiteral("Film"));
    film_->setToolTip(QStringLiteral("Select a RAW photo for Film"));
    connect(film_, &QPushButton::clicked, this, [this] {
        const PhotoList picked = model_.picked();
        if (!picked.isEmpty() && features_.film) features_.film(picked.front());
    });
    searchRow->addWidget(film_);
    auto* gridIcon = new QLabel;
    gridIcon->setPixmap(symbols::pixmap(QStringLiteral("square.grid.2x2"), 14, theme::secondaryText(palette()), devicePixelRatioF()));
    searchRow->addWidget(gridIcon);
    slider_ = new QSlider(Qt::Horizontal);
    slider_->setRange(1500, 2900);
    slider_->setSingleStep(10);
    slider_->setPageStep(100);
    slider_->setValue(2100);
    slider_->setFixedWidth(85);
    slider_->setToolTip(QStringLiteral("Thumbnail size"));
    connect(slider_, &QSlider::valueChanged, this, [this](int v) { Q_EMIT tileSizeChanged(v / 10.0); });
    searchRow->addWidget(slider_);
    column->addLayout(searchRow);

    auto request = [this] { refresh_.request(); };
    for (auto signal : {&LibraryModel::derivedChanged, &LibraryModel::marksChanged, &LibraryModel::availabilityChanged,
                        &LibraryModel::selectionChanged, &LibraryModel::busyChanged, &LibraryModel::sectionChanged,
                        &LibraryModel::libraryChanged})
        connect(&model_, signal, this, request);
    refresh_.request();
}

double HeaderBar::tileSize() const { return slider_->value() / 10.0; }

void HeaderBar::refreshNow() {
    refresh_.request();
    refresh_.flush();
    similarity_->refreshNow();
}

void HeaderBar::refresh() {
    const HeaderState s = HeaderState::of(model_, features_);
    warningRow_->setVisible(s.warningShown);
    warningText_->setText(QString::number(model_.unavailablePhotos().size()) +
                          QStringLiteral(" saved records unavailable. Reconnect the drive or check the source folder."));
    selectionLabel_->setText(QString::number(model_.selected().size()) + QStringLiteral(" selected"));
    for (QAction* a : {actions_.markImport, actions_.markSkip, actions_.clearMark, actions_.clearChoice})
        a->setEnabled(s.selectionEnabled);
    selectionContent_->setVisible(s.selectionEnabled);
    import_->setEnabled(s.importEnabled);
    actions_.showDetails->setEnabled(s.detailsEnabled);
    compare_->setEnabled(s.compareEnabled);
    film_->setEnabled(s.filmEnabled);
    if (search_->text() != model_.query()) search_->setText(model_.query());
}

}  // namespace kerravine
