#include "ui/main/SimilarGroupsPage.h"

#include "library/LibraryModel.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/main/CardGridView.h"
#include "ui/main/PhotoGridModel.h"
#include "ui/main/PhotoGridPage.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kerravine {

SimilarGroupsPage::SimilarGroupsPage(LibraryModel& model, ThumbnailSource* thumbnails, QWidget* parent)
    : QWidget(parent),
      model_(model),
      gridModel_(new PhotoGridModel(model, PhotoGridModel::Shape::groups, PhotoGridModel::Feed::library, this)),
      grid_(new CardGridView(thumbnails, CardGridView::Mode::groups)),
      stack_(new QStackedLayout(this)),
      empty_(new QWidget),
      title_(new QLabel),
      progress_(new QProgressBar),
      findButton_(new QPushButton(QStringLiteral("Find Matches"))),
      refresh_(this, [this] { refresh(); }) {
    auto* column = new QVBoxLayout(empty_);
    column->setSpacing(14);
    column->addStretch();
    auto* icon = new QLabel;
    icon->setPixmap(symbols::pixmap(QStringLiteral("photo.on.rectangle.angled"), 44, theme::accent(), devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    title_->setFont(theme::font(theme::TextStyle::title3));
    title_->setAlignment(Qt::AlignCenter);
    column->addWidget(title_, 0, Qt::AlignHCenter);
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedWidth(220);
    column->addWidget(progress_, 0, Qt::AlignHCenter);
    theme::makeProminent(findButton_);
    column->addWidget(findButton_, 0, Qt::AlignHCenter);
    column->addStretch();
    connect(findButton_, &QPushButton::clicked, this, [this] { model_.findSimilar(); });

    stack_->addWidget(empty_);
    stack_->addWidget(grid_);
    grid_->setModel(gridModel_);
    connectCardRequests(grid_, model_);

    auto request = [this] { refresh_.request(); };
    connect(&model_, &LibraryModel::similarityChanged, this, request);
    connect(&model_, &LibraryModel::busyChanged, this, request);
    connect(&model_, &LibraryModel::derivedChanged, this, request);
    connect(&model_, &LibraryModel::sectionChanged, this, request);
    connect(gridModel_, &QAbstractItemModel::modelReset, this, request);
    connect(gridModel_, &QAbstractItemModel::rowsInserted, this, request);
    connect(gridModel_, &QAbstractItemModel::rowsRemoved, this, request);
    refresh_.request();
}

void SimilarGroupsPage::setTileSize(double tileSize) { grid_->setTileSize(tileSize); }

void SimilarGroupsPage::refreshNow() {
    gridModel_->refreshNow();
    refresh_.request();
    refresh_.flush();
}

int SimilarGroupsPage::groupRebuilds() const { return gridModel_->listUpdates(); }

bool SimilarGroupsPage::showsEmptyState() const { return stack_->currentWidget() == empty_; }
QString SimilarGroupsPage::emptyTitle() const { return title_->text(); }
bool SimilarGroupsPage::progressShown() const { return !progress_->isHidden(); }

void SimilarGroupsPage::refresh() {
    const auto& groups = model_.similarGroups();
    if (groups.isEmpty()) {
        stack_->setCurrentWidget(empty_);
        const bool running = model_.similarityRunning();
        const bool complete = model_.similarityComplete();
        title_->setText(running ? QStringLiteral("Analyzing photos…")
                                : complete ? QStringLiteral("No matches") : QStringLiteral("Find matching photos"));
        progress_->setVisible(running);
        progress_->setValue(int(std::lround(std::clamp(model_.similarityProgress(), 0.0, 1.0) * 1000)));
        findButton_->setVisible(!running && !complete);
        findButton_->setEnabled(!model_.busy() && !model_.availablePhotos().isEmpty());
        return;
    }
    stack_->setCurrentWidget(grid_);
    grid_->setTopText(gridModel_->rowCount() == 0 ? QStringLiteral("No matching photos") : QString());
}

}  // namespace kerravine
