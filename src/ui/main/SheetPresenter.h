// SheetPresenter: shows a window-modal dialog while a model flag is true. The flag turning
// true builds the dialog (from the factory, over the photos as they are then); the dialog
// closing by any means sets the flag false; the flag turning false closes the dialog.
#pragma once

#include "records/Photo.h"
#include "ui/main/WindowServices.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QDialog;
class QWidget;

namespace kerravine {

class SheetPresenter : public QObject {
    Q_OBJECT
public:
    SheetPresenter(QWidget* window, std::function<bool()> flag, std::function<void(bool)> setFlag,
                   std::function<PhotoList()> photos, SheetFactory factory, QObject* parent = nullptr);

    // Follows the flag; connect it to the model's change signal.
    void sync();
    QDialog* dialog() const { return dialog_.data(); }

private:
    QWidget* window_;
    std::function<bool()> flag_;
    std::function<void(bool)> setFlag_;
    std::function<PhotoList()> photos_;
    SheetFactory factory_;
    QPointer<QDialog> dialog_;
    bool closing_ = false;
};

}  // namespace kerravine
