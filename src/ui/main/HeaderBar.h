// HeaderBar: the command area above the grid: the unavailable warning, the selection bar
// (Ctrl+K, Ctrl+D, Ctrl+U), "Import", the similarity controls in section "similar", the
// search field, Show Details (Ctrl+I), "Compare", "Film" and the tile-size slider.
//
// The marking and details actions belong to the window (window shortcuts); the header sets
// their enablement, so a shortcut acts exactly while its control is enabled. "Import",
// "Compare" and "Film" also need the sheet or editor they open: without it they stay
// disabled. Refreshed once per event-loop turn, never on status or progress ticks.
#pragma once

#include "ui/main/Coalescer.h"

#include <QLineEdit>
#include <QWidget>

#include <functional>

class QAction;
class QAbstractButton;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

namespace kerravine {

class LibraryModel;
class SimilarityControls;

struct HeaderActions {
    QAction* markImport = nullptr;  // Ctrl+K
    QAction* markSkip = nullptr;    // Ctrl+D
    QAction* clearMark = nullptr;   // Ctrl+U
    QAction* clearChoice = nullptr;
    QAction* showDetails = nullptr; // Ctrl+I
};

// What the header's buttons can open; a missing one keeps its button disabled.
struct HeaderFeatures {
    bool compareSheet = false;
    bool archiveSheet = false;
    std::function<void(const class Photo&)> film;
};

// The enablement rules, evaluated from the model alone.
struct HeaderState {
    bool warningShown = false;
    bool selectionEnabled = false;  // the bar and Ctrl+K/D/U
    bool importEnabled = false;
    bool detailsEnabled = false;
    bool compareEnabled = false;
    bool filmEnabled = false;
    static HeaderState of(const LibraryModel& model, const HeaderFeatures& features);
};

// The search box: a marking or details shortcut wins over the line edit's own binding of
// the same key (Ctrl+U, Ctrl+K) while its action is enabled; otherwise the edit gets it.
class SearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit SearchField(QWidget* parent = nullptr);
    void setWindowShortcuts(QList<QAction*> actions) { shortcuts_ = std::move(actions); }

protected:
    bool event(QEvent* event) override;

private:
    QList<QAction*> shortcuts_;
};

class HeaderBar : public QWidget {
    Q_OBJECT
public:
    HeaderBar(LibraryModel& model, HeaderActions actions, HeaderFeatures features, QWidget* parent = nullptr);

    void refreshNow();
    double tileSize() const;

    // For tests and snapshots.
    QWidget* selectionBar() const { return selectionContent_; }
    QLabel* selectionLabel() const { return selectionLabel_; }
    QLabel* warning() const { return warningText_; }
    QPushButton* importButton() const { return import_; }
    QToolButton* detailsButton() const { return details_; }
    QPushButton* compareButton() const { return compare_; }
    QPushButton* filmButton() const { return film_; }
    SearchField* searchField() const { return search_; }
    QSlider* slider() const { return slider_; }
    SimilarityControls* similarityControls() const { return similarity_; }

Q_SIGNALS:
    void tileSizeChanged(double tileSize);

private:
    void refresh();

    LibraryModel& model_;
    HeaderActions actions_;
    HeaderFeatures features_;
    QWidget* warningRow_;
    QLabel* warningText_;
    QWidget* selectionContent_;
    QLabel* selectionLabel_;
    QPushButton* import_;
    SimilarityControls* similarity_;
    SearchField* search_;
    QToolButton* details_;
    QPushButton* compare_;
    QPushButton* film_;
    QSlider* slider_;
    Coalescer refresh_;
};

}  // namespace kerravine
