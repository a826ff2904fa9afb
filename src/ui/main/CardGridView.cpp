/*
 * Lays out, draws and hit-tests a scrolling grid of photo cards over an item model, either flat or
 * in headed groups. relayout() turns row counts and the viewport width into per-section geometry
 * in content coordinates; painting, hit testing and tooltips read that geometry and apply the
 * scroll value, so it must be rebuilt whenever rows, width or tile size change. A queued update
 * tells the loader which readable cards are in view and trims two caches, scaled thumbnails and
 * finished card sprites. Mouse and menu input leaves as signals carrying a Photo; the model is not
 * written here.
 */
#include "ui/main/CardGridView.h"

#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/main/CardGridAccessible.h"
#include "ui/main/PhotoGridLayout.h"
#include "ui/main/PhotoGridModel.h"
#include "ui/main/ThumbnailLoader.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <climits>
#include <cmath>

namespace kerravine {
namespace {

constexpr double kInset = 24;
constexpr double kColumnGap = 16;
constexpr double kGroupSpacing = 24;
constexpr double kGroupHeaderGap = 12;
constexpr double kGroupImageHeight = 165;
constexpr double kEmptyTextInset = 50;

// Counts the columns that fit between the insets; the added gap makes up for the last column
// having none after it. Width 1000 with tile 200 gives (1000 - 48 + 16) / 216 = 4.48, so 4. A
// non-finite or too small result becomes 1, which keeps the cast defined and later divisions by
// the column count valid.
int64_t adaptiveColumns(double width, double tile) {
    const double n = std::floor((width - 2 * kInset + kColumnGap) / (tile + kColumnGap));
    if (!std::isfinite(n) || n < 1) return 1;
    return static_cast<int64_t>(n);
}

using Roles = PhotoGridModel;

// The decision badge, inside a card's rectangle.
QRectF badgeRect(const QRectF& card) { return QRectF(card.left() + 8, card.top() + 8, 26, 26); }

// An invalid variant means the photo carries no decision, which is kept apart from each enum
// value.
std::optional<ReviewDecision> decisionOf(const QModelIndex& card) {
    const QVariant v = card.data(Roles::DecisionRole);
    if (!v.isValid()) return std::nullopt;
    return v.value<ReviewDecision>();
}

}  // namespace

CardGridView::CardGridView(ThumbnailSource* thumbnails, Mode mode, QWidget* parent)
    : QAbstractScrollArea(parent), mode_(mode), loader_(new ThumbnailLoader(thumbnails, this)) {
    installCardGridAccessibility();
    setFrameShape(QFrame::NoFrame);
    // A bar that is permanently shown keeps the viewport width independent of the content height.
    // If it came and went, relayout() could resize the viewport and so trigger itself again.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setMouseTracking(false);
    // Qt no longer erases the viewport before painting, so paintEvent() has to fill the background
    // itself or old pixels stay behind.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(40);

    // The URL is not needed: on the repaint, drawCard() finds a new picture address for the loaded
    // card, and the cards whose key is unchanged reuse their sprites.
    connect(loader_, &ThumbnailLoader::ready, this, [this](const FileUrl&) { viewport()->update(); });
}

CardGridView::~CardGridView() = default;

void CardGridView::setModel(QAbstractItemModel* model) {
    if (model == model_) return;
    // Dropping just the stored connections leaves any other link between the view and the old
    // model in place.
    for (const QMetaObject::Connection& c : modelConnections_) disconnect(c);
    modelConnections_.clear();
    model_ = model;
    sprites_.clear();
    scaled_.clear();
    if (model_) {
        // Each structural change rebuilds the whole geometry, since one inserted row can move the
        // sections below it.
        auto structure = [this] { relayout(); };
        modelConnections_ = {
            connect(model_, &QAbstractItemModel::modelReset, this, structure),
            connect(model_, &QAbstractItemModel::rowsInserted, this, structure),
            connect(model_, &QAbstractItemModel::rowsRemoved, this, structure),
            connect(model_, &QAbstractItemModel::rowsMoved, this, structure),
            connect(model_, &QAbstractItemModel::layoutChanged, this, structure),
            connect(model_, &QAbstractItemModel::dataChanged, this, &CardGridView::onDataChanged),
            // By then the pointer is already null: forget the rows without asking the model.
            connect(model_, &QObject::destroyed, this,
                    [this] {
                        modelConnections_.clear();
                        sprites_.clear();
                        scaled_.clear();
                        relayout();
                    }),
        };
    }
    relayout();
}

void CardGridView::onDataChanged(const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
    // A new picture identity: the old pictures are of no use any more.
    if (roles.isEmpty() || roles.contains(Roles::ThumbnailRevisionRole)) {
        scaled_.clear();
        sprites_.clear();
    }
    // Readability decides which thumbnails load; group rows carry the headers.
    scheduleVisibleUpdate();
    viewport()->update();
}

// The parent index for a section's cards. In the flat grid it is the invalid root index, so the
// same index() and rowCount() calls serve both modes.
QModelIndex CardGridView::sectionIndex(int section) const {
    if (!model_ || mode_ != Mode::groups) return {};
    return model_->index(section, 0);
}

// Checks the hit against the laid-out counts before asking the model, and returns an invalid index
// for anything outside them. Reading data from that index gives an invalid variant, which
// photoAt() relies on.
QModelIndex CardGridView::cardIndex(const Hit& hit) const {
    if (!model_ || hit.section < 0 || hit.section >= geometry_.size()) return {};
    if (hit.index < 0 || hit.index >= geometry_[hit.section].count) return {};
    return model_->index(hit.index, 0, sectionIndex(hit.section));
}

// The reverse of cardIndex(). A group row itself is refused: in groups mode a card needs a valid
// parent, in the flat grid it must have none. The row is checked against the geometry because
// cardRect() does not check its index.
std::optional<CardGridView::Hit> CardGridView::hitOf(const QModelIndex& card) const {
    if (!model_ || !card.isValid() || card.model() != model_) return std::nullopt;
    const QModelIndex parent = card.parent();
    const int section = mode_ == Mode::groups ? parent.row() : 0;
    if (mode_ == Mode::groups ? !parent.isValid() : parent.isValid()) return std::nullopt;
    if (section < 0 || section >= geometry_.size() || card.row() >= geometry_[section].count) return std::nullopt;
    return Hit{section, card.row()};
}

QRect CardGridView::cardViewportRect(const QModelIndex& card) const {
    const auto hit = hitOf(card);
    if (!hit) return {};
    // Content coordinates become viewport coordinates by subtracting the scroll value.
    // toAlignedRect() rounds outwards, so the integer rectangle covers the whole card.
    return cardRect(hit->section, hit->index).translated(0, -verticalScrollBar()->value()).toAlignedRect();
}

void CardGridView::setTileSize(double tileSize) {
    if (tileSize == tileSize_) return;
    tileSize_ = tileSize;
    relayout();
}

void CardGridView::setTopText(const QString& text) {
    if (text == topText_) return;
    topText_ = text;
    relayout();
}

double CardGridView::topTextHeight() const {
    if (topText_.isEmpty()) return 0;
    return QFontMetricsF(theme::font(theme::TextStyle::body)).height();
}

// Rebuilds the section geometry from top to bottom, then the content height and scroll range, and
// last asks for thumbnails and a repaint. The order matters: the scroll range needs the new
// height, and the listeners of visibleCardsChanged need both.
void CardGridView::relayout() {
    const double width = viewport()->width();
    geometry_.clear();
    int sections = 0;
    if (model_) sections = mode_ == Mode::groups ? model_->rowCount() : 1;
    geometry_.reserve(sections);
    // Without a top text the first section starts at the inset. With one, the same inset is left
    // above and below the line of text: 24 each in groups mode, 50 each in the flat grid.
    double y = kInset;
    if (!topText_.isEmpty())
        y = mode_ == Mode::photoGrid ? 2 * kEmptyTextInset + topTextHeight() : 2 * kInset + topTextHeight();
    const double headerHeight = QFontMetricsF(theme::font(theme::TextStyle::headline)).height();
    for (int i = 0; i < sections; ++i) {
        SectionGeometry g;
        g.count = model_->rowCount(sectionIndex(i));
        g.top = y;
        if (mode_ == Mode::photoGrid) {
            g.columns = int(PhotoGridLayout::columns(width, tileSize_));
            g.cell = PhotoGridLayout::cellWidth(width, g.columns);
            g.imageHeight = PhotoGridLayout::imageHeight(g.cell);
            g.rowGap = PhotoGridLayout::kRowGap;
        } else {
            g.columns = int(adaptiveColumns(width, tileSize_));
            // Shares out the width left after the insets and gaps: 1000 with 4 columns gives (1000
            // - 48 - 48) / 4 = 226. In a very narrow viewport this goes negative, for example 40 -
            // 48 = -8 with one column; cardRect(), cardAt() and forEachVisibleCard() each allow
            // for that.
            g.cell = (width - 2 * kInset - kColumnGap * (g.columns - 1)) / g.columns;
            g.imageHeight = kGroupImageHeight;
            g.rowGap = kColumnGap;
        }
        g.gridTop = mode_ == Mode::photoGrid ? y : y + headerHeight + kGroupHeaderGap;
        // Rounds up to whole rows in 64 bits, so adding the columns cannot overflow: 10 cards in 4
        // columns give 13 / 4 = 3 rows. At 165 high with gaps of 16 they take 3 * 165 + 2 * 16 =
        // 527.
        const qint64 rows = (qint64(g.count) + g.columns - 1) / g.columns;
        const double gridHeight = rows > 0 ? rows * g.imageHeight + (rows - 1) * g.rowGap : 0;
        g.height = g.gridTop - g.top + gridHeight;
        geometry_.append(g);
        y = g.top + g.height + kGroupSpacing;
    }
    // The loop adds spacing after each section, so the last one is taken back before the bottom
    // inset is added.
    if (!geometry_.isEmpty()) y -= kGroupSpacing;
    contentHeight_ = static_cast<qint64>(std::ceil(y + kInset));
    updateScrollRange();
    scheduleVisibleUpdate();
    viewport()->update();
    Q_EMIT visibleCardsChanged();
}

void CardGridView::updateScrollRange() {
    // The range ends where the last content line meets the viewport's bottom edge: 5000 of content
    // in an 800 viewport scrolls to 4200. Content shorter than the viewport gives 0, and the
    // scroll bar's int limit caps very long content.
    const qint64 maximum = std::max<qint64>(0, contentHeight_ - viewport()->height());
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, int(std::min<qint64>(maximum, INT_MAX)));
    bar->setPageStep(viewport()->height());
}

