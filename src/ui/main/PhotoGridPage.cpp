#include "ui/main/PhotoGridPage.h"

#include "library/LibraryModel.h"
#include "ui/kit/FileRevealer.h"
#include "ui/main/CardGridView.h"
#include "ui/main/PhotoGridModel.h"

#include <QVBoxLayout>

namespace kerravine {

void connectCardRequests(CardGridView* grid, LibraryModel& model) {
    QObject::connect(grid, &CardGridView::selectRequested, &model, &LibraryModel::select);
    QObject::connect(grid, &CardGridView::openRequested, &model, &LibraryModel::openFullscreen);
    QObject::connect(grid, &CardGridView::detailsRequested, &model,
                     [&model](const Photo& photo) { model.showDetails(photo); });
    QObject::connect(grid, &CardGridView::markRequested, &model,
                     [&model](const Photo& photo, std::optional<ReviewDecision> d) { model.mark(PhotoList{photo}, d); });
}

void connectCardServices(CardGridView* grid, std::function<void(const Photo&)> film, FileRevealer* revealer,
                         std::function<void(const QString&)> revealFailed) {
    if (film) QObject::connect(grid, &CardGridView::filmRequested, grid, std::move(film));
    if (!revealer) return;
    QObject::connect(grid, &CardGridView::revealRequested, grid,
                     [revealer, revealFailed = std::move(revealFailed)](const Photo& photo) {
                         const std::optional<QString> failure = revealer->reveal(photo.url);
                         if (failure && revealFailed) revealFailed(*failure);
                     });
}

PhotoGridPage::PhotoGridPage(LibraryModel& model, ThumbnailSource* thumbnails, QWidget* parent)
    : QWidget(parent),
      model_(model),
      gridModel_(new PhotoGridModel(model, PhotoGridModel::Shape::photos, PhotoGridModel::Feed::library, this)),
      grid_(new CardGridView(thumbnails, CardGridView::Mode::photoGrid, this)),
      refresh_(this, [this] { refresh(); }) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(grid_);
    grid_->setModel(gridModel_);
    connectCardRequests(grid_, model_);
    auto request = [this] { refresh_.request(); };
    connect(&model_, &LibraryModel::derivedChanged, this, request);
    connect(&model_, &LibraryModel::availabilityChanged, this, request);
    connect(gridModel_, &QAbstractItemModel::modelReset, this, request);
    connect(gridModel_, &QAbstractItemModel::rowsInserted, this, request);
    connect(gridModel_, &QAbstractItemModel::rowsRemoved, this, request);
    refresh_.request();
}

void PhotoGridPage::setTileSize(double tileSize) { grid_->setTileSize(tileSize); }

void PhotoGridPage::refreshNow() {
    gridModel_->refreshNow();
    refresh_.request();
    refresh_.flush();
}

QString PhotoGridPage::emptyText(bool listEmpty, bool availableEmpty, bool unavailableEmpty) {
    if (!listEmpty) return {};
    if (availableEmpty && !unavailableEmpty) return QStringLiteral("Reconnect a drive to view photos.");
    return QStringLiteral("No matching photos");
}

void PhotoGridPage::refresh() {
    // Until the first availability pass, nothing is known to be missing: say nothing yet.
    const bool empty = gridModel_->rowCount() == 0;
    grid_->setTopText(model_.availabilityChecked() ? emptyText(empty, model_.availablePhotos().isEmpty(),
                                                               model_.unavailablePhotos().isEmpty())
                                                   : QString());
}

}  // namespace kerravine
