/*
 * Turns a symbol name into a tinted pixmap or icon. pixmap() looks in a cache first; on a miss,
 * mask() draws the shape from the desktop's icon theme or from a bundled SVG, and the tint then
 * replaces its colours. icon() gathers several such pixmaps into one QIcon. The cache and the
 * gBundledOnly switch are shared by all callers without a lock, so calls belong on the GUI thread.
 */
#include "ui/kit/Symbols.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace kerravine::symbols {
namespace {

// One row of the symbol table, which decides whether the icon theme is asked at all. A symbol with
// no row is not an error: it is drawn by bundledSvg().
struct Entry {
    const char* symbol;
    const char* freedesktop;  // nullptr: bundled only
};

// Symbol name -> freedesktop icon name.
constexpr Entry kTable[] = {
    {"folder.badge.plus", "folder-new-symbolic"},
    {"folder", "folder-symbolic"},
    {"square.grid.2x2", "view-grid-symbolic"},
    {"externaldrive.badge.plus", "drive-removable-media-symbolic"},
    {"externaldrive.badge.exclamationmark", "drive-harddisk-symbolic"},
    {"checkmark.shield", "security-high-symbolic"},
    {"photo", "image-x-generic-symbolic"},
    {"photo.stack", "emblem-photos-symbolic"},
    {"checkmark.seal", "emblem-ok-symbolic"},
    {"checkmark.seal.fill", "emblem-ok-symbolic"},
    {"ellipsis", "view-more-horizontal-symbolic"},
    {"magnifyingglass", "edit-find-symbolic"},
    {"info.circle", "dialog-information-symbolic"},
    {"rectangle.split.2x1", "view-dual-symbolic"},
    {"camera.filters", "camera-photo-symbolic"},
    {"square.on.square", "edit-copy-symbolic"},
    {"pencil", "document-edit-symbolic"},
    {"flag", nullptr},
    {"flag.fill", nullptr},
    {"square.and.arrow.down", nullptr},
    {"photo.on.rectangle.angled", nullptr},
    {"arrow.up.right.square", nullptr},
    {"exclamationmark.triangle", nullptr},
};

// Attributes for outlined shapes, put in wherever a drawing has %1. The black is a placeholder,
// since pixmap() recolours the result and keeps just its alpha.
const char* kStroke = R"(fill="none" stroke="#000" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round")";

// Monochrome drawings on a 24 x 24 canvas.
QByteArray bundledSvg(const QString& s) {
    // Themed symbols have drawings here too, for when the icon theme lacks them. Shapes without %1
    // are filled with SVG's default black. Some names share a drawing: "photo.stack" looks like
    // "photo", and names starting with "checkmark" all give a ticked circle. An unknown name ends
    // as a plain circle, so a typing mistake shows up as a ring and not as an empty space.
    QString body;
    const QString st = QString::fromLatin1(kStroke);
    if (s == u"flag") body = QStringLiteral("<path d='M6 21V3M6 4h11l-2.5 4.5L17 13H6' %1/>").arg(st);
    else if (s == u"flag.fill") body = QStringLiteral("<path d='M5 21V3h2v1h11l-2.5 4.5L18 13H7v8z'/>");
    else if (s == u"square.and.arrow.down")
        body = QStringLiteral("<path d='M12 3v11M7.5 9.5L12 14l4.5-4.5M5 12v8h14v-8' %1/>").arg(st);
    else if (s == u"photo.on.rectangle.angled")
        body = QStringLiteral("<rect x='2.5' y='8' width='14' height='11' rx='2' transform='rotate(-10 9.5 13.5)' %1/>"
                              "<rect x='7.5' y='5' width='14' height='11' rx='2' %1/>"
                              "<path d='M9.5 14l3.5-3.5 2.5 2.5 2-2 2.5 2.5' %1/>")
                   .arg(st);
    else if (s == u"folder" || s == u"folder.badge.plus")
        body = QStringLiteral("<path d='M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2h8.5A1.5 1.5 0 0 1 21 8.5v9A1.5 1.5 0 0 1 19.5 19h-15"
                              "A1.5 1.5 0 0 1 3 17.5z' %1/>")
                   .arg(st) +
               (s == u"folder.badge.plus" ? QStringLiteral("<path d='M12 10v6M9 13h6' %1/>").arg(st) : QString());
    else if (s == u"photo" || s == u"photo.stack")
        body = QStringLiteral("<rect x='3' y='5' width='18' height='14' rx='2' %1/><circle cx='8.5' cy='9.5' r='1.5'/>"
                              "<path d='M4 17l5-5 3 3 3-3 5 5' %1/>")
                   .arg(st);
    else if (s.startsWith(u"externaldrive"))
        body = QStringLiteral("<rect x='3' y='8' width='18' height='9' rx='2' %1/><circle cx='17' cy='12.5' r='1'/>").arg(st) +
               (s.endsWith(u"plus") ? QStringLiteral("<path d='M12 2v5M9.5 4.5h5' %1/>").arg(st)
                                    : QStringLiteral("<path d='M12 2v3.5' %1/><circle cx='12' cy='6.6' r='0.6'/>").arg(st));
    else if (s.startsWith(u"checkmark"))
        body = QStringLiteral("<circle cx='12' cy='12' r='9' %1/><path d='M8 12.5l3 3 5-6' %1/>").arg(st);
    else if (s == u"ellipsis")
        body = QStringLiteral("<circle cx='6' cy='12' r='1.6'/><circle cx='12' cy='12' r='1.6'/><circle cx='18' cy='12' r='1.6'/>");
    else if (s == u"magnifyingglass") body = QStringLiteral("<circle cx='10.5' cy='10.5' r='6' %1/><path d='M15 15l5 5' %1/>").arg(st);
    else if (s == u"info.circle")
        body = QStringLiteral("<circle cx='12' cy='12' r='9' %1/><path d='M12 11v6' %1/><circle cx='12' cy='7.6' r='1'/>").arg(st);
    else if (s == u"rectangle.split.2x1")
        body = QStringLiteral("<rect x='3' y='5' width='18' height='14' rx='2' %1/><path d='M12 5v14' %1/>").arg(st);
    else if (s == u"camera.filters")
        body = QStringLiteral("<circle cx='9' cy='10' r='5' %1/><circle cx='15' cy='10' r='5' %1/><circle cx='12' cy='15' r='5' %1/>").arg(st);
    else if (s == u"square.on.square")
        body = QStringLiteral("<rect x='8' y='8' width='12' height='12' rx='2' %1/><path d='M16 8V5.5A1.5 1.5 0 0 0 14.5 4h-9A1.5 1.5 0 0 0 4 5.5v9A1.5 1.5 0 0 0 5.5 16H8' %1/>").arg(st);
    else if (s == u"pencil")
        body = QStringLiteral("<path d='M4 20l1-4.5L15.5 5a2.1 2.1 0 0 1 3 3L8 18.5zM13.5 7l3 3' %1/>").arg(st);
    else if (s == u"square.grid.2x2")
        body = QStringLiteral("<rect x='4' y='4' width='7' height='7' rx='1.5' %1/><rect x='13' y='4' width='7' height='7' rx='1.5' %1/>"
                              "<rect x='4' y='13' width='7' height='7' rx='1.5' %1/><rect x='13' y='13' width='7' height='7' rx='1.5' %1/>")
                   .arg(st);
    else if (s == u"arrow.up.right.square")
        body = QStringLiteral("<rect x='4' y='4' width='16' height='16' rx='3' %1/><path d='M9.5 14.5L15 9M10.5 9H15v4.5' %1/>").arg(st);
    else if (s == u"exclamationmark.triangle")
        body = QStringLiteral("<path d='M12 4L21 19.5H3z' %1/><path d='M12 10v4.5' %1/><circle cx='12' cy='17' r='1'/>").arg(st);
    else body = QStringLiteral("<circle cx='12' cy='12' r='8' %1/>").arg(st);
    // The viewBox lets the renderer scale the 24-unit drawing to whatever size mask() asks for.
    return QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>%1</svg>").arg(body).toUtf8();
}

// While true, mask() skips the icon theme, so the result does not depend on the desktop's
// installed icons.
bool gBundledOnly = false;

// Draws the untinted shape on a transparent square whose side is in device pixels. The theme is
// tried first where the symbol has a theme name; in all other cases the bundled drawing is used.
QImage mask(const QString& symbol, int devicePx) {
    QImage img(devicePx, devicePx, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    const QString name = freedesktopName(symbol);
    if (!gBundledOnly && !name.isEmpty() && !isBundled(symbol)) {
        // hicolor is the freedesktop fallback theme and often lacks these symbolic icons.
        // setThemeName() changes the theme for the whole application, not just for this drawing.
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == u"hicolor") QIcon::setThemeName(QStringLiteral("Adwaita"));
        const QIcon themed = QIcon::fromTheme(name);
        // A null icon means the theme does not have this name; control then falls through to the
        // bundled SVG.
        if (!themed.isNull()) {
            QPainter p(&img);
            themed.paint(&p, QRect(0, 0, devicePx, devicePx));
            return img;
        }
    }
    QSvgRenderer renderer(bundledSvg(symbol));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, devicePx, devicePx));
    return img;
}

}  // namespace

