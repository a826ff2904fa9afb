#include "ui/main/WindowServices.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

namespace kerravine {

std::optional<FileUrl> DialogFolderChooser::chooseFolder(const std::optional<FileUrl>& startingAt) {
    QFileDialog dialog(parent_, QStringLiteral("Add Folder"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Add Folder"));
    if (startingAt) dialog.setDirectory(startingAt->path());
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return FileUrl::fromPath(QFile::encodeName(files.front()).toStdString());
}

QMessageBox* openAlert(QWidget* window, const QString& text) {
    QWidget* over = window ? window->window() : nullptr;
    auto* box = new QMessageBox(QMessageBox::Warning, over ? over->windowTitle() : QString(), text, QMessageBox::Ok, over);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
    return box;
}

}  // namespace kerravine
