#include "ui/main/CardGridView.h"

#include "platform/image/ImageExtensions.h"
#include "library/LibraryModel.h"
#include "ui/main/FileRevealer.h"
#include "ui/main/PhotoGridLayout.h"
#include "ui/main/Symbols.h"
#include "ui/main/Theme.h"
#include "ui/main/ThumbnailLoader.h"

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

int64_t adaptiveColumns(double width, double tile) {
    const double n = std::floor((width - 2 * kInset + kColumnGap) / (tile + kColumnGap));
    if (!std::isfinite(n) || n < 1) return 1;
    return static_cast<int64_t>(n);
}

}  // namespace

CardGridView::CardGridView(LibraryModel& model, ThumbnailSource* thumbnails, Mode mode, QWidget* parent)
    : QAbstractScrollArea(parent), model_(model), mode_(mode), loader_(new ThumbnailLoader(thumbnails, this)) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setMouseTracking(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(40);

    connect(loader_, &ThumbnailLoader::ready, this, [this](const FileUrl&) { viewport()->update(); });
    auto repaint = [this] { viewport()->update(); };
    connect(&model_, &LibraryModel::selectionChanged, this, repaint);
    connect(&model_, &LibraryModel::marksChanged, this, repaint);
    connect(&model_, &LibraryModel::availabilityChanged, this, [this] {
        scheduleVisibleUpdate();
        viewport()->update();
    });
    connect(&model_, &LibraryModel::thumbnailRevisionChanged, this, [this] {
        scaled_.clear();
        sprites_.clear();
        scheduleVisibleUpdate();
        viewport()->update();
    });
}

CardGridView::~CardGridView() = default;

void CardGridView::setSections(QList<CardSection> sections) {
    sections_ = std::move(sections);
    relayout();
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

void CardGridView::relayout() {
    const double width = viewport()->width();
    geometry_.clear();
    geometry_.reserve(sections_.size());
    double y = kInset;
    if (!topText_.isEmpty())
        y = mode_ == Mode::photoGrid ? 2 * kEmptyTextInset + topTextHeight() : 2 * kInset + topTextHeight();
    const double headerHeight = QFontMetricsF(theme::font(theme::TextStyle::headline)).height();
    for (int i = 0; i < sections_.size(); ++i) {
        const CardSection& s = sections_[i];
        SectionGeometry g;
        g.top = y;
        if (mode_ == Mode::photoGrid) {
            g.columns = int(PhotoGridLayout::columns(width, tileSize_));
            g.cell = PhotoGridLayout::cellWidth(width, g.columns);
            g.imageHeight = PhotoGridLayout::imageHeight(g.cell);
            g.rowGap = PhotoGridLayout::kRowGap;
        } else {
            g.columns = int(adaptiveColumns(width, tileSize_));
            g.cell = (width - 2 * kInset - kColumnGap * (g.columns - 1)) / g.columns;
            g.imageHeight = kGroupImageHeight;
            g.rowGap = kColumnGap;
        }
        g.gridTop = s.title.isEmpty() ? y : y + headerHeight + kGroupHeaderGap;
        const qint64 rows = (s.photos.size() + g.columns - 1) / g.columns;
        const double gridHeight = rows > 0 ? rows * g.imageHeight + (rows - 1) * g.rowGap : 0;
        g.height = g.gridTop - g.top + gridHeight;
        geometry_.append(g);
        y = g.top + g.height + kGroupSpacing;
    }
    if (!geometry_.isEmpty()) y -= kGroupSpacing;
    contentHeight_ = static_cast<qint64>(std::ceil(y + kInset));
    updateScrollRange();
    scheduleVisibleUpdate();
    viewport()->update();
}

void CardGridView::updateScrollRange() {
    const qint64 maximum = std::max<qint64>(0, contentHeight_ - viewport()->height());
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, int(std::min<qint64>(maximum, INT_MAX)));
    bar->setPageStep(viewport()->height());
}

qint64 CardGridView::contentHeight() const { return contentHeight_; }

int CardGridView::columnsOf(int section) const {
    return section >= 0 && section < geometry_.size() ? geometry_[section].columns : 0;
}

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
    if (section < 0 || section >= geometry_.size() || sections_[section].title.isEmpty()) return {};
    const SectionGeometry& g = geometry_[section];
    return QRectF(kInset, g.top, viewport()->width() - 2 * kInset, g.gridTop - g.top - kGroupHeaderGap);
}

