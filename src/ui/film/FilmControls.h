// FilmControls: the editor's right-hand column. Three pickers (film, paper, format), five
// sliders with their value texts, the provenance line with Reset, and the export footer.
//
// Keeps no state: sync() copies the model into the controls with signals blocked, and only
// user gestures write back, so a loaded value between two slider steps is never rewritten.
#pragma once

#include "film/engine/FilmSettings.h"

#include <QString>
#include <QWidget>

#include <array>

class QAction;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSlider;

namespace kerravine {

class FileRevealer;
class FilmEditorModel;

enum class FilmAdjustment { exposure, printExposure, colorSeparation, grain, halation };

// "%+.2f EV" for the exposures; otherwise v·100 rounded half away from zero, then "%".
// Always in the C locale.
QString filmValueText(double value, bool ev);

QString displayName(FilmStock stock);
QString displayName(FilmPaper paper);
QString displayName(FilmFormat format);

class FilmControls : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 280;
    FilmControls(FilmEditorModel& model, FileRevealer* revealer, QWidget* parent = nullptr);

    void sync();

    // For the window's Ctrl+E, which follows the Export button's enabled state.
    QAction* exportAction() const { return exportAction_; }

    QScrollArea* scrollArea() const { return scroll_; }
    QComboBox* stockPicker() const { return stock_; }
    QComboBox* paperPicker() const { return paper_; }
    QComboBox* formatPicker() const { return format_; }
    QSlider* slider(FilmAdjustment a) const { return rows_[static_cast<size_t>(a)].slider; }
    QLabel* valueLabel(FilmAdjustment a) const { return rows_[static_cast<size_t>(a)].value; }
    QWidget* row(FilmAdjustment a) const { return rows_[static_cast<size_t>(a)].row; }
    QLabel* provenance() const { return provenance_; }
    QPushButton* resetButton() const { return reset_; }
    QPushButton* exportButton() const { return export_; }
    QString exportText() const;
    QWidget* exportedRow() const { return exportedRow_; }
    QPushButton* showButton() const { return show_; }

private:
    struct Row {
        QWidget* row = nullptr;
        QSlider* slider = nullptr;
        QLabel* value = nullptr;
    };
    QWidget* buildPickers();
    QWidget* buildRow(FilmAdjustment a);
    QWidget* buildFooter();
    void write(const FilmSettings& s);

    FilmEditorModel& model_;
    FileRevealer* revealer_;
    QScrollArea* scroll_ = nullptr;
    QComboBox* stock_ = nullptr;
    QComboBox* paper_ = nullptr;
    QComboBox* format_ = nullptr;
    std::array<Row, 5> rows_{};
    QLabel* provenance_ = nullptr;
    QPushButton* reset_ = nullptr;
    QWidget* exportedRow_ = nullptr;
    QPushButton* show_ = nullptr;
    QPushButton* export_ = nullptr;
    QProgressBar* exportSpinner_ = nullptr;
    QLabel* exportText_ = nullptr;
    QAction* exportAction_ = nullptr;
};

}  // namespace kerravine
