#include "ui/main/MainWindow.h"

#include "library/LibraryModel.h"
#include "ui/kit/SheetPresenter.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/main/CardGridView.h"
#include "ui/main/DevicePolling.h"
#include "ui/main/HeaderBar.h"
#include "ui/main/PhotoGridPage.h"
#include "ui/main/Sidebar.h"
#include "ui/main/SimilarGroupsPage.h"
#include "ui/main/StatusBars.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace kerravine {
namespace {

class Divider : public QWidget {
public:
    Divider(Qt::Orientation o, double alpha) : alpha_(alpha) {
        if (o == Qt::Vertical) setFixedWidth(1);
        else setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), theme::primary(palette(), 0.12 * alpha_));
    }

private:
    double alpha_;
};

class Badge : public QWidget {
public:
    Badge() { setFixedSize(125, 125); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 30, 30);
        p.fillPath(path, theme::accent(0.06));
        const QPixmap pm = symbols::pixmap(QStringLiteral("photo.stack"), 65, theme::accent(), devicePixelRatioF());
        p.drawPixmap((width() - 65) / 2, (height() - 65) / 2, pm);
    }
};

// Ctrl+Q, whichever window has the focus: a sheet blocks this window's shortcuts and another
// top-level window has its own, so the key is taken before any shortcut is looked up.
class ApplicationQuitKey : public QObject {
public:
    ApplicationQuitKey(QAction* quit, QObject* parent) : QObject(parent), quit_(quit) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return QObject::eventFilter(watched, event);
        auto* key = static_cast<QKeyEvent*>(event);
        if (!isQuitKey(*key)) return QObject::eventFilter(watched, event);
        key->accept();
        // Claiming the override keeps the key from every shortcut; the press follows.
        if (type == QEvent::KeyPress && !key->isAutoRepeat()) quit_->trigger();
        return true;
    }

private:
    // Ctrl+Q, and the desktop's own Quit key where it has another.
    static bool isQuitKey(const QKeyEvent& key) {
        const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
        return (mods == Qt::ControlModifier && key.key() == Qt::Key_Q) || key.matches(QKeySequence::Quit);
    }

    QAction* quit_;
};

}  // namespace

FolderRemovalDialog::FolderRemovalDialog(LibraryModel& model, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Remove folder from library?"));
    setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Remove folder from library?"));
    title->setFont(theme::font(theme::TextStyle::headline));
    auto* message = new QLabel(QStringLiteral("Only saved records and marks are removed. Files on disk stay unchanged."));
    message->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(message);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    remove_ = new QPushButton(QStringLiteral("Remove from Library"));
    cancel_->setDefault(true);
    cancel_->setAutoDefault(true);
    remove_->setAutoDefault(false);
    buttons->addWidget(cancel_);
    buttons->addWidget(remove_);
    column->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(remove_, &QPushButton::clicked, this, &QDialog::accept);
    auto follow = [this, &model] { remove_->setEnabled(!model.busy()); };
    connect(&model, &LibraryModel::busyChanged, this, follow);
    follow();
}