// An empty result has two causes: the symbol is marked as bundled, or it is not in the table.
// isBundled() tells them apart.
QString freedesktopName(const QString& symbol) {
    for (const Entry& e : kTable)
        if (symbol == QLatin1String(e.symbol)) return e.freedesktop ? QString::fromLatin1(e.freedesktop) : QString();
    return {};
}

// True just for rows with a null theme name. An unknown symbol gives false although mask() also
// draws it from bundledSvg().
bool isBundled(const QString& symbol) {
    for (const Entry& e : kTable)
        if (symbol == QLatin1String(e.symbol)) return e.freedesktop == nullptr;
    return false;
}

// Takes effect from the next pixmap() call, because the cache key ends in "b" or "t" for the mode.
// Pixmaps and icons already handed out keep their look.
void setBundledOnly(bool on) { gBundledOnly = on; }

// px is a logical size: 16 at a ratio of 1.5 is drawn 24 device pixels wide.
QPixmap pixmap(const QString& symbol, int px, const QColor& tint, qreal dpr) {
    static QHash<QString, QPixmap> cache;
    // At least one pixel, since QPainter cannot draw on a zero-sized image.
    const int devicePx = qMax(1, qRound(px * dpr));
    const QString key = symbol + QLatin1Char('|') + QString::number(devicePx) + QLatin1Char('|') +
                        tint.name(QColor::HexArgb) + (gBundledOnly ? QStringLiteral("b") : QStringLiteral("t"));
    auto it = cache.constFind(key);
    if (it != cache.cend()) return *it;
    QImage img = mask(symbol, devicePx);
    {
        // SourceIn keeps the alpha of the drawn shape and takes the colour from the tint. A black
        // edge pixel at half alpha becomes half-transparent red under an opaque red tint, and a
        // tint at half alpha would bring it down to a quarter. The inner scope ends the painter
        // before the image is moved into the pixmap.
        QPainter p(&img);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(img.rect(), tint);
    }
    QPixmap pm = QPixmap::fromImage(std::move(img));
    pm.setDevicePixelRatio(dpr);
    cache.insert(key, pm);
    return pm;
}

// The tint is baked into the pixmaps, so an icon does not follow a later palette change; the
// caller has to ask for a new one.
QIcon icon(const QString& symbol, const QColor& tint) {
    QIcon out;
    for (int px : {16, 24, 32}) {
        out.addPixmap(pixmap(symbol, px, tint, 1.0));
        out.addPixmap(pixmap(symbol, px, tint, 2.0));
    }
    return out;
}

}  // namespace kerravine::symbols
