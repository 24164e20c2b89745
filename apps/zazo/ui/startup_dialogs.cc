/*
 * Sends task dialogs and file dialogs through one path, Run, which applies the German formats,
 * centres the window on the primary screen and blocks until it is answered. The caller owns the
 * dialog, so OpenFiles can still read the chosen files after Run returns. A cancelled file dialog
 * yields an empty list.
 */
#include "apps/zazo/ui/startup_dialogs.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "apps/common/german.h"
#include "apps/common/task_dialog.h"

namespace zazo::ui {

int TStartupPrompt::Run(QDialog& dialog) {
  vedrix::qt::UseGermanFormats(&dialog);
  dialog.setWindowModality(Qt::ApplicationModal);
  // The size is settled first, since centring works from the frame's width and height.
  dialog.adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = dialog.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    dialog.move(frame.topLeft());
  }
  if (OnShown) {
    // exec() blocks, so the callback is queued beforehand and runs inside the dialog's own event
    // loop. With the dialog as context, Qt drops the call if the dialog is destroyed first.
    QTimer::singleShot(0, &dialog, [this, &dialog] { OnShown(dialog); });
  }
  return dialog.exec();
}

int TStartupPrompt::TaskDialog(const vedrix::qt::TTaskDialogRequest& request) {
  vedrix::qt::TTaskDialog dialog(request);
  return Run(dialog);
}

std::unique_ptr<QFileDialog> MakeStartupFileDialog(const vedrix::qt::TFileRequest& request) {
  auto dialog = std::make_unique<QFileDialog>();
  // Qt's own dialog is made of widgets, which OnShown can reach; a native one would not offer
  // them.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setWindowTitle(request.Title.isEmpty() ? QStringLiteral("Steuerdatei suchen") : request.Title);
  dialog->setDirectory(request.InitialFolder);
  const QStringList filters = vedrix::qt::FileFilterList(request.Filter);
  if (!filters.isEmpty()) dialog->setNameFilters(filters);
  dialog->setDefaultSuffix(request.DefaultExtension);
  if (!request.FileName.isEmpty()) dialog->selectFile(request.FileName);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(request.AllowMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog->resize(640, 420);
  return dialog;
}

QStringList TStartupPrompt::OpenFiles(const vedrix::qt::TFileRequest& request) {
  std::unique_ptr<QFileDialog> dialog = MakeStartupFileDialog(request);
  if (Run(*dialog) != QDialog::Accepted) return {};
  return dialog->selectedFiles();
}

}  // namespace zazo::ui