qint64 CardGridView::contentHeight() const { return contentHeight_; }

int CardGridView::columnsOf(int section) const {
    return section >= 0 && section < geometry_.size() ? geometry_[section].columns : 0;
}

// Content coordinates, not viewport ones. The caller must pass an index within the section's
// count; the section is checked here, the index is not. A negative cell width is returned as 0.
QRectF CardGridView::cardRect(int section, int index) const {
    if (section < 0 || section >= geometry_.size()) return {};
    const SectionGeometry& g = geometry_[section];
    const int row = index / g.columns;
    const int col = index % g.columns;
    const double x = kInset + col * (g.cell + kColumnGap);
    const double y = g.gridTop + row * (g.imageHeight + g.rowGap);
    return QRectF(x, y, std::max(g.cell, 0.0), g.imageHeight);
}

QRectF CardGridView::headerRect(int section) const {
    if (section < 0 || section >= geometry_.size() || mode_ == Mode::photoGrid) return {};
    const SectionGeometry& g = geometry_[section];
    // Leaves out the gap below the header, so the height is that of the headline font.
    return QRectF(kInset, g.top, viewport()->width() - 2 * kInset, g.gridTop - g.top - kGroupHeaderGap);
}

// Finds the section by binary search, which needs the section tops in ascending order as
// relayout() writes them, then works out row and column by division. Headers, gaps, insets and the
// empty places after a last card give no hit.
std::optional<CardGridView::Hit> CardGridView::cardAt(const QPoint& viewportPos) const {
    const double y = viewportPos.y() + verticalScrollBar()->value();
    const double x = viewportPos.x();
    // upper_bound finds the first section that starts below y, so the one before it is the
    // candidate. If there is none before it, y lies above the first section.
    auto it = std::upper_bound(geometry_.begin(), geometry_.end(), y,
                               [](double v, const SectionGeometry& g) { return v < g.top; });
    if (it == geometry_.begin()) return std::nullopt;
    const int section = int(std::distance(geometry_.begin(), it)) - 1;
    const SectionGeometry& g = geometry_[section];
    if (y < g.gridTop || g.cell <= 0) return std::nullopt;
    const double pitchY = g.imageHeight + g.rowGap;
    const double pitchX = g.cell + kColumnGap;
    const qint64 row = static_cast<qint64>((y - g.gridTop) / pitchY);
    const qint64 col = static_cast<qint64>((x - kInset) / pitchX);
    // The cast truncates towards zero, so a point just left of the inset would also come out as
    // column 0; hence the separate test on x.
    if (x < kInset || col >= g.columns) return std::nullopt;
    // The remainder within the row tells card from gap. With height 165 and gap 16, a point 170
    // below the grid's top is in row 0 but past 165, so it misses; at 200 it is 19 into row 1 and
    // hits.
    if (y - g.gridTop - row * pitchY >= g.imageHeight) return std::nullopt;
    if (x - kInset - col * pitchX >= g.cell) return std::nullopt;
    const qint64 index = row * g.columns + col;
    if (index >= g.count) return std::nullopt;
    return Hit{section, int(index)};
}

