// SimilarGroupsPage: the similar-photo groups of the last run as numbered sections of the
// card grid, or an empty state (running with progress / "No matches" / "Find matching
// photos" with its button). The groups are rebuilt only when the group list or the search
// text changes; progress ticks update the bar alone.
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
class ThumbnailSource;
struct CardSection;

class SimilarGroupsPage : public QWidget {
    Q_OBJECT

public:
    SimilarGroupsPage(LibraryModel& model, ThumbnailSource* thumbnails, QWidget* parent = nullptr);

    CardGridView* grid() const { return grid_; }
    void setTileSize(double tileSize);
    void refreshNow();

    // The shown groups for a search: numbered by their place in the full list.
    static QList<CardSection> sectionsFor(const QList<SimilarityGroup>& groups, const LibraryModel& model);

    // For tests.
    bool showsEmptyState() const;
    QString emptyTitle() const;
    bool progressShown() const;
    QPushButton* findButton() const { return findButton_; }
    QProgressBar* progressBar() const { return progress_; }
    int groupRebuilds() const { return groupRebuilds_; }

private:
    void refresh();

    LibraryModel& model_;
    CardGridView* grid_;
    QStackedLayout* stack_;
    QWidget* empty_;
    QLabel* title_;
    QProgressBar* progress_;
    QPushButton* findButton_;
    QList<SimilarityGroup> shownGroups_;
    QString shownQuery_;
    bool built_ = false;
    int groupRebuilds_ = 0;
    Coalescer refresh_;
};

}  // namespace kerravine
