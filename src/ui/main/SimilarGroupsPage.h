// SimilarGroupsPage: the similar-photo groups of the last run as numbered sections of the
// card grid (a PhotoGridModel in its groups shape), or an empty state (running with
// progress / "No matches" / "Find matching photos" with its button). The groups change only
// when the group list or the search text changes; progress ticks update the bar alone.
#pragma once

#include "similarity/SimilarityTypes.h"
#include "ui/main/Coalescer.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;

namespace kerravine {

class CardGridView;
class LibraryModel;
class PhotoGridModel;
class ThumbnailSource;

class SimilarGroupsPage : public QWidget {
    Q_OBJECT

public:
    SimilarGroupsPage(LibraryModel& model, ThumbnailSource* thumbnails, QWidget* parent = nullptr);

    CardGridView* grid() const { return grid_; }
    PhotoGridModel* gridModel() const { return gridModel_; }
    void setTileSize(double tileSize);
    void refreshNow();

    // For tests.
    bool showsEmptyState() const;
    QString emptyTitle() const;
    bool progressShown() const;
    QPushButton* findButton() const { return findButton_; }
    QProgressBar* progressBar() const { return progress_; }
    int groupRebuilds() const;

private:
    void refresh();

    LibraryModel& model_;
    PhotoGridModel* gridModel_;
    CardGridView* grid_;
    QStackedLayout* stack_;
    QWidget* empty_;
    QLabel* title_;
    QProgressBar* progress_;
    QPushButton* findButton_;
    Coalescer refresh_;
};

}  // namespace kerravine
