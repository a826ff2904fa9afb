#include "ui/main/Sidebar.h"

#include "library/LibraryModel.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>

namespace kerravine {
namespace {

void paintHighlight(QWidget* w, bool on) {
    if (!on) return;
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(w->rect()), 8, 8);
    p.fillPath(path, theme::accent(0.12));
}

// The folder row's clickable part: folder icon and name, the state line under them.
class FolderButton : public QAbstractButton {
public:
    FolderButton(QString name, QWidget* parent) : QAbstractButton(parent), name_(std::move(name)) {
        setCursor(Qt::ArrowCursor);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(10, 10, 0, 10);
        column->setSpacing(4);
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        icon_ = new QLabel;
        icon_->setPixmap(symbols::pixmap(QStringLiteral("folder"), 14, palette().color(QPalette::WindowText), devicePixelRatioF()));
        title_ = new QLabel;
        title_->setFont(theme::font(theme::TextStyle::callout));
        title_->setMinimumWidth(0);
        title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->addWidget(icon_);
        line->addWidget(title_, 1);
        column->addLayout(line);
        state = new QLabel;
        state->setFont(theme::font(theme::TextStyle::caption));
        QPalette pal = state->palette();
        pal.setColor(QPalette::WindowText, theme::orange());
        state->setPalette(pal);
        // Inside a button a label would take the button's text role, not the orange one.
        state->setForegroundRole(QPalette::WindowText);
        column->addWidget(state);
        for (QWidget* w : {static_cast<QWidget*>(icon_), static_cast<QWidget*>(title_), static_cast<QWidget*>(state)})
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QLabel* state = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {}
    void resizeEvent(QResizeEvent* e) override {
        QAbstractButton::resizeEvent(e);
        title_->setText(QFontMetrics(title_->font()).elidedText(name_, Qt::ElideRight, qMax(0, title_->width())));
    }

private:
    QString name_;
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
};

}  // namespace

NavRow::NavRow(QString key, QString title, QString symbol, QWidget* parent)
    : QAbstractButton(parent), key_(std::move(key)), symbol_(std::move(symbol)) {
    setText(title);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void NavRow::setCount(qint64 count) {
    if (count == count_) return;
    count_ = count;
    update();
}

void NavRow::setCurrent(bool current) {
    if (current == current_) return;
    current_ = current;
    update();
}

QSize NavRow::sizeHint() const {
    const int h = qMax(16, QFontMetrics(theme::font(theme::TextStyle::body)).height()) + 20;
    return {186, h};
}

void NavRow::paintEvent(QPaintEvent*) {
    paintHighlight(this, current_);
    QPainter p(this);
    const QRect content = rect().adjusted(10, 10, -10, -10);
    const QColor text = palette().color(QPalette::WindowText);
    const QPixmap icon = symbols::pixmap(symbol_, 16, theme::accent(), devicePixelRatioF());
    p.drawPixmap(content.left(), content.center().y() - 7, icon);
    p.setFont(theme::font(theme::TextStyle::body));
    p.setPen(text);
    p.drawText(content.adjusted(24, 0, -40, 0), Qt::AlignLeft | Qt::AlignVCenter, this->text());
    p.setFont(theme::font(theme::TextStyle::caption));
    p.setPen(theme::secondaryText(palette()));
    p.drawText(content, Qt::AlignRight | Qt::AlignVCenter, countText());
}

FolderRow::FolderRow(const FileUrl& folder, QWidget* parent) : QWidget(parent), folder_(folder) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 6, 0);
    row->setSpacing(4);
    auto* button = new FolderButton(folder.fileName().isEmpty() ? folder.path() : folder.fileName(), this);
    button_ = button;
    state_ = button->state;
    button_->setToolTip(folder.path());
    row->addWidget(button_, 1);
    remove_ = new QAction(QStringLiteral("Remove from Library…"), this);
    menuButton_ = new QToolButton(this);
    menuButton_->setAutoRaise(true);
    menuButton_->setIcon(symbols::icon(QStringLiteral("ellipsis"), palette().color(QPalette::WindowText)));
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    menuButton_->setFixedSize(24, 28);
    menuButton_->setAccessibleName(QStringLiteral("Folder actions"));
    auto* menu = new QMenu(menuButton_);
    menu->addAction(remove_);
    menuButton_->setMenu(menu);
    row->addWidget(menuButton_);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu m;
        m.addAction(remove_);
        m.exec(mapToGlobal(pos));
    });
    connect(button_, &QAbstractButton::clicked, this, &FolderRow::clicked);
    connect(remove_, &QAction::triggered, this, &FolderRow::removeRequested);
}

void FolderRow::setState(const QString& stateText, bool current, bool busy) {
    state_->setText(stateText);
    state_->setVisible(!stateText.isEmpty());
    menuButton_->setEnabled(!busy);
    remove_->setEnabled(!busy);
    if (current != current_) {
        current_ = current;
        update();
    }
}

QString FolderRow::stateText() const { return state_->isHidden() ? QString() : state_->text(); }

void FolderRow::paintEvent(QPaintEvent*) { paintHighlight(this, current_); }

