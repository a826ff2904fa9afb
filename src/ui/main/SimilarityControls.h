// SimilarityControls: in section "similar", the "Find Matches" button (placed in the
// header's command row), the method and level pickers and the failures disclosure. A picker
// click runs the model's choose rule; model changes set the pickers without firing it, so
// showing the section never starts a run.
#pragma once

#include "ui/main/Coalescer.h"

#include <QWidget>

class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace kerravine {

class LibraryModel;

// A row of exclusive, joined toggle buttons.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    SegmentedControl(const QStringList& titles, int width, QWidget* parent = nullptr);
    void setCurrent(int index);  // no signal
    int current() const;
    QToolButton* segment(int index) const;

Q_SIGNALS:
    void chosen(int index);

private:
    QButtonGroup* group_;
};

class SimilarityControls : public QWidget {
    Q_OBJECT
public:
    explicit SimilarityControls(LibraryModel& model, QWidget* parent = nullptr);

    QPushButton* findButton() const { return find_; }
    SegmentedControl* methodPicker() const { return method_; }
    SegmentedControl* levelPicker() const { return level_; }
    QWidget* levelRow() const { return levelRow_; }
    QToolButton* failuresToggle() const { return failuresToggle_; }
    QPlainTextEdit* failuresText() const { return failuresText_; }
    void refreshNow();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    LibraryModel& model_;
    QPushButton* find_;
    SegmentedControl* method_;
    SegmentedControl* level_;
    QWidget* levelRow_;
    QWidget* failuresBox_;
    QToolButton* failuresToggle_;
    QPlainTextEdit* failuresText_;
    Coalescer refresh_;
};

}  // namespace kerravine
