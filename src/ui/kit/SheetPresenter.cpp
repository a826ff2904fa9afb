/*
 * Keeps a dialog and a model flag in step in both directions, with sync() handling flag changes
 * and the finished signal handling dialog closes.
 */
#include "ui/kit/SheetPresenter.h"

#include <QDialog>

namespace kerravine {

SheetPresenter::SheetPresenter(QWidget* window, std::function<bool()> flag, std::function<void(bool)> setFlag,
                               std::function<PhotoList()> photos, SheetFactory factory, QObject* parent)
    : QObject(parent),
      window_(window),
      flag_(std::move(flag)),
      setFlag_(std::move(setFlag)),
      photos_(std::move(photos)),
      factory_(std::move(factory)) {}

void SheetPresenter::sync() {
    const bool want = flag_();
    if (want && !dialog_) {
        QDialog* d = factory_ ? factory_(window_, photos_()) : nullptr;
        if (!d) {
            // Nothing to show: the request must not stay pending.
            setFlag_(false);
            return;
        }
        d->setWindowModality(Qt::WindowModal);
        d->setAttribute(Qt::WA_DeleteOnClose);
        dialog_ = d;
        connect(d, &QDialog::finished, this, [this, d] {
            // Forgotten before the flag is written, so a sync() triggered by that write finds no
            // dialog to close. The flag is written only if still true.
            if (dialog_ == d) dialog_.clear();
            if (flag_()) setFlag_(false);
        });
        d->open();
        return;
    }
    if (!want && dialog_ && !closing_) {
        closing_ = true;
        QPointer<QDialog> d = dialog_;
        // Cleared before close(), so a nested sync() cannot close the same dialog twice.
        dialog_.clear();
        d->close();
        closing_ = false;
    }
}

}  // namespace kerravine
