// PhotoDetailsController: the one floating "Details" panel. It follows the library's detail
// photo while it stays open.
//
//   PhotoDetailsController::shared()->show(model, services);  // a second call only raises it
//
// The panel is a Qt::Tool window above the window that was active when it opened, placed
// near the top-right of the visible screen area and kept inside it. It hides while the
// application is inactive and comes back with it. Closing deletes it; the next show() makes
// a new one at the default place. The shared controller belongs to the QApplication and
// never touches a panel after it is gone. GUI thread only.
#pragma once

#include "ui/review/PhotoDetailsView.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace kerravine {

class LibraryModel;

// The panel window: "Details", 320 x 650, at least 280 x 400, deleted when closed.
class PhotoDetailsPanel : public QWidget {
    Q_OBJECT

public:
    PhotoDetailsPanel(LibraryModel& model, PhotoDetailsServices services, QWidget* parent = nullptr);
    PhotoDetailsView* view() const { return view_; }

    // Places the panel on the screen of the focused window (else the primary screen).
    void placeOnScreen();

    // The panel's frame for a visible area: its right edge 20 from the area's, its bottom at
    // 680 below the area's top (or the area's bottom when shorter), its top never above the
    // area, shrinking to fit down to the minimum height. `titleHeight` is the window frame's
    // height above the content.
    static QRect defaultFrame(const QRect& available, int titleHeight);

Q_SIGNALS:
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void followApplicationState(Qt::ApplicationState state);

    PhotoDetailsView* view_ = nullptr;
    bool hiddenWhileInactive_ = false;
};

class PhotoDetailsController : public QObject {
    Q_OBJECT

public:
    static PhotoDetailsController* shared();

    void show(LibraryModel& model, PhotoDetailsServices services);
    void close();
    // Deletes the panel at once (the application is shutting down).
    void discard();
    PhotoDetailsPanel* panel() const { return panel_; }

private:
    using QObject::QObject;
    QPointer<PhotoDetailsPanel> panel_;
};

}  // namespace kerravine