MainWindow::MainWindow(LibraryModel& model, MainWindowServices services, QWidget* parent)
    : QMainWindow(parent), model_(model), services_(std::move(services)), chooser_(this), switch_(this, [this] {
          switchContent();
      }) {
    Q_ASSERT_X(services_.devices && services_.scheduler, Q_FUNC_INFO, "devices and scheduler are required");
    setWindowTitle(QStringLiteral("Kerravine"));
    QPalette pal = palette();
    pal.setColor(QPalette::Highlight, theme::accent());
    setPalette(pal);
    model_.setFolderChooser(&chooser_);

    // Window actions: their enablement (set by the header) gates their shortcuts too.
    auto makeAction = [this](const QString& text, const QKeySequence& key) {
        auto* a = new QAction(text, this);
        if (!key.isEmpty()) a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        a->setEnabled(false);
        addAction(a);
        return a;
    };
    markImport_ = makeAction(QStringLiteral("Import"), QKeySequence(Qt::CTRL | Qt::Key_K));
    markSkip_ = makeAction(QStringLiteral("Skip"), QKeySequence(Qt::CTRL | Qt::Key_D));
    clearMark_ = makeAction(QStringLiteral("Clear Mark"), QKeySequence(Qt::CTRL | Qt::Key_U));
    clearChoice_ = makeAction(QStringLiteral("Clear Choice"), {});
    showDetails_ = makeAction(QStringLiteral("Show Details"), QKeySequence(Qt::CTRL | Qt::Key_I));
    connect(markImport_, &QAction::triggered, this, [this] { model_.mark(model_.picked(), ReviewDecision::keep); });
    connect(markSkip_, &QAction::triggered, this, [this] { model_.mark(model_.picked(), ReviewDecision::cleanup); });
    connect(clearMark_, &QAction::triggered, this, [this] { model_.mark(model_.picked(), std::nullopt); });
    connect(clearChoice_, &QAction::triggered, this, [this] { model_.setSelected({}); });
    connect(showDetails_, &QAction::triggered, this, [this] { model_.showDetails(std::nullopt); });
    // Return opens the detail photo full screen; disabled (so the key passes on) without one.
    openViewer_ = makeAction(QStringLiteral("Open"), {});
    openViewer_->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    connect(openViewer_, &QAction::triggered, this, [this] {
        if (const std::optional<Photo> photo = model_.detailPhoto()) model_.openFullscreen(*photo);
    });
    auto followOpen = [this] {
        const std::optional<Photo> photo = model_.detailPhoto();
        openViewer_->setEnabled(photo && model_.isReadable(*photo));
    };
    for (auto signal : {&LibraryModel::selectionChanged, &LibraryModel::availabilityChanged, &LibraryModel::libraryChanged})
        connect(&model_, signal, this, followOpen);
    followOpen();

    // Menu: Linux has no standard application menu.
    QMenu* app = menuBar()->addMenu(QStringLiteral("Kerravine"));
    QAction* settings = app->addAction(QStringLiteral("Settings…"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, &MainWindow::settingsRequested);
    app->addSeparator();
    QAction* closeWindow = app->addAction(QStringLiteral("Close Window"));
    closeWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(closeWindow, &QAction::triggered, this, &QWidget::close);
    quit_ = app->addAction(QStringLiteral("Quit"));
    // Named, not QKeySequence::Quit: that is empty under some desktops' key schemes.
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit_, &QAction::triggered, this, &MainWindow::quitRequested);
    new ApplicationQuitKey(quit_, this);

    auto* toolbar = addToolBar(QStringLiteral("Toolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    addFolder_ = toolbar->addAction(symbols::icon(QStringLiteral("folder.badge.plus"), palette().color(QPalette::ButtonText)),
                                    QStringLiteral("Add Folder"));
    connect(addFolder_, &QAction::triggered, this, [this] { model_.importFolder(std::nullopt); });

    // Layout.
    auto* central = new QWidget;
    central->setMinimumSize(960, 660);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar_ = new Sidebar(model_);
    row->addWidget(sidebar_);
    row->addWidget(new Divider(Qt::Vertical, 1.0));
    auto* mainColumn = new QVBoxLayout;
    mainColumn->setSpacing(0);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    banner_ = new DeviceBanner(model_, *services_.devices);
    mainColumn->addWidget(banner_);
    HeaderFeatures features;
    features.compareSheet = bool(services_.compareSheet);
    features.archiveSheet = bool(services_.archiveSheet);
    features.film = services_.film;
    header_ = new HeaderBar(model_, HeaderActions{markImport_, markSkip_, clearMark_, clearChoice_, showDetails_}, features);
    mainColumn->addWidget(header_);
    mainColumn->addWidget(new Divider(Qt::Horizontal, 0.5));
    content_ = new QStackedWidget;
    content_->addWidget(buildWelcome());
    similar_ = new SimilarGroupsPage(model_, services_.thumbnails);
    content_->addWidget(similar_);
    grid_ = new PhotoGridPage(model_, services_.thumbnails);
    content_->addWidget(grid_);
    // A card's reveal is asked from this window: its failure goes to the status line.
    for (CardGridView* g : {grid_->grid(), similar_->grid()})
        connectCardServices(g, services_.film, services_.revealer, [this](const QString& m) { model_.setStatus(m); });
    mainColumn->addWidget(content_, 1);
    footer_ = new FooterBar(model_);
    mainColumn->addWidget(footer_);
    row->addLayout(mainColumn, 1);
    setCentralWidget(central);
    connect(header_, &HeaderBar::tileSizeChanged, this, &MainWindow::setTileSize);
    setTileSize(header_->tileSize());

    // The removal alert.
    removal_ = new FolderRemovalDialog(model_, this);
    connect(sidebar_, &Sidebar::removeFolderRequested, this, &MainWindow::requestFolderRemoval);
    connect(removal_, &QDialog::finished, this, [this](int result) {
        const std::optional<FileUrl> folder = folderToRemove_;
        folderToRemove_.reset();
        if (result == QDialog::Accepted && folder) model_.removeFolder(*folder);
    });

    // Sheets.
    compareSheet_ = new SheetPresenter(
        this, [this] { return model_.compare(); }, [this](bool on) { model_.setCompare(on); },
        [this] { return model_.picked(); }, services_.compareSheet, this);
    archiveSheet_ = new SheetPresenter(
        this, [this] { return model_.organize(); }, [this](bool on) { model_.setOrganize(on); },
        [this] { return model_.importPhotos(); }, services_.archiveSheet, this);
    connect(&model_, &LibraryModel::sheetsChanged, this, [this] {
        compareSheet_->sync();
        archiveSheet_->sync();
    });

    auto busy = [this] {
        addFolder_->setEnabled(!model_.busy());
        welcomeButton_->setEnabled(!model_.busy());
    };
    connect(&model_, &LibraryModel::busyChanged, this, busy);
    busy();
    auto request = [this] { switch_.request(); };
    connect(&model_, &LibraryModel::libraryChanged, this, request);
    connect(&model_, &LibraryModel::sectionChanged, this, request);
    switchContent();

    poller_ = std::make_unique<DevicePoller>(*services_.scheduler, *services_.devices, services_.events,
                                             services_.pollIntervalMs);

    // 1250 x 820 by default, inside the screen's free area.
    QSize size(1250, 820);
    if (QScreen* s = screen()) size = size.boundedTo(s->availableGeometry().size());
    resize(size);
}

MainWindow::~MainWindow() {
    poller_.reset();
    model_.setFolderChooser(nullptr);
}

QWidget* MainWindow::buildWelcome() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setSpacing(20);
    column->addStretch();
    column->addWidget(new Badge, 0, Qt::AlignHCenter);
    auto* title = new QLabel(QStringLiteral("Add photos"));
    title->setFont(theme::font(theme::TextStyle::title2, QFont::Medium));
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* types = new QLabel(QStringLiteral("JPEG, HEIC, PNG, TIFF, RAW"));
    types->setAlignment(Qt::AlignCenter);
    theme::setSecondary(types);
    column->addWidget(types, 0, Qt::AlignHCenter);
    welcomeButton_ = new QPushButton(QStringLiteral("Add Folder"));
    theme::makeProminent(welcomeButton_);
    theme::makeLarge(welcomeButton_);
    connect(welcomeButton_, &QPushButton::clicked, this, [this] { model_.importFolder(std::nullopt); });
    column->addWidget(welcomeButton_, 0, Qt::AlignHCenter);
    column->addStretch();
    return page;
}

