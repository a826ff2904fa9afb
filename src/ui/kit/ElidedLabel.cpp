/*
 * Paints its text cut to the current width on each paint, so the stored text and tooltip stay
 * whole.
 */
#include "ui/kit/ElidedLabel.h"

#include <QPainter>

#include <cmath>

namespace kerravine {

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setToolTip(text);
    update();
}

// Rounded up: eliding measures the text in fractional pixels.
QSize ElidedLabel::sizeHint() const {
    // An advance of 80.2 pixels gives 81, plus 1 for slack: 82.
    return {int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_))) + 1, fontMetrics().height()};
}
// Zero width lets a layout squeeze the label below its text.
QSize ElidedLabel::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text_, mode_, width()));
}

}  // namespace kerravine