std::optional<CardGridView::Hit> CardGridView::cardAt(const QPoint& viewportPos) const {
    const double y = viewportPos.y() + verticalScrollBar()->value();
    const double x = viewportPos.x();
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
    if (x < kInset || col >= g.columns) return std::nullopt;
    if (y - g.gridTop - row * pitchY >= g.imageHeight) return std::nullopt;
    if (x - kInset - col * pitchX >= g.cell) return std::nullopt;
    const qint64 index = row * g.columns + col;
    if (index >= sections_[section].photos.size()) return std::nullopt;
    return Hit{section, int(index)};
}

const Photo* CardGridView::photoAt(const Hit& hit) const {
    if (hit.section < 0 || hit.section >= sections_.size()) return nullptr;
    const PhotoList& photos = sections_[hit.section].photos;
    if (hit.index < 0 || hit.index >= photos.size()) return nullptr;
    return &photos[hit.index];
}

QList<FileUrl> CardGridView::visibleUrls() const {
    QList<FileUrl> out;
    const double top = verticalScrollBar()->value();
    const double bottom = top + viewport()->height();
    auto it = std::upper_bound(geometry_.begin(), geometry_.end(), top,
                               [](double v, const SectionGeometry& g) { return v < g.top; });
    int section = it == geometry_.begin() ? 0 : int(std::distance(geometry_.begin(), it)) - 1;
    for (; section < geometry_.size(); ++section) {
        const SectionGeometry& g = geometry_[section];
        if (g.top > bottom) break;
        const PhotoList& photos = sections_[section].photos;
        if (photos.isEmpty()) continue;
        const double pitch = g.imageHeight + g.rowGap;
        const qint64 firstRow = std::max<qint64>(0, static_cast<qint64>(std::floor((top - g.gridTop) / pitch)));
        const qint64 lastRow = static_cast<qint64>(std::floor((bottom - g.gridTop) / pitch));
        for (qint64 row = firstRow; row <= lastRow; ++row) {
            for (int col = 0; col < g.columns; ++col) {
                const qint64 index = row * g.columns + col;
                if (index >= photos.size()) break;
                const QRectF r = cardRect(section, int(index));
                if (r.bottom() < top || r.top() > bottom) continue;
                out.append(photos[index].url);
            }
        }
    }
    return out;
}

void CardGridView::scheduleVisibleUpdate() {
    if (visibleUpdateQueued_) return;
    visibleUpdateQueued_ = true;
    QMetaObject::invokeMethod(this, &CardGridView::updateVisibleThumbnails, Qt::QueuedConnection);
}

void CardGridView::updateVisibleThumbnails() {
    visibleUpdateQueued_ = false;
    if (!isVisible()) {
        loader_->clear();
        scaled_.clear();
        sprites_.clear();
        return;
    }
    const QList<FileUrl> visible = visibleUrls();
    QList<FileUrl> urls;
    for (const FileUrl& url : visible)
        if (model_.availability().readable.contains(url)) urls.append(url);
    loader_->setVisible(urls, model_.thumbnailRevision());
    QSet<FileUrl> keep(urls.begin(), urls.end());
    for (auto it = scaled_.begin(); it != scaled_.end();)
        it = keep.contains(it.key()) ? std::next(it) : scaled_.erase(it);
    const QSet<FileUrl> shown(visible.begin(), visible.end());
    for (auto it = sprites_.begin(); it != sprites_.end();)
        it = shown.contains(it.key()) ? std::next(it) : sprites_.erase(it);
}

void CardGridView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void CardGridView::scrollContentsBy(int dx, int dy) {
    scheduleVisibleUpdate();
    // Move what is already drawn and paint only the strip that comes into view.
    if (std::abs(dy) < viewport()->height()) viewport()->scroll(dx, dy);
    else viewport()->update();
}

void CardGridView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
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
        sprites_.clear();
        viewport()->update();
    }
}

const CardGridView::Scaled* CardGridView::scaledThumbnail(const FileUrl& url, const QSizeF& box) {
    const QImage* image = loader_->image(url);
    if (!image) return nullptr;
    const qreal dpr = devicePixelRatioF();
    const QSize target = (box * dpr).toSize();
    auto it = scaled_.find(url);
    if (it != scaled_.end() && it->size == target && it->source == image->constBits()) return &*it;
    Scaled s{target, image->constBits(),
             QPixmap::fromImage(image->scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation)), {}};
    s.pixmap.setDevicePixelRatio(dpr);
    // Centred on whole device pixels, so the copy is a plain one.
    s.offset = QPointF(std::round((target.width() - s.pixmap.width()) / 2.0) / dpr,
                       std::round((target.height() - s.pixmap.height()) / 2.0) / dpr);
    return &*scaled_.insert(url, std::move(s));
}