MainWindow::Page MainWindow::pageFor(bool photosEmpty, const QString& section) {
    if (photosEmpty) return welcome;
    if (section == Section::similar) return similarGroups;
    return photoGrid;
}

MainWindow::Page MainWindow::currentPage() const { return Page(content_->currentIndex()); }

void MainWindow::switchContent() { content_->setCurrentIndex(pageFor(model_.photos().isEmpty(), model_.section())); }

void MainWindow::setTileSize(double tileSize) {
    tileSize_ = tileSize;
    grid_->setTileSize(tileSize);
    similar_->setTileSize(tileSize);
}

void MainWindow::requestFolderRemoval(const FileUrl& folder) {
    folderToRemove_ = folder;
    removal_->open();
}

void MainWindow::refreshNow() {
    switch_.request();
    switch_.flush();
    sidebar_->refreshNow();
    header_->refreshNow();
    banner_->refreshNow();
    footer_->refreshNow();
    grid_->refreshNow();
    similar_->refreshNow();
}

bool MainWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowBlocked) blocked_ = true;
    else if (event->type() == QEvent::WindowUnblocked) blocked_ = false;
    return QMainWindow::event(event);
}

bool MainWindow::takeBlockedClose(WId id) {
    if (!blocked_ || !testAttribute(Qt::WA_WState_Created) || id != winId()) return false;
    // Heard inside the window system's event dispatch: the quit path runs on the next turn.
    QTimer::singleShot(0, this, &MainWindow::closeRequested);
    return true;
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (event->spontaneous()) return;
    if (!everShown_ || !poller_->running()) poller_->start();
    everShown_ = true;
    Q_EMIT shown();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Quitting flushes the library first; the owner ends the process when that is done.
    event->ignore();
    Q_EMIT closeRequested();
}

}  // namespace kerravine
