// PhotoGridPage: the grid of the current section's photos (LibraryModel::visible, through a
// PhotoGridModel), with the empty-list texts. The grid's requests go to the model's
// actions; "Film…" and the file-manager reveal go to what setFilm()/setRevealer() give.
// The empty-list text refreshes once per event-loop turn, only on the signals it depends on
// (never on status or progress ticks).
#pragma once

#include "records/Photo.h"
#include "ui/main/Coalescer.h"

#include <QWidget>

#include <functional>

namespace kerravine {

class CardGridView;
class FileRevealer;
class LibraryModel;
class PhotoGridModel;
class ThumbnailSource;

class PhotoGridPage : public QWidget {
    Q_OBJECT

public:
    PhotoGridPage(LibraryModel& model, ThumbnailSource* thumbnails, QWidget* parent = nullptr);

    CardGridView* grid() const { return grid_; }
    PhotoGridModel* gridModel() const { return gridModel_; }
    void setTileSize(double tileSize);
    void refreshNow();
    int refreshCount() const { return refresh_.runs(); }

    // "Reconnect a drive to view photos." or "No matching photos" for an empty list.
    static QString emptyText(bool listEmpty, bool availableEmpty, bool unavailableEmpty);

private:
    void refresh();

    LibraryModel& model_;
    PhotoGridModel* gridModel_;
    CardGridView* grid_;
    Coalescer refresh_;
};

// Connects a card grid's requests to the library model's actions, and "Film…" and the
// reveal to the given handlers (either may be empty: nothing happens); a reveal that fails
// is told to `revealFailed`. The revealer must outlive the grid.
void connectCardRequests(CardGridView* grid, LibraryModel& model);
void connectCardServices(CardGridView* grid, std::function<void(const Photo&)> film, FileRevealer* revealer,
                         std::function<void(const QString&)> revealFailed = {});

}  // namespace kerravine