void CardGridView::paintHeader(QPainter& p, const QRectF& r, const CardSection& s) {
    const QFont headline = theme::font(theme::TextStyle::headline);
    p.setFont(headline);
    p.setPen(palette().color(QPalette::WindowText));
    const double titleWidth = QFontMetricsF(headline).horizontalAdvance(s.title);
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, s.title);
    p.setFont(theme::font(theme::TextStyle::caption));
    p.setPen(theme::secondaryText(palette()));
    p.drawText(r.adjusted(titleWidth + 8, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, s.subtitle);
}

void CardGridView::drawCard(QPainter& p, const QRectF& r, const Photo& photo) {
    const qreal dpr = devicePixelRatioF();
    // The card on whole device pixels (at most half a pixel off its exact place).
    const QPointF origin(std::round(r.left() * dpr) / dpr, std::round(r.top() * dpr) / dpr);
    SpriteKey key;
    key.size = QSize(int(std::round(r.width() * dpr)), int(std::round(r.height() * dpr)));
    if (key.size.isEmpty()) return;
    key.readable = model_.isReadable(photo);
    if (key.readable)
        if (const QImage* image = loader_->image(photo.url)) key.picture = image->constBits();
    key.selected = model_.selected().contains(photo.url);
    if (const auto d = model_.decision(photo)) key.decision = int(*d);
    auto it = sprites_.find(photo.url);
    if (it == sprites_.end() || !(it->key == key)) it = sprites_.insert(photo.url, Sprite{key, paintCard(key, photo)});
    p.drawPixmap(origin, it->pixmap);
}

namespace {

QColor over(const QColor& below, const QColor& above) {
    const float a = above.alphaF();
    return QColor::fromRgbF(below.redF() * (1 - a) + above.redF() * a, below.greenF() * (1 - a) + above.greenF() * a,
                            below.blueF() * (1 - a) + above.blueF() * a);
}

}  // namespace

