// Sidebar: the 222-px left column: app icon and name, the section rows with their counts,
// the folder list with availability states and "Remove from Library…", and the version.
// Everything is read from the model; a section click sets the section and clears the
// selection. Folder rows are rebuilt only when the folder list changes.
#pragma once

#include "platform/FileUrl.h"
#include "ui/main/Coalescer.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <optional>

class QAction;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace kerravine {

class LibraryModel;
enum class FolderState;

// A section row: icon, title, right-aligned count; highlighted when current.
class NavRow : public QAbstractButton {
    Q_OBJECT
public:
    NavRow(QString key, QString title, QString symbol, QWidget* parent = nullptr);
    const QString& key() const { return key_; }
    void setCount(qint64 count);
    QString countText() const { return QString::number(count_); }
    void setCurrent(bool current);
    bool isCurrent() const { return current_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString key_;
    QString symbol_;
    qint64 count_ = 0;
    bool current_ = false;
};

class FolderRow : public QWidget {
    Q_OBJECT
public:
    FolderRow(const FileUrl& folder, QWidget* parent = nullptr);
    const FileUrl& folder() const { return folder_; }
    void setState(const QString& stateText, bool current, bool busy);
    QString stateText() const;
    bool isCurrent() const { return current_; }
    QAbstractButton* button() const { return button_; }
    QToolButton* menuButton() const { return menuButton_; }
    QAction* removeAction() const { return remove_; }

Q_SIGNALS:
    void clicked();
    void removeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FileUrl folder_;
    QAbstractButton* button_;
    QLabel* state_;
    QToolButton* menuButton_;
    QAction* remove_;
    bool current_ = false;
};

class Sidebar : public QWidget {
    Q_OBJECT
public:
    explicit Sidebar(LibraryModel& model, QWidget* parent = nullptr);

    // "Offline", "Unavailable" or none, for a folder's availability entry (none: no entry).
    static QString stateText(std::optional<FolderState> state);

    void refreshNow();
    QList<NavRow*> visibleRows() const;
    NavRow* row(const QString& key) const;
    QList<FolderRow*> folderRows() const { return folderRows_; }

Q_SIGNALS:
    void removeFolderRequested(const FileUrl& folder);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void rebuildFolders();

    LibraryModel& model_;
    QList<NavRow*> rows_;
    QWidget* folderList_;
    QVBoxLayout* folderLayout_;
    QList<FolderRow*> folderRows_;
    QList<FileUrl> shownFolders_;
    Coalescer refresh_;
};

}  // namespace kerravine