std::optional<Photo> CardGridView::photoAt(const Hit& hit) const {
    const QVariant v = cardIndex(hit).data(Roles::PhotoRole);
    if (!v.isValid()) return std::nullopt;
    return v.value<Photo>();
}

// Calls fn(section, index, rect) for every card that meets [top, bottom] (content
// coordinates), in order, and fn(section, -1, headerRect) for every header that does.
template <class Fn>
void CardGridView::forEachVisibleCard(double top, double bottom, Fn fn) const {
    auto it = std::upper_bound(geometry_.begin(), geometry_.end(), top,
                               [](double v, const SectionGeometry& g) { return v < g.top; });
    // Starts at the last section whose top is at or above the range, as it may reach into view.
    // When the range begins above the first section, the walk starts at section 0.
    int section = it == geometry_.begin() ? 0 : int(std::distance(geometry_.begin(), it)) - 1;
    for (; section < geometry_.size(); ++section) {
        const SectionGeometry& g = geometry_[section];
        if (g.top > bottom) break;
        if (mode_ == Mode::groups) {
            const QRectF h = headerRect(section);
            if (h.bottom() >= top) fn(section, -1, h);
        }
        // An empty group has still shown its header by this point.
        if (g.count == 0) continue;
        const double pitch = g.imageHeight + g.rowGap;
        // Only rows near the range are walked, so the cost follows the viewport and not the size
        // of the section. firstRow is held at 0 when the grid starts inside the range; lastRow is
        // -1 or less when the grid starts below it, and the loop then does not run.
        const qint64 firstRow = std::max<qint64>(0, static_cast<qint64>(std::floor((top - g.gridTop) / pitch)));
        const qint64 lastRow = static_cast<qint64>(std::floor((bottom - g.gridTop) / pitch));
        for (qint64 row = firstRow; row <= lastRow; ++row) {
            for (int col = 0; col < g.columns; ++col) {
                const qint64 index = row * g.columns + col;
                if (index >= g.count) break;
                const QRectF r = cardRect(section, int(index));
                // firstRow may be a row whose gap alone reaches into the range, so each rectangle
                // is tested again. Cards without width are dropped here too.
                if (r.bottom() < top || r.top() > bottom || r.width() <= 0) continue;
                fn(section, int(index), r);
            }
        }
    }
}

