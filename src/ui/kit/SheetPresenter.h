// SheetPresenter: shows a window-modal dialog while a model flag is true. The flag turning
// true builds the dialog (from the factory, over the photos as they are then); the dialog
// closing by any means sets the flag false; the flag turning false closes the dialog.
#pragma once

#include "records/Photo.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace kerravine {

// Makes a sheet's dialog for the photos it shows; the presenter owns what it returns.
using SheetFactory = std::function<QDialog*(QWidget* parent, const PhotoList& photos)>;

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
