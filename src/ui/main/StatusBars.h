// The strips that report to the user: the new-device banner above the header and the
// footer under the content, with the small spinner they need.
#pragma once

#include "platform/FileUrl.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/main/Coalescer.h"

#include <QLabel>
#include <QWidget>

class QPushButton;
class QTimer;

namespace kerravine {

class DeviceSource;
class LibraryModel;

// A 16-px indeterminate progress indicator; animates only while shown.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(QWidget* parent = nullptr);
    void setAnimated(bool on);  // off for snapshots

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* timer_;
    int angle_ = 0;
    bool animated_ = true;
};

// "New device detected" for the first pending device, with "Browse" and "Dismiss".
class DeviceBanner : public QWidget {
    Q_OBJECT
public:
    DeviceBanner(LibraryModel& model, DeviceSource& devices, QWidget* parent = nullptr);
    void refreshNow();
    QString deviceName() const { return name_->text(); }
    QPushButton* browseButton() const { return browse_; }
    QPushButton* dismissButton() const { return dismiss_; }

    // The volume name shown for a device URL: its last path component.
    static QString volumeName(const FileUrl& device);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    LibraryModel& model_;
    DeviceSource& devices_;
    QLabel* name_;
    QPushButton* browse_;
    QPushButton* dismiss_;
    Coalescer refresh_;
};

// Busy indicator or shield, the status line, "Cancel" during a similarity run, the counts.
class FooterBar : public QWidget {
    Q_OBJECT
public:
    explicit FooterBar(LibraryModel& model, QWidget* parent = nullptr);
    void refreshNow();
    BusySpinner* spinner() const { return spinner_; }
    QLabel* shield() const { return shield_; }
    ElidedLabel* status() const { return status_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* counts() const { return counts_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    LibraryModel& model_;
    BusySpinner* spinner_;
    QLabel* shield_;
    ElidedLabel* status_;
    QPushButton* cancel_;
    QLabel* counts_;
    Coalescer refresh_;
};

}  // namespace kerravine
