/*
 * Derives its looks from a few base values: the accent feeds the button stylesheet and its own
 * translucent form, and text colours are the palette's window text at a lower alpha. Nothing is
 * cached, so a caller that keeps a result must ask again after a palette change.
 */
#include "ui/kit/Theme.h"

#include <QAbstractButton>
#include <QPalette>
#include <QWidget>

namespace kerravine::theme {

QColor accent() { return QColor::fromRgbF(0.23f, 0.4f, 0.34f, 1.0f); }

QColor accent(double alpha) {
    QColor c = accent();
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

QColor green() { return QColor(40, 167, 69); }
QColor orange() { return QColor(230, 126, 34); }

QFont font(TextStyle style, QFont::Weight weight) {
    QFont f;
    int px = 13;
    switch (style) {
    case TextStyle::largeTitle: px = 26; break;
    case TextStyle::title: px = 22; break;
    case TextStyle::title2: px = 17; break;
    case TextStyle::title3: px = 15; break;
    // Headline replaces the caller's weight with bold, whatever was passed.
    case TextStyle::headline: px = 13; weight = QFont::Bold; break;
    case TextStyle::body: px = 13; break;
    case TextStyle::callout: px = 12; break;
    case TextStyle::caption: px = 11; break;
    case TextStyle::caption2: px = 10; break;
    }
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

QColor primary(const QPalette& palette, double alpha) {
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

QColor secondaryText(const QPalette& palette) { return primary(palette, 0.55); }
QColor tertiaryText(const QPalette& palette) { return primary(palette, 0.3); }

void makeProminent(QAbstractButton* button) {
    const QColor a = accent();
    const QColor pressed = a.darker(120);
    // The disabled fill is written as #AARRGGBB, because a plain name() would drop the 0.35 alpha.
    button->setStyleSheet(QStringLiteral(
        "QAbstractButton { background: %1; color: white; border: none; border-radius: 6px; padding: 4px 14px; }"
        "QAbstractButton:pressed { background: %2; }"
        "QAbstractButton:disabled { background: %3; color: rgba(255,255,255,170); }")
                              .arg(a.name(), pressed.name(), accent(0.35).name(QColor::HexArgb)));
}

void makeLarge(QAbstractButton* button) { button->setMinimumHeight(32); }

// The alpha is set, not multiplied, so a second call on the same label does not fade it further.
void setSecondary(QWidget* label) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, secondaryText(p));
    label->setPalette(p);
}

}  // namespace kerravine::theme