Sidebar::Sidebar(LibraryModel& model, QWidget* parent)
    : QWidget(parent), model_(model), refresh_(this, [this] { refresh(); }) {
    setFixedWidth(222);
    setAutoFillBackground(false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18 + 24, 18, 18);
    column->setSpacing(24);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* icon = new QLabel;
    QIcon appIcon = QApplication::windowIcon();
    if (appIcon.isNull()) appIcon = symbols::icon(QStringLiteral("photo.stack"), theme::accent());
    icon->setPixmap(appIcon.pixmap(32, 32));
    icon->setFixedSize(32, 32);
    auto* name = new QLabel(QStringLiteral("Kerravine"));
    QFont nameFont = theme::font(theme::TextStyle::body, QFont::DemiBold);
    nameFont.setPixelSize(21);
    name->setFont(nameFont);
    header->addWidget(icon);
    header->addWidget(name);
    header->addStretch();
    column->addLayout(header);

    auto* nav = new QVBoxLayout;
    nav->setSpacing(7);
    struct NavItem {
        const char* key;
        const char* title;
        const char* symbol;
    };
    const NavItem items[] = {{"library", "All Photos", "square.grid.2x2"},
                          {"offline", "Unavailable", "externaldrive.badge.exclamationmark"},
                          {"similar", "Similar Photos", "photo.on.rectangle.angled"},
                          {"keep", "Import", "checkmark.seal"},
                          {"cleanup", "Skip", "flag"}};
    for (const NavItem& s : items) {
        auto* r = new NavRow(QString::fromLatin1(s.key), QString::fromLatin1(s.title), QString::fromLatin1(s.symbol));
        if (QLatin1String(s.key) == QLatin1String("keep")) {
            auto* divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            divider->setFixedHeight(9);
            divider->setStyleSheet(QStringLiteral("color: rgba(0,0,0,30);"));
            nav->addWidget(divider);
        }
        nav->addWidget(r);
        rows_.append(r);
        connect(r, &QAbstractButton::clicked, this, [this, key = r->key()] {
            model_.setSection(key);
            model_.setSelected({});
        });
    }
    column->addLayout(nav);

    auto* folders = new QVBoxLayout;
    folders->setSpacing(12);
    auto* heading = new QLabel(QStringLiteral("Folders"));
    heading->setFont(theme::font(theme::TextStyle::caption));
    theme::setSecondary(heading);
    heading->setContentsMargins(10, 0, 10, 0);
    folders->addWidget(heading);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    folderList_ = new QWidget;
    folderList_->setAutoFillBackground(false);
    folderLayout_ = new QVBoxLayout(folderList_);
    folderLayout_->setContentsMargins(0, 0, 0, 0);
    folderLayout_->setSpacing(12);
    folderLayout_->addStretch();
    scroll->setWidget(folderList_);
    folders->addWidget(scroll, 1);
    column->addLayout(folders, 1);

    auto* version = new QLabel(QStringLiteral("Preview 0.10.2"));
    version->setFont(theme::font(theme::TextStyle::caption2));
    QPalette vp = version->palette();
    vp.setColor(QPalette::WindowText, theme::tertiaryText(vp));
    version->setPalette(vp);
    column->addWidget(version);

    auto request = [this] { refresh_.request(); };
    connect(&model_, &LibraryModel::libraryChanged, this, request);
    connect(&model_, &LibraryModel::derivedChanged, this, request);
    connect(&model_, &LibraryModel::availabilityChanged, this, request);
    connect(&model_, &LibraryModel::sectionChanged, this, request);
    connect(&model_, &LibraryModel::busyChanged, this, request);
    connect(&model_, &LibraryModel::similarityChanged, this, request);
    refresh_.request();
}

QString Sidebar::stateText(std::optional<FolderState> state) {
    if (!state) return QStringLiteral("Unavailable");
    switch (*state) {
    case FolderState::online: return {};
    case FolderState::offline: return QStringLiteral("Offline");
    case FolderState::unavailable: return QStringLiteral("Unavailable");
    }
    return QStringLiteral("Unavailable");
}

void Sidebar::refreshNow() {
    refresh_.request();
    refresh_.flush();
}

QList<NavRow*> Sidebar::visibleRows() const {
    QList<NavRow*> out;
    for (NavRow* r : rows_)
        if (!r->isHidden()) out.append(r);
    return out;
}

NavRow* Sidebar::row(const QString& key) const {
    for (NavRow* r : rows_)
        if (r->key() == key) return r;
    return nullptr;
}

void Sidebar::rebuildFolders() {
    for (FolderRow* r : folderRows_) delete r;
    folderRows_.clear();
    shownFolders_ = model_.folders();
    for (const FileUrl& f : shownFolders_) {
        auto* r = new FolderRow(f, folderList_);
        folderLayout_->insertWidget(folderLayout_->count() - 1, r);
        folderRows_.append(r);
        connect(r, &FolderRow::clicked, this, [this, f] { model_.showFolder(f); });
        connect(r, &FolderRow::removeRequested, this, [this, f] { Q_EMIT removeFolderRequested(f); });
    }
}

void Sidebar::refresh() {
    const QString& section = model_.section();
    const qint64 counts[] = {model_.availablePhotos().size(), model_.unavailablePhotos().size(),
                             model_.similarGroups().size(), model_.importCount(), model_.skipCount()};
    for (int i = 0; i < rows_.size(); ++i) {
        rows_[i]->setCount(counts[i]);
        rows_[i]->setCurrent(rows_[i]->key() == section);
    }
    row(QStringLiteral("offline"))->setVisible(model_.availabilityChecked() && !model_.unavailablePhotos().isEmpty());
    if (shownFolders_ != model_.folders()) rebuildFolders();
    const auto& states = model_.availability().folders;
    for (FolderRow* r : folderRows_) {
        auto it = states.constFind(r->folder());
        const std::optional<FolderState> state = it == states.cend() ? std::nullopt : std::optional<FolderState>(*it);
        const bool current = section == Section::folder && model_.selectedFolder() == r->folder();
        r->setState(stateText(state), current, model_.busy());
    }
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window).darker(103));
}

}  // namespace kerravine
