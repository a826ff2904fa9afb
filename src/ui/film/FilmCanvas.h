// FilmCanvas: the preview (or the original) fitted into the picture area with 28 px of room
// on every side. The scaled pixmap is made once per image or size, not in every paint.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace kerravine {

class FilmCanvas : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPadding = 28;
    explicit FilmCanvas(QWidget* parent = nullptr);

    // A null image paints nothing. The same image (by its cache key) keeps the scaled copy.
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    // Where the image is drawn, in widget coordinates.
    QRect imageRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage image_;
    QPixmap scaled_;
};

}  // namespace kerravine
