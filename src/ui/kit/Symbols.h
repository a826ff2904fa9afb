// Symbols: the window's icons, named by the symbol names the design uses.
//
//   label->setPixmap(symbols::pixmap("folder", 16, theme::accent(), devicePixelRatioF()));
//
// One table maps each symbol to a freedesktop icon name, loaded with QIcon::fromTheme
// (Adwaita); the names a theme lacks come from a small bundled set of inline SVGs. Every
// symbol is drawn as a monochrome mask tinted with the colour asked for. GUI thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace kerravine::symbols {

// The freedesktop icon name for a symbol; empty when only the bundled set has it.
QString freedesktopName(const QString& symbol);
// True when the symbol has a bundled drawing.
bool isBundled(const QString& symbol);

// The symbol as a square pixmap of `px` device-independent pixels, tinted.
QPixmap pixmap(const QString& symbol, int px, const QColor& tint, qreal dpr = 1.0);
QIcon icon(const QString& symbol, const QColor& tint);

// Draw from the bundled set (and plain shapes) only, never from the installed theme:
// snapshots and tests look the same on every machine.
void setBundledOnly(bool on);

}  // namespace kerravine::symbols
