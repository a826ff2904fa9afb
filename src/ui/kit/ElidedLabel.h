// ElidedLabel: one line of text that fits any width, elided where it does not.
#pragma once

#include <QString>
#include <QWidget>

namespace kerravine {

// One line of text, elided at the right; the tooltip holds the whole text.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setText(const QString& text);  // also the tooltip
    const QString& text() const { return text_; }
    void setElideMode(Qt::TextElideMode mode) { mode_ = mode; update(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Qt::TextElideMode mode_ = Qt::ElideRight;
};

}  // namespace kerravine
