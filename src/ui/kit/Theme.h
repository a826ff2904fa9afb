// Theme: the main window's colours, text styles and button looks, in one place.
//
// Sizes are device-independent pixels. Text styles approximate the desktop text styles the
// window was designed with; colours derive from the palette so a dark theme still reads.
#pragma once

#include <QColor>
#include <QFont>

class QAbstractButton;
class QPalette;
class QWidget;

namespace kerravine::theme {

// The window's accent: sRGB (0.23, 0.4, 0.34).
QColor accent();
QColor accent(double alpha);
QColor green();
QColor orange();

enum class TextStyle { largeTitle, title, title2, title3, headline, body, callout, caption, caption2 };
QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);

// Text colours at the secondary (50 %) and tertiary (26 %) levels of the window text.
QColor secondaryText(const QPalette& palette);
QColor tertiaryText(const QPalette& palette);
QColor primary(const QPalette& palette, double alpha);

// Accent-filled button with white text ("prominent"), and the large control size.
void makeProminent(QAbstractButton* button);
void makeLarge(QAbstractButton* button);
void setSecondary(QWidget* label);

}  // namespace kerravine::theme
