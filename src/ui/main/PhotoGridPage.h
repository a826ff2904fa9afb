// PhotoGridPage: the grid of the current section's photos (LibraryModel::visible), with the
// empty-list texts. Refreshes once per event-loop turn, only on the signals the list depends
// on (never on status or progress ticks).
#pragma once

#include "ui/main/Coalescer.h"

#include <QWidget>

namespace kerravine {

class CardGridView;
class LibraryModel;
class ThumbnailSource;

class PhotoGridPage : public QWidget {
    Q_OBJECT

public:
    PhotoGridPage(LibraryModel& model, ThumbnailSource* thumbnails, QWidget* parent = nullptr);

    CardGridView* grid() const { return grid_; }
    void setTileSize(double tileSize);
    void refreshNow();
    int refreshCount() const { return refresh_.runs(); }

    // "Reconnect a drive to view photos." or "No matching photos" for an empty list.
    static QString emptyText(bool listEmpty, bool availableEmpty, bool unavailableEmpty);

private:
    void refresh();

    LibraryModel& model_;
    CardGridView* grid_;
    Coalescer refresh_;
};

}  // namespace kerravine