QList<QModelIndex> CardGridView::visibleCards() const {
    QList<QModelIndex> out;
    const double top = verticalScrollBar()->value();
    forEachVisibleCard(top, top + viewport()->height(), [&](int section, int index, const QRectF&) {
        if (index >= 0) out.append(cardIndex(Hit{section, index}));
    });
    return out;
}

QList<FileUrl> CardGridView::visibleUrls() const {
    QList<FileUrl> out;
    for (const QModelIndex& card : visibleCards()) out.append(card.data(Roles::UrlRole).value<FileUrl>());
    return out;
}

// Many scrolls or model changes in one turn of the event loop lead to one queued update, which
// then sees the final state.
void CardGridView::scheduleVisibleUpdate() {
    if (visibleUpdateQueued_) return;
    visibleUpdateQueued_ = true;
    QMetaObject::invokeMethod(this, &CardGridView::updateVisibleThumbnails, Qt::QueuedConnection);
}

void CardGridView::updateVisibleThumbnails() {
    // Cleared first, so a request made during this update queues another one instead of being
    // lost.
    visibleUpdateQueued_ = false;
    if (!isVisible()) {
        loader_->clear();
        scaled_.clear();
        sprites_.clear();
        return;
    }
    // Two lists on purpose: unreadable cards have no thumbnail to load, but they do have a sprite
    // with the unavailable notice. Trimming sprites by the readable list would make them be
    // painted again after each update.
    QList<FileUrl> visible, urls;
    int64_t revision = 0;
    for (const QModelIndex& card : visibleCards()) {
        const FileUrl url = card.data(Roles::UrlRole).value<FileUrl>();
        visible.append(url);
        if (!card.data(Roles::ReadableRole).toBool()) continue;
        urls.append(url);
        // The last readable card in view supplies the revision handed to the loader; with no
        // readable card it stays 0.
        revision = card.data(Roles::ThumbnailRevisionRole).toLongLong();
    }
    loader_->setVisible(urls, revision);
    QSet<FileUrl> keep(urls.begin(), urls.end());
    // erase() returns the next iterator, so entries can be removed while walking the hash.
    for (auto it = scaled_.begin(); it != scaled_.end();)
        it = keep.contains(it.key()) ? std::next(it) : scaled_.erase(it);
    const QSet<FileUrl> shown(visible.begin(), visible.end());
    for (auto it = sprites_.begin(); it != sprites_.end();)
        it = shown.contains(it.key()) ? std::next(it) : sprites_.erase(it);
    if (QAccessible::isActive()) Q_EMIT visibleCardsChanged();
}

