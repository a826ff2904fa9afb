/*
 * Puts a FilmEditorView in a top-level window and lends the model a save dialog for choosing
 * export destinations. The window registers its picker with the model on construction and
 * withdraws it on destruction, so the model must outlive the window. The picker's open() does not
 * block: the answer arrives through its callback, and the chosen folder is kept in ExportFolders
 * for the next dialog.
 */
#include "ui/film/FilmEditorWindow.h"

#include "film/editor/FilmEditorModel.h"
#include "ui/film/FilmEditorView.h"
#include "ui/kit/Theme.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QScreen>
#include <QVBoxLayout>

namespace kerravine {

FileDialogExportPicker::~FileDialogExportPicker() {
    if (dialog_) dialog_->deleteLater();
}

// The folder is checked on every call, since it may have vanished with its drive; the error_code
// overload yields false instead of throwing. A bare file name has an empty parent path, which
// gives nullopt and leaves the dialog's own starting folder.
std::optional<std::filesystem::path> ExportFolders::startFor(const std::filesystem::path& photo) const {
    std::error_code ec;
    if (last_ && std::filesystem::is_directory(*last_, ec)) return last_;
    const std::filesystem::path folder = photo.parent_path();
    if (!folder.empty() && std::filesystem::is_directory(folder, ec)) return folder;
    return std::nullopt;
}

// "Print" becomes "Print.tif", while "Print.v2" counts as having the suffix "v2" and stays as it
// is.
std::filesystem::path FileDialogExportPicker::withTiffSuffix(const QString& chosen) {
    const QString path = QFileInfo(chosen).suffix().isEmpty() ? chosen + QStringLiteral(".tif") : chosen;
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

void FileDialogExportPicker::open(const QString& suggestedName,
                                  std::function<void(std::optional<std::filesystem::path>)> done) {
    if (dialog_) dialog_->deleteLater();
    auto* d = new QFileDialog(window_, QStringLiteral("Export Photo"));
    dialog_ = d;
    d->setWindowModality(Qt::WindowModal);
    d->setAcceptMode(QFileDialog::AcceptSave);
    d->setFileMode(QFileDialog::AnyFile);
    // An export never replaces a file: asking "Replace?" first would only lead to the refusal.
    d->setOption(QFileDialog::DontConfirmOverwrite);
    d->setNameFilter(QStringLiteral("TIFF image (*.tif *.tiff)"));
    d->setDefaultSuffix(QStringLiteral("tif"));
    d->setLabelText(QFileDialog::Accept, QStringLiteral("Export"));
    // Not the process's working folder: the last export's folder, else the photo's.
    if (const std::optional<std::filesystem::path> start = folders_->startFor(photo_))
        d->setDirectory(QFile::decodeName(QByteArray::fromStdString(start->native())));
    d->selectFile(suggestedName);
    // Shared by all copies of finish, so done is called at most once per dialog.
    auto answered = std::make_shared<bool>(false);
    auto finish = [done, answered](std::optional<std::filesystem::path> p) {
        if (*answered) return;
        *answered = true;
        done(std::move(p));
    };
    // Captures the shared folders rather than the picker, so the handler does not depend on the
    // picker still being alive.
    QObject::connect(d, &QFileDialog::finished, d, [d, finish, folders = folders_](int result) {
        const QStringList files = d->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty()) {
            const std::filesystem::path chosen = withTiffSuffix(files.front());
            folders->chose(chosen);
            finish(chosen);
        } else {
            finish(std::nullopt);
        }
        d->deleteLater();
    });
    d->open();
}

// reject() emits finished, so the caller of open() still gets its answer, nullopt.
void FileDialogExportPicker::cancel() {
    if (dialog_) dialog_->reject();
}

FilmEditorWindow::FilmEditorWindow(FilmEditorModel& model, FileRevealer* revealer,
                                   std::shared_ptr<ExportFolders> folders, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model) {
    setWindowTitle(QStringLiteral("Film"));
    setLocale(QLocale(QLocale::English));
    QPalette p = palette();
    p.setColor(QPalette::Highlight, theme::accent());
    setPalette(p);
    resize(1100, 760);
    setMinimumSize(900, 640);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new FilmEditorView(model, revealer);
    layout->addWidget(view_);
    picker_ = std::make_unique<FileDialogExportPicker>(this, model.photo().url.fsPath(), std::move(folders));
    model_.setExportPicker(picker_.get());
}

// Runs before picker_ is destroyed, so the model is never left with a dangling pointer.
FilmEditorWindow::~FilmEditorWindow() { model_.setExportPicker(nullptr); }

void FilmEditorWindow::centerOnScreen() {
    QScreen* s = screen();
    if (!s) return;
    const QRect area = s->availableGeometry();
    // With an available area of 1920 x 1040 at the origin and a window of 1100 x 760, the corner
    // lands at (409, 139).
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void FilmEditorWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    Q_EMIT aboutToClose(this);
}

}  // namespace kerravine
