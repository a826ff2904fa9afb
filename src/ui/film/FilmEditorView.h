// FilmEditorView: the whole content of one film editor window. The picture area (preview or
// original, the rendering and failed states, the "changed on disk" overlay), the bar beneath
// it, the controls column, and the window's one alert.
//
// Keeps no state of its own: every model change re-syncs everything from the model.
#pragma once

#include <QWidget>

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace kerravine {

class FileRevealer;
class FilmCanvas;
class FilmControls;
class FilmEditorModel;

class FilmEditorView : public QWidget {
    Q_OBJECT
public:
    FilmEditorView(FilmEditorModel& model, FileRevealer* revealer, QWidget* parent = nullptr);

    void sync();

    // What the picture area shows.
    enum class Content { image, rendering, failed };
    Content content() const;

    FilmControls* controls() const { return controls_; }
    FilmCanvas* canvas() const { return canvas_; }
    QWidget* overlay() const { return overlay_; }
    QPushButton* overlayReloadButton() const { return overlayReload_; }
    QPushButton* retryButton() const { return retry_; }
    QToolButton* originalToggle() const { return original_; }
    QLabel* fileNameLabel() const { return fileName_; }
    QProgressBar* barSpinner() const { return barSpinner_; }
    QLabel* rawBadge() const { return badge_; }
    QMessageBox* alert() const { return alert_; }
    QPushButton* alertReloadButton() const { return alertReload_; }
    QPushButton* alertOkButton() const { return alertOk_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildPicture();
    QWidget* buildBar();
    void syncAlert();
    void alertFinished();
    void elideFileName();

    FilmEditorModel& model_;
    QWidget* picture_ = nullptr;
    QStackedWidget* content_ = nullptr;
    FilmCanvas* canvas_ = nullptr;
    QPushButton* retry_ = nullptr;
    QWidget* overlay_ = nullptr;
    QPushButton* overlayReload_ = nullptr;
    QToolButton* original_ = nullptr;
    QLabel* fileName_ = nullptr;
    QProgressBar* barSpinner_ = nullptr;
    QLabel* badge_ = nullptr;
    FilmControls* controls_ = nullptr;
    QMessageBox* alert_ = nullptr;
    QPushButton* alertReload_ = nullptr;
    QPushButton* alertOk_ = nullptr;
    bool closingAlert_ = false;
};

}  // namespace kerravine
