// OriginalPane: one original photo at full quality in whatever rectangle it is given: a
// progress indicator ("Loading original…") while the decode queue works, the photo fitted or
// at one image pixel per device pixel (times the zoom, panned to the shared centre) once it
// is decoded, or a warning with the error text.
//
// Zoom, mode and centre come from a LinkedView the caller owns; several panes sharing one
// pan together. A drag of at least 10 points moves the centre; a press released before that
// is a click. A new photo URL cancels the running decode and returns to loading at once;
// destroying the pane cancels it too, and nothing is shown for a cancellation.
#pragma once

#include "records/Photo.h"
#include "ui/review/DecodedOriginal.h"
#include "ui/review/PaneGeometry.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <stop_token>

class QLabel;
class QProgressBar;

namespace kerravine {

class LinkedView;
class OriginalDecodeQueue;

class OriginalPane : public QWidget {
    Q_OBJECT
public:
    enum class State { empty, loading, shown, failed };

    // `queue` defaults to the application's; tests give their own.
    explicit OriginalPane(LinkedView* view, QWidget* parent = nullptr, OriginalDecodeQueue* queue = nullptr);
    ~OriginalPane() override;

    // Starts the photo's decode unless the pane already shows (or loads) that URL.
    void setPhoto(const Photo& photo);
    const std::optional<Photo>& photo() const { return photo_; }
    void setView(LinkedView* view);
    LinkedView* view() const { return view_.data(); }

    // The rounded clip and the 2-point outline in the highlight colour.
    void setCornerRadius(double radius);
    void setOutlined(bool outlined);
    bool outlined() const { return outlined_; }

    State state() const;
    QString errorText() const { return error_.value_or(QString()); }
    const std::shared_ptr<const DecodedOriginal>& image() const { return image_; }
    // Where the photo is drawn now (an empty geometry without an image).
    PaneGeometry imageGeometry() const;
    QWidget* progressIndicator() const { return loading_; }
    QWidget* errorView() const { return errorView_; }

Q_SIGNALS:
    void clicked();
    void stateChanged();  // loading, shown or failed

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void startLoad();
    void showState();

    QPointer<LinkedView> view_;
    OriginalDecodeQueue* queue_;
    std::optional<Photo> photo_;
    std::shared_ptr<const DecodedOriginal> image_;
    std::optional<QString> error_;
    std::stop_source stop_;
    quint64 generation_ = 0;
    QMetaObject::Connection viewConnection_;

    // Drag: the press point, whether the 10-point threshold was passed, the centre at start.
    std::optional<QPointF> press_;
    bool dragging_ = false;
    std::optional<QPointF> dragStart_;

    double cornerRadius_ = 0;
    bool outlined_ = false;

    QWidget* loading_;
    QWidget* errorView_;
    QLabel* errorLabel_;
};

}  // namespace kerravine