// Large areas are opaque, unantialiased rectangles (the raster engine's direct fill) and the
// picture a plain copy; only the corners, the badge and the mark are antialiased paths.
QPixmap CardGridView::paintCard(const SpriteKey& key, const Photo& photo) {
    const QPalette& pal = palette();
    const qreal dpr = devicePixelRatioF();
    const QColor base = pal.color(QPalette::Base);
    const QColor fill = key.readable ? over(base, QColor(0, 0, 0, 9)) : over(base, QColor(128, 128, 128, 20));
    // With an alpha channel for the corners; the pixmap then takes the image as it is.
    QImage image(key.size, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    image.setDevicePixelRatio(dpr);
    const QRectF r(QPointF(0, 0), QSizeF(key.size) / dpr);
    QPainter p(&image);

    if (key.readable) {
        if (const Scaled* pic = key.picture ? scaledThumbnail(photo.url, r.size()) : nullptr) {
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
        const double top = std::round(r.center().y() - (18 + 4 + lineH) / 2);
        p.drawPixmap(QPointF(std::round(r.center().x() - 9), top), icon);
        p.setFont(caption);
        p.setPen(secondary);
        p.drawText(QRectF(r.left(), top + 22, r.width(), lineH), Qt::AlignHCenter | Qt::AlignTop,
                   QStringLiteral("Unavailable"));
    }

    p.setRenderHint(QPainter::Antialiasing);
    if (key.decision >= 0) {
        const QRectF badge(r.left() + 8, r.top() + 8, 26, 26);
        QPainterPath bp;
        bp.addRoundedRect(badge, 7, 7);
        p.fillPath(bp, QColor(255, 255, 255, 217));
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
    const QColor line = key.selected ? theme::accent() : over(fill, theme::primary(pal, 0.07));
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
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillPath(outside, Qt::black);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        QPainterPath arc;
        arc.arcMoveTo(c.edge, c.start);
        arc.arcTo(c.edge, c.start, 90);
        p.strokePath(arc, QPen(line, width, Qt::SolidLine, Qt::FlatCap));
    }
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
    p.translate(0, -scroll);

    if (!topText_.isEmpty()) {
        const double inset = mode_ == Mode::photoGrid ? kEmptyTextInset : kInset;
        p.setFont(theme::font(theme::TextStyle::body));
        p.setPen(theme::secondaryText(palette()));
        const QRectF box(inset, inset, viewport()->width() - 2 * inset, topTextHeight());
        p.drawText(box, (mode_ == Mode::photoGrid ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop, topText_);
    }

    int painted = 0;
    auto it = std::upper_bound(geometry_.begin(), geometry_.end(), scroll,
                               [](double v, const SectionGeometry& g) { return v < g.top; });
    int section = it == geometry_.begin() ? 0 : int(std::distance(geometry_.begin(), it)) - 1;
    for (; section < geometry_.size(); ++section) {
        const SectionGeometry& g = geometry_[section];
        if (g.top > bottom) break;
        const CardSection& s = sections_[section];
        if (!s.title.isEmpty()) {
            const QRectF h = headerRect(section);
            if (h.bottom() >= scroll) paintHeader(p, h, s);
        }
        if (s.photos.isEmpty()) continue;
        const double pitch = g.imageHeight + g.rowGap;
        const qint64 firstRow = std::max<qint64>(0, static_cast<qint64>(std::floor((scroll - g.gridTop) / pitch)));
        const qint64 lastRow = static_cast<qint64>(std::floor((bottom - g.gridTop) / pitch));
        for (qint64 row = firstRow; row <= lastRow; ++row) {
            for (int col = 0; col < g.columns; ++col) {
                const qint64 index = row * g.columns + col;
                if (index >= s.photos.size()) break;
                const QRectF r = cardRect(section, int(index));
                if (r.bottom() < scroll || r.top() > bottom || r.width() <= 0) continue;
                drawCard(p, r, s.photos[index]);
                ++painted;
            }
        }
    }
    lastPaintedCards_ = painted;
}

void CardGridView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    pressed_ = cardAt(event->position().toPoint());
}

void CardGridView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
    const auto hit = cardAt(event->position().toPoint());
    const auto pressed = pressed_;
    pressed_.reset();
    if (swallowRelease_) {
        // The double click's own release: the first click already selected.
        swallowRelease_ = false;
        return;
    }
    if (!hit || !pressed || hit->section != pressed->section || hit->index != pressed->index) return;
    if (const Photo* photo = photoAt(*hit)) model_.select(*photo);
}

void CardGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(event);
    swallowRelease_ = true;
    pressed_.reset();
    const auto hit = cardAt(event->position().toPoint());
    if (!hit) return;
    if (const Photo* photo = photoAt(*hit)) {
        const Photo copy = *photo;
        model_.openFullscreen(copy);
    }
}

QMenu* CardGridView::makeContextMenu(const Photo& photo, QWidget* parent) {
    auto* menu = new QMenu(parent);
    const bool readable = model_.isReadable(photo);
    const bool raw = image::isRawExtension(photo.url.extensionLower());
    QPointer<CardGridView> self(this);
    const Photo p = photo;
    QAction* details = menu->addAction(QStringLiteral("Show Details"), this, [self, p] {
        if (self) self->model_.showDetails(p);
    });
    details->setEnabled(readable);
    QAction* film = menu->addAction(QStringLiteral("Film…"), this, [self, p] {
        if (self && self->film_) self->film_(p);
    });
    film->setEnabled(!model_.busy() && readable && raw);
    menu->addSeparator();
    auto markAction = [&](const QString& title, std::optional<ReviewDecision> d) {
        QAction* a = menu->addAction(title, this, [self, p, d] {
            if (self) self->model_.mark(PhotoList{p}, d);
        });
        a->setEnabled(readable);
    };
    markAction(QStringLiteral("Import"), ReviewDecision::keep);
    markAction(QStringLiteral("Skip"), ReviewDecision::cleanup);
    markAction(QStringLiteral("Clear Mark"), std::nullopt);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Show in File Manager"), this, [self, p] {
        if (self && self->revealer_) self->revealer_->reveal(p.url);
    });
    return menu;
}

void CardGridView::contextMenuEvent(QContextMenuEvent* event) {
    const auto hit = cardAt(viewport()->mapFrom(this, event->pos()));
    if (!hit) return;
    const Photo* photo = photoAt(*hit);
    if (!photo) return;
    QMenu* menu = makeContextMenu(*photo, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

bool CardGridView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto hit = cardAt(help->pos());
        const Photo* photo = hit ? photoAt(*hit) : nullptr;
        if (photo) QToolTip::showText(help->globalPos(), photo->url.path(), viewport());
        else QToolTip::hideText();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace kerravine