void CardGridView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void CardGridView::scrollContentsBy(int dx, int dy) {
    scheduleVisibleUpdate();
    if (QAccessible::isActive()) Q_EMIT visibleCardsChanged();
    // Move what is already drawn and paint only the strip that comes into view.
    if (std::abs(dy) < viewport()->height()) viewport()->scroll(dx, dy);
    else viewport()->update();
}

void CardGridView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    // hideEvent() dropped the pictures, and the relayout queues the update that requests them
    // again.
    relayout();
}

void CardGridView::hideEvent(QHideEvent* event) {
    QAbstractScrollArea::hideEvent(event);
    // Pictures are held only while on screen.
    loader_->clear();
    scaled_.clear();
    sprites_.clear();
}

void CardGridView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // Drawn cards carry the palette's colours.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        // The scaled thumbnails hold no palette colours and are kept, so repainting the cards does
        // not need to scale them again.
        sprites_.clear();
        viewport()->update();
    }
}

// Returns the picture fitted into the box, or null while the loader has none. The pointer leads
// into scaled_, so it must be used before that hash is next changed.
const CardGridView::Scaled* CardGridView::scaledThumbnail(const FileUrl& url, const QSizeF& box) {
    const QImage* image = loader_->image(url);
    if (!image) return nullptr;
    const qreal dpr = devicePixelRatioF();
    const QSize target = (box * dpr).toSize();
    auto it = scaled_.find(url);
    // Reuse needs the same target size in device pixels and the same source image. The source
    // address is just compared, not read through.
    if (it != scaled_.end() && it->size == target && it->source == image->constBits()) return &*it;
    // For example, a 200 x 165 box at ratio 2 gives a 400 x 330 target. An 800 x 400 image scales
    // to 400 x 200, leaving 130 device pixels of height, so the offset is 65 of them, or 32.5 in
    // device-independent units.
    Scaled s{target, image->constBits(),
             QPixmap::fromImage(image->scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation)), {}};
    s.pixmap.setDevicePixelRatio(dpr);
    // Centred on whole device pixels, so the copy is a plain one.
    s.offset = QPointF(std::round((target.width() - s.pixmap.width()) / 2.0) / dpr,
                       std::round((target.height() - s.pixmap.height()) / 2.0) / dpr);
    return &*scaled_.insert(url, std::move(s));
}

void CardGridView::paintHeader(QPainter& p, const QRectF& r, int section) {
    const QModelIndex group = sectionIndex(section);
    const QString title = group.data(Qt::DisplayRole).toString();
    const QFont headline = theme::font(theme::TextStyle::headline);
    p.setFont(headline);
    p.setPen(palette().color(QPalette::WindowText));
    const double titleWidth = QFontMetricsF(headline).horizontalAdvance(title);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, title);
    p.setFont(theme::font(theme::TextStyle::caption));
    p.setPen(theme::secondaryText(palette()));
    // The subtitle starts 8 pixels after the measured title, so the width must be taken with the
    // headline font and not with the caption font set here.
    p.drawText(r.adjusted(titleWidth + 8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
               group.data(Roles::SubtitleRole).toString());
}

// Collects everything that changes a card's look into a key and paints a new sprite when the key
// differs from the cached one. Anything new that paintCard() draws from the model must join the
// key, or cards will keep their old look.
void CardGridView::drawCard(QPainter& p, const QRectF& r, const QModelIndex& card) {
    const qreal dpr = devicePixelRatioF();
    // The card on whole device pixels (at most half a pixel off its exact place).
    const QPointF origin(std::round(r.left() * dpr) / dpr, std::round(r.top() * dpr) / dpr);
    SpriteKey key;
    key.size = QSize(int(std::round(r.width() * dpr)), int(std::round(r.height() * dpr)));
    // Ends before a sprite is made, since a QImage of zero size is null and cannot be painted on.
    if (key.size.isEmpty()) return;
    const FileUrl url = card.data(Roles::UrlRole).value<FileUrl>();
    key.readable = card.data(Roles::ReadableRole).toBool();
    if (key.readable)
        if (const QImage* image = loader_->image(url)) key.picture = image->constBits();
    // The size is counted in device pixels, so a change of screen scale normally changes the key
    // as well.
    key.selected = card.data(Roles::SelectedRole).toBool();
    if (const auto d = decisionOf(card)) key.decision = int(*d);
    auto it = sprites_.find(url);
    // One sprite is held per URL; inserting replaces the outdated one.
    if (it == sprites_.end() || !(it->key == key)) it = sprites_.insert(url, Sprite{key, paintCard(key, url)});
    p.drawPixmap(origin, it->pixmap);
}

