#include "ui/main/PhotoGridPage.h"

#include "library/LibraryModel.h"
#include "ui/main/CardGridView.h"

#include <QVBoxLayout>

namespace kerravine {

PhotoGridPage::PhotoGridPage(LibraryModel& model, ThumbnailSource* thumbnails, QWidget* parent)
    : QWidget(parent),
      model_(model),
      grid_(new CardGridView(model, thumbnails, CardGridView::Mode::photoGrid, this)),
      refresh_(this, [this] { refresh(); }) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(grid_);
    auto request = [this] { refresh_.request(); };
    connect(&model_, &LibraryModel::libraryChanged, this, request);
    connect(&model_, &LibraryModel::derivedChanged, this, request);
    connect(&model_, &LibraryModel::availabilityChanged, this, request);
    connect(&model_, &LibraryModel::sectionChanged, this, request);
    connect(&model_, &LibraryModel::marksChanged, this, request);
    refresh_.request();
}

void PhotoGridPage::setTileSize(double tileSize) { grid_->setTileSize(tileSize); }

void PhotoGridPage::refreshNow() {
    refresh_.request();
    refresh_.flush();
}

QString PhotoGridPage::emptyText(bool listEmpty, bool availableEmpty, bool unavailableEmpty) {
    if (!listEmpty) return {};
    if (availableEmpty && !unavailableEmpty) return QStringLiteral("Reconnect a drive to view photos.");
    return QStringLiteral("No matching photos");
}

void PhotoGridPage::refresh() {
    PhotoList list = model_.visible();
    // Until the first availability pass, nothing is known to be missing: say nothing yet.
    grid_->setTopText(model_.availabilityChecked() ? emptyText(list.isEmpty(), model_.availablePhotos().isEmpty(),
                                                               model_.unavailablePhotos().isEmpty())
                                                   : QString());
    QList<CardSection> sections;
    if (!list.isEmpty()) sections.append(CardSection{{}, {}, std::move(list)});
    grid_->setSections(std::move(sections));
}

}  // namespace kerravine
