// MainWindow: the one library window. Sidebar | divider | main column (banner, header,
// divider, content, footer). The content is a stack of three persistent pages switched
// on the library's emptiness and the section: welcome, similar groups, photo grid.
//
// Keeps only the tile size and the folder awaiting removal; everything else is the
// model's. Closing the window asks to quit (the quit path flushes the library); the
// owner decides through `closeRequested`. The Quit action answers Ctrl+Q in every window
// of the application, also while a sheet blocks this one or another window has the focus.
// GUI thread only.
#pragma once

#include "platform/FileUrl.h"
#include "ui/main/Coalescer.h"
#include "ui/main/WindowServices.h"

#include <QDialog>
#include <QMainWindow>

#include <memory>
#include <optional>

class QAction;
class QPushButton;
class QStackedWidget;

namespace kerravine {

class DeviceBanner;
class DevicePoller;
class FooterBar;
class HeaderBar;
class LibraryModel;
class PhotoGridPage;
class SheetPresenter;
class Sidebar;
class SimilarGroupsPage;

// The folder-removal alert: buttons in the order "Cancel", "Remove from Library"; Cancel
// is the default because removal drops marks for good. Removing is disabled while the
// model is busy, when the model would refuse it.
class FolderRemovalDialog : public QDialog {
    Q_OBJECT
public:
    FolderRemovalDialog(LibraryModel& model, QWidget* parent);
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* removeButton() const { return remove_; }

private:
    QPushButton* cancel_;
    QPushButton* remove_;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    enum Page { welcome = 0, similarGroups = 1, photoGrid = 2 };

    MainWindow(LibraryModel& model, MainWindowServices services, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Which page the content switch picks.
    static Page pageFor(bool photosEmpty, const QString& section);

    double tileSize() const { return tileSize_; }
    const std::optional<FileUrl>& folderToRemove() const { return folderToRemove_; }
    void requestFolderRemoval(const FileUrl& folder);
    FolderRemovalDialog* removalDialog() const { return removal_; }

    Page currentPage() const;
    void refreshNow();  // runs every pending refresh (tests, snapshots)

    Sidebar* sidebar() const { return sidebar_; }
    HeaderBar* header() const { return header_; }
    DeviceBanner* banner() const { return banner_; }
    FooterBar* footer() const { return footer_; }
    PhotoGridPage* gridPage() const { return grid_; }
    SimilarGroupsPage* similarGroupsPage() const { return similar_; }
    QPushButton* welcomeButton() const { return welcomeButton_; }
    QAction* addFolderAction() const { return addFolder_; }
    QAction* markImportAction() const { return markImport_; }
    QAction* markSkipAction() const { return markSkip_; }
    QAction* clearMarkAction() const { return clearMark_; }
    QAction* showDetailsAction() const { return showDetails_; }
    QAction* openViewerAction() const { return openViewer_; }
    QAction* quitAction() const { return quit_; }
    SheetPresenter* compareSheet() const { return compareSheet_; }
    SheetPresenter* archiveSheet() const { return archiveSheet_; }
    DevicePoller* poller() const { return poller_.get(); }

    // The window system asked window `id` to close. Qt drops that request for a window that a
    // sheet blocks; this one still routes it like its close button. True when it was taken.
    bool takeBlockedClose(WId id);
    bool blockedBySheet() const { return blocked_; }

Q_SIGNALS:
    void shown();            // each time the window is shown
    void closeRequested();   // the window's close button or Ctrl+W
    void quitRequested();    // Ctrl+Q in any window, or the menu's Quit
    void settingsRequested();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildWelcome();
    void switchContent();
    void setTileSize(double tileSize);

    LibraryModel& model_;
    MainWindowServices services_;
    double tileSize_ = 210;
    std::optional<FileUrl> folderToRemove_;
    DialogFolderChooser chooser_;

    Sidebar* sidebar_ = nullptr;
    DeviceBanner* banner_ = nullptr;
    HeaderBar* header_ = nullptr;
    FooterBar* footer_ = nullptr;
    QStackedWidget* content_ = nullptr;
    PhotoGridPage* grid_ = nullptr;
    SimilarGroupsPage* similar_ = nullptr;
    QPushButton* welcomeButton_ = nullptr;
    FolderRemovalDialog* removal_ = nullptr;
    QAction* addFolder_ = nullptr;
    QAction* markImport_ = nullptr;
    QAction* markSkip_ = nullptr;
    QAction* clearMark_ = nullptr;
    QAction* clearChoice_ = nullptr;
    QAction* showDetails_ = nullptr;
    QAction* openViewer_ = nullptr;
    QAction* quit_ = nullptr;
    SheetPresenter* compareSheet_ = nullptr;
    SheetPresenter* archiveSheet_ = nullptr;
    std::unique_ptr<DevicePoller> poller_;
    bool everShown_ = false;
    bool blocked_ = false;
    Coalescer switch_;
};

}  // namespace kerravine