namespace {

// Blends a translucent colour over an opaque one and returns an opaque result. Black at alpha 9
// over white gives 255 * (1 - 9 / 255) = 246 in each channel.
QColor over(const QColor& below, const QColor& above) {
    const float a = above.alphaF();
    return QColor::fromRgbF(below.redF() * (1 - a) + above.redF() * a, below.greenF() * (1 - a) + above.greenF() * a,
                            below.blueF() * (1 - a) + above.blueF() * a);
}

}  // namespace

// Large areas are opaque, unantialiased rectangles (the raster engine's direct fill) and the
// picture a plain copy; only the corners, the badge and the mark are antialiased paths.
QPixmap CardGridView::paintCard(const SpriteKey& key, const FileUrl& url) {
    const QPalette& pal = palette();
    const qreal dpr = devicePixelRatioF();
    const QColor base = pal.color(QPalette::Base);
    const QColor fill = key.readable ? over(base, QColor(0, 0, 0, 9)) : over(base, QColor(128, 128, 128, 20));
    // With an alpha channel for the corners; the pixmap then takes the image as it is.
    QImage image(key.size, QImage::Format_ARGB32_Premultiplied);
    // Fills the square corners too; they are cleared at the end, once the picture has been drawn
    // over them.
    image.fill(fill);
    // Set before the painter is opened, so that drawing below uses device-independent units while
    // the image keeps its full resolution.
    image.setDevicePixelRatio(dpr);
    const QRectF r(QPointF(0, 0), QSizeF(key.size) / dpr);
    QPainter p(&image);

    if (key.readable) {
        // Falls through to the placeholder when no picture has loaded yet. Once one arrives, the
        // key's picture address changes and the card is painted again.
        if (const Scaled* pic = key.picture ? scaledThumbnail(url, r.size()) : nullptr) {
            p.drawPixmap(pic->offset, pic->pixmap);
        } else {
            const QPixmap ph = symbols::pixmap(QStringLiteral("photo"), 26, theme::tertiaryText(pal), dpr);
            p.drawPixmap(QPointF(std::round(r.center().x() - 13), std::round(r.center().y() - 13)), ph);
        }
    } else {
        const QColor secondary = theme::secondaryText(pal);
        const QFont caption = theme::font(theme::TextStyle::caption);
        const double lineH = QFontMetricsF(caption).height();
        const QPixmap icon = symbols::pixmap(QStringLiteral("externaldrive.badge.exclamationmark"), 18, secondary, dpr);
        // Centres the icon (18), a gap of 4 and the text line as one block; the text therefore
        // starts at top + 22. With a card 165 high and a line of 14, top is round(82.5 - 18) = 65
        // and the text starts at 87.
        const double top = std::round(r.center().y() - (18 + 4 + lineH) / 2);
        p.drawPixmap(QPointF(std::round(r.center().x() - 9), top), icon);
        p.setFont(caption);
        p.setPen(secondary);
        p.drawText(QRectF(r.left(), top + 22, r.width(), lineH), Qt::AlignHCenter | Qt::AlignTop,
                   QStringLiteral("Unavailable"));
    }

    p.setRenderHint(QPainter::Antialiasing);
    // A negative value stands for no decision, so the enum's own values must not be negative.
    if (key.decision >= 0) {
        const QRectF badge = badgeRect(r);
        QPainterPath bp;
        bp.addRoundedRect(badge, 7, 7);
        p.fillPath(bp, QColor(255, 255, 255, 217));
        // Any decision other than keep is shown as the orange flag.
        const bool keep = ReviewDecision(key.decision) == ReviewDecision::keep;
        const QPixmap sym = symbols::pixmap(keep ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("flag.fill"), 15,
                                            keep ? theme::green() : theme::orange(), dpr);
        p.drawPixmap(QPointF(badge.center().x() - 7.5, badge.center().y() - 7.5), sym);
    }
    if (key.selected) {
        const double d = 20;
        const QRectF mark(r.right() - 9 - d, r.top() + 9, d, d);
        p.setPen(Qt::NoPen);
        p.setBrush(theme::accent());
        p.drawEllipse(mark);
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        const QPointF c = mark.center();
        p.drawPolyline(QList<QPointF>{c + QPointF(-4.5, 0.3), c + QPointF(-1.2, 3.6), c + QPointF(4.6, -3.4)});
    }

    // The outline: straight edges as rectangles, arcs in the corners, and the card
    // transparent outside its rounded corners.
    const double width = key.selected ? 2 : 1;
    // The faint outline is blended into the fill beforehand. An opaque colour looks the same in
    // the straight edges and the arcs, with no darker spots where they meet.
    const QColor line = key.selected ? theme::accent() : over(fill, theme::primary(pal, 0.07));
    // Half the width and height limit the radius, so the straight edges below cannot get a
    // negative length: a card 16 wide gets radius 8 and no straight part at the top.
    const double radius = std::min({12.0, r.width() / 2, r.height() / 2});
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRectF(radius, 0, r.width() - 2 * radius, width), line);
    p.fillRect(QRectF(radius, r.height() - width, r.width() - 2 * radius, width), line);
    p.fillRect(QRectF(0, radius, width, r.height() - 2 * radius), line);
    p.fillRect(QRectF(r.width() - width, radius, width, r.height() - 2 * radius), line);
    p.setRenderHint(QPainter::Antialiasing);
    // Each corner: the part outside the circle is cleared, then the arc drawn. Small paths,
    // built directly rather than by path subtraction.
    const double w = r.width(), h = r.height(), d = 2 * radius, e = 2 * radius - width;
    struct Corner {
        QPointF point;
        QRectF circle;
        QRectF edge;
        double start;
    };
    // Angles are in degrees, counterclockwise from three o'clock, and each arc spans 90. The top
    // left corner thus runs from 90 at the top to 180 at the left.
    const Corner corners[] = {
        {{0, 0}, {0, 0, d, d}, {width / 2, width / 2, e, e}, 90},
        {{w, 0}, {w - d, 0, d, d}, {w - width / 2 - e, width / 2, e, e}, 0},
        {{0, h}, {0, h - d, d, d}, {width / 2, h - width / 2 - e, e, e}, 180},
        {{w, h}, {w - d, h - d, d, d}, {w - width / 2 - e, h - width / 2 - e, e, e}, 270},
    };
    for (const Corner& c : corners) {
        QPainterPath outside(c.point);
        outside.arcTo(c.circle, c.start, 90);
        outside.closeSubpath();
        // Clear sets the pixels transparent whatever the brush colour. It comes before the arc, as
        // cutting afterwards would eat into the arc's smoothed outer edge, and SourceOver must be
        // back before the stroke or that would erase too.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillPath(outside, Qt::black);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        QPainterPath arc;
        arc.arcMoveTo(c.edge, c.start);
        arc.arcTo(c.edge, c.start, 90);
        p.strokePath(arc, QPen(line, width, Qt::SolidLine, Qt::FlatCap));
    }
    // The painter has to let go of the image before it is moved into the pixmap.
    p.end();
    return QPixmap::fromImage(std::move(image));
}

