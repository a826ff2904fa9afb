// CardGridView: the virtualised grid of photo cards shared by the photo grid and the
// similar-groups list, over a PhotoGridModel (or any model with its roles).
//
//   auto* grid = new CardGridView(thumbnails, CardGridView::Mode::photoGrid);
//   grid->setModel(photoGridModel);   // photoGrid: the top-level rows; groups: a section per row
//   connect(grid, &CardGridView::selectRequested, &library, &LibraryModel::select);
//
// Geometry is index arithmetic over sections (a header, then rows of cards); only the cards
// that intersect the viewport are painted, and only their thumbnails are requested. The
// scroll range is virtual, so any number of photos stays reachable. Each card is painted
// from its index's data alone; gestures and menu items only emit the …Requested signals.
//
// Photo-grid mode takes its columns from PhotoGridLayout (gaps 16/20); group mode uses
// adaptive columns of at least the tile size and cards 165 high (gaps 16/16, 24 between
// groups). A click asks to toggle the photo's selection; the release that follows a double
// click does not ask again. Accessible as a list of its visible cards (CardGridAccessible).
// GUI thread only; the model must outlive the view or be replaced first.
#pragma once

#include "records/Photo.h"

#include "records/ReviewMark.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QModelIndex>
#include <QPixmap>
#include <QPointer>

#include <optional>

class QAbstractItemModel;
class QMenu;

namespace kerravine {

class ThumbnailLoader;
class ThumbnailSource;

class CardGridView : public QAbstractScrollArea {
    Q_OBJECT

public:
    enum class Mode { photoGrid, groups };
    struct Hit {
        int section = -1;
        int index = -1;
    };

    CardGridView(ThumbnailSource* thumbnails, Mode mode, QWidget* parent = nullptr);
    ~CardGridView() override;

    void setModel(QAbstractItemModel* model);
    QAbstractItemModel* model() const { return model_; }
    Mode mode() const { return mode_; }
    void setTileSize(double tileSize);
    // A line shown above the cards ("No matching photos"); empty for none.
    void setTopText(const QString& text);
    const QString& topText() const { return topText_; }

    // Sections: one (the top-level rows) in photo-grid mode, one per top-level row in group
    // mode, whose cards are its children.
    int sectionCount() const { return int(geometry_.size()); }
    QModelIndex sectionIndex(int section) const;  // the group row; invalid in photo-grid mode
    QModelIndex cardIndex(const Hit& hit) const;
    std::optional<Hit> hitOf(const QModelIndex& card) const;

    // Geometry, in content coordinates (0 = top of the scrolled content).
    QRectF cardRect(int section, int index) const;
    QRectF headerRect(int section) const;
    std::optional<Hit> cardAt(const QPoint& viewportPos) const;
    qint64 contentHeight() const;
    int columnsOf(int section) const;
    // A card's rectangle in viewport coordinates; empty when it is not laid out.
    QRect cardViewportRect(const QModelIndex& card) const;

    // The context menu for a card, with its enablement as of now. Caller owns it.
    QMenu* makeContextMenu(const QModelIndex& card, QWidget* parent);
    // The tooltip there: "Import" or "Skip" over a decision badge, else the file's path.
    QString toolTipAt(const QPoint& viewportPos) const;
    // Emits selectRequested for the card's photo (the accessible press action).
    void requestSelect(const QModelIndex& card);

    // The cards at least partly in view, in order.
    QList<QModelIndex> visibleCards() const;
    QList<FileUrl> visibleUrls() const;

    // For tests: what the last paint drew, and how often the view painted.
    int lastPaintedCards() const { return lastPaintedCards_; }
    int paintCount() const { return paintCount_; }
    const ThumbnailLoader& thumbnailLoader() const { return *loader_; }

Q_SIGNALS:
    void selectRequested(const kerravine::Photo& photo);   // a click
    void openRequested(const kerravine::Photo& photo);     // a double click
    void detailsRequested(const kerravine::Photo& photo);  // "Show Details"
    void filmRequested(const kerravine::Photo& photo);     // "Film…"
    void markRequested(const kerravine::Photo& photo, std::optional<kerravine::ReviewDecision> decision);
    void revealRequested(const kerravine::Photo& photo);   // "Show in File Manager"
    // The visible cards changed (scroll, resize, new rows): for accessibility clients.
    void visibleCardsChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct SectionGeometry {
        int count = 0;       // cards
        double top = 0;      // section start
        double gridTop = 0;  // first card row
        double height = 0;
        int columns = 1;
        double cell = 0;
        double imageHeight = 0;
        double rowGap = 0;
    };
    void relayout();
    void updateScrollRange();
    void scheduleVisibleUpdate();
    void updateVisibleThumbnails();
    double topTextHeight() const;
    std::optional<Photo> photoAt(const Hit& hit) const;
    void paintHeader(QPainter& p, const QRectF& r, int section);
    void onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles);
    template <class Fn>
    void forEachVisibleCard(double top, double bottom, Fn fn) const;
    struct Scaled;
    const Scaled* scaledThumbnail(const FileUrl& url, const QSizeF& box);

    QPointer<QAbstractItemModel> model_;
    QList<QMetaObject::Connection> modelConnections_;
    Mode mode_;
    ThumbnailLoader* loader_;
    QList<SectionGeometry> geometry_;
    qint64 contentHeight_ = 0;
    double tileSize_ = 210;
    QString topText_;
    std::optional<Hit> pressed_;
    bool swallowRelease_ = false;
    bool visibleUpdateQueued_ = false;
    int lastPaintedCards_ = 0;
    int paintCount_ = 0;
    // A picture scaled for its card.
    struct Scaled {
        QSize size;
        const void* source = nullptr;
        QPixmap pixmap;
        QPointF offset;  // in the card, on whole device pixels
    };
    QHash<FileUrl, Scaled> scaled_;
    // Each visible card is drawn once into a picture of its own and copied after that. The
    // raster engine spreads every large antialiased fill over a thread pool, and at card
    // sizes handing the work out costs more than the fill; a copy is one plain blend.
    struct SpriteKey {
        QSize size;  // device pixels
        const void* picture = nullptr;
        bool readable = false;
        bool selected = false;
        int decision = -1;
        bool operator==(const SpriteKey&) const = default;
    };
    struct Sprite {
        SpriteKey key;
        QPixmap pixmap;
    };
    void drawCard(QPainter& p, const QRectF& r, const QModelIndex& card);
    QPixmap paintCard(const SpriteKey& key, const FileUrl& url);
    QHash<FileUrl, Sprite> sprites_;
};

}  // namespace kerravine
