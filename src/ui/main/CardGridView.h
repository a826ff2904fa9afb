// CardGridView: the virtualised grid of photo cards shared by the photo grid and the
// similar-groups list.
//
//   auto* grid = new CardGridView(model, thumbnails);
//   grid->setSections({CardSection{{}, {}, model.visible()}});   // one untitled section
//   grid->setTileSize(210);
//
// Geometry is index arithmetic over sections (a header, then rows of cards); only the cards
// that intersect the viewport are painted, and only their thumbnails are requested. The
// scroll range is virtual, so any number of photos stays reachable.
//
// Photo-grid mode takes its columns from PhotoGridLayout (gaps 16/20); group mode uses
// adaptive columns of at least the tile size and cards 165 high (gaps 16/16, 24 between
// groups). A click toggles the photo's selection; the release that follows a double click
// does not toggle it back. GUI thread only.
#pragma once

#include "records/Photo.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QPixmap>

#include <functional>
#include <optional>

class QMenu;

namespace kerravine {

class FileRevealer;
class LibraryModel;
class ThumbnailLoader;
class ThumbnailSource;

struct CardSection {
    QString title;     // "Group 2"; empty: no header
    QString subtitle;  // "5 photos"
    PhotoList photos;
};

class CardGridView : public QAbstractScrollArea {
    Q_OBJECT

public:
    enum class Mode { photoGrid, groups };
    struct Hit {
        int section = -1;
        int index = -1;
    };

    CardGridView(LibraryModel& model, ThumbnailSource* thumbnails, Mode mode, QWidget* parent = nullptr);
    ~CardGridView() override;

    void setSections(QList<CardSection> sections);
    const QList<CardSection>& sections() const { return sections_; }
    void setTileSize(double tileSize);
    // A line shown above the cards ("No matching photos"); empty for none.
    void setTopText(const QString& text);
    const QString& topText() const { return topText_; }
    void setFilmHandler(std::function<void(const Photo&)> film) { film_ = std::move(film); }
    void setRevealer(FileRevealer* revealer) { revealer_ = revealer; }

    // Geometry, in content coordinates (0 = top of the scrolled content).
    QRectF cardRect(int section, int index) const;
    QRectF headerRect(int section) const;
    std::optional<Hit> cardAt(const QPoint& viewportPos) const;
    qint64 contentHeight() const;
    int columnsOf(int section) const;

    // The context menu for a photo, with its enablement as of now. Caller owns it.
    QMenu* makeContextMenu(const Photo& photo, QWidget* parent);

    // For tests: what the last paint drew, and how often the view painted.
    int lastPaintedCards() const { return lastPaintedCards_; }
    int paintCount() const { return paintCount_; }
    const ThumbnailLoader& thumbnailLoader() const { return *loader_; }
    QList<FileUrl> visibleUrls() const;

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
    const Photo* photoAt(const Hit& hit) const;
    void paintHeader(QPainter& p, const QRectF& r, const CardSection& s);
    struct Scaled;
    const Scaled* scaledThumbnail(const FileUrl& url, const QSizeF& box);

    LibraryModel& model_;
    Mode mode_;
    ThumbnailLoader* loader_;
    FileRevealer* revealer_ = nullptr;
    std::function<void(const Photo&)> film_;
    QList<CardSection> sections_;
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
    void drawCard(QPainter& p, const QRectF& r, const Photo& photo);
    QPixmap paintCard(const SpriteKey& key, const Photo& photo);
    QHash<FileUrl, Sprite> sprites_;
};

}  // namespace kerravine