void CardGridView::paintEvent(QPaintEvent*) {
    ++paintCount_;
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), palette().color(QPalette::Window));
    p.setRenderHint(QPainter::Antialiasing);
    const double scroll = verticalScrollBar()->value();
    const double bottom = scroll + viewport()->height();
    // From here on drawing uses content coordinates, so the rectangles from the geometry go in
    // unchanged and the top text scrolls with the cards.
    p.translate(0, -scroll);

    if (!topText_.isEmpty()) {
        const double inset = mode_ == Mode::photoGrid ? kEmptyTextInset : kInset;
        p.setFont(theme::font(theme::TextStyle::body));
        p.setPen(theme::secondaryText(palette()));
        const QRectF box(inset, inset, viewport()->width() - 2 * inset, topTextHeight());
        p.drawText(box, (mode_ == Mode::photoGrid ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop, topText_);
    }

    int painted = 0;
    forEachVisibleCard(scroll, bottom, [&](int section, int index, const QRectF& r) {
        // Index -1 marks a header, which is not counted as a painted card.
        if (index < 0) return paintHeader(p, r, section);
        drawCard(p, r, cardIndex(Hit{section, index}));
        ++painted;
    });
    lastPaintedCards_ = painted;
}

void CardGridView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    // Only remembered here; the selection is decided on release, so dragging off the card cancels
    // the click.
    pressed_ = cardAt(event->position().toPoint());
}

void CardGridView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
    const auto hit = cardAt(event->position().toPoint());
    const auto pressed = pressed_;
    // Cleared before any return below, so an old press cannot pair with a later release.
    pressed_.reset();
    if (swallowRelease_) {
        // The double click's own release: the first click already selected.
        swallowRelease_ = false;
        return;
    }
    if (!hit || !pressed || hit->section != pressed->section || hit->index != pressed->index) return;
    if (const auto photo = photoAt(*hit)) Q_EMIT selectRequested(*photo);
}

// Qt sends press, release, double click, release, with the double click in place of a second
// press. The flag makes mouseReleaseEvent() ignore that last release, so the photo is opened
// without being selected a second time.
void CardGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(event);
    swallowRelease_ = true;
    pressed_.reset();
    const auto hit = cardAt(event->position().toPoint());
    if (!hit) return;
    if (const auto photo = photoAt(*hit)) Q_EMIT openRequested(*photo);
}

void CardGridView::requestSelect(const QModelIndex& card) {
    const QVariant v = card.data(Roles::PhotoRole);
    if (v.isValid()) Q_EMIT selectRequested(v.value<Photo>());
}

// Builds the menu without showing it; the caller decides on its display and lifetime. A card
// without a photo gives an empty menu.
QMenu* CardGridView::makeContextMenu(const QModelIndex& card, QWidget* parent) {
    auto* menu = new QMenu(parent);
    const QVariant v = card.data(Roles::PhotoRole);
    if (!v.isValid()) return menu;
    // The actions capture this copy and not the index, so a model change while the menu is open
    // cannot make them act on another photo.
    const Photo p = v.value<Photo>();
    const bool readable = card.data(Roles::ReadableRole).toBool();
    QPointer<CardGridView> self(this);
    QAction* details = menu->addAction(QStringLiteral("Show Details"), this, [self, p] {
        if (self) Q_EMIT self->detailsRequested(p);
    });
    details->setEnabled(readable);
    QAction* film = menu->addAction(QStringLiteral("Film…"), this, [self, p] {
        if (self) Q_EMIT self->filmRequested(p);
    });
    film->setEnabled(card.data(Roles::FilmEnabledRole).toBool());
    menu->addSeparator();
    // No decision at all is a valid argument: it is how Clear Mark asks for the mark to be
    // removed.
    auto markAction = [&](const QString& title, std::optional<ReviewDecision> d) {
        QAction* a = menu->addAction(title, this, [self, p, d] {
            if (self) Q_EMIT self->markRequested(p, d);
        });
        a->setEnabled(readable);
    };
    markAction(QStringLiteral("Import"), ReviewDecision::keep);
    markAction(QStringLiteral("Skip"), ReviewDecision::cleanup);
    markAction(QStringLiteral("Clear Mark"), std::nullopt);
    menu->addSeparator();
    // Left enabled for unreadable photos as well, unlike the items above.
    menu->addAction(QStringLiteral("Show in File Manager"), this, [self, p] {
        if (self) Q_EMIT self->revealRequested(p);
    });
    return menu;
}

void CardGridView::contextMenuEvent(QContextMenuEvent* event) {
    const auto hit = cardAt(viewport()->mapFrom(this, event->pos()));
    if (!hit) return;
    const QModelIndex card = cardIndex(*hit);
    if (!card.isValid()) return;
    QMenu* menu = makeContextMenu(card, this);
    // popup() returns at once, so the menu has to delete itself on closing; otherwise each right
    // click would leave one behind as a child of the view.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

QString CardGridView::toolTipAt(const QPoint& viewportPos) const {
    const auto hit = cardAt(viewportPos);
    const QModelIndex card = hit ? cardIndex(*hit) : QModelIndex();
    if (!card.isValid()) return {};
    // The badge names the decision; the rest of the card gives the file's path.
    const QRectF r = cardRect(hit->section, hit->index).translated(0, -verticalScrollBar()->value());
    const auto decision = decisionOf(card);
    // Drawing and tooltip share badgeRect(), so the sensitive area follows the badge if it is
    // moved. The card's rectangle is in viewport coordinates here, to match the pointer.
    if (decision && badgeRect(r).contains(viewportPos)) return shownName(decision);
    return card.data(Roles::PathRole).toString();
}

bool CardGridView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = toolTipAt(help->pos());
        // Off the cards there is no text, and a tooltip left from the previous card is taken down.
        if (text.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), text, viewport());
        return true;
    }
    // The other viewport events must reach the base class, which passes painting, resizing and
    // mouse input on to the handlers above.
    return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace kerravine
