// The real dialogs behind the prompt interface.
#include "apps/common/widget_prompt.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>

#include "apps/common/task_dialog.h"

namespace vedrix::qt {

// Builds the request that Message and Confirm share; only the icon depends on the kind. The switch
// has no default, so a value outside these four would keep the icon a fresh request starts with.
TTaskDialogRequest MessageRequest(TMessageKind kind, const QString& text, TCommonButtons buttons) {
  TTaskDialogRequest request;
  switch (kind) {
    case TMessageKind::mkInformation: request.Icon = TTaskDialogIcon::tdiInformation; break;
    case TMessageKind::mkWarning: request.Icon = TTaskDialogIcon::tdiWarning; break;
    case TMessageKind::mkError: request.Icon = TTaskDialogIcon::tdiError; break;
    case TMessageKind::mkConfirmation: request.Icon = TTaskDialogIcon::tdiQuestion; break;
  }
  // Read anew for each request, so the application's name must be set before the first message;
  // main does that before it creates the window.
  request.Title = QApplication::applicationName();
  request.Content = text;
  request.CommonButtons = buttons;
  return request;
}

// Blocks in the dialog's own event loop until the user closes it. If the parent window is gone by
// then, parent_ is null and the dialog opens without a parent.
int TWidgetPrompt::TaskDialog(const TTaskDialogRequest& request) {
  TTaskDialog dialog(request, parent_);
  return dialog.exec();
}

void TWidgetPrompt::Message(TMessageKind kind, const QString& text) { TaskDialog(MessageRequest(kind, text, cbOK)); }

int TWidgetPrompt::Confirm(TMessageKind kind, const QString& text, TCommonButtons buttons) {
  return TaskDialog(MessageRequest(kind, text, buttons));
}

// The value is both the text offered and the result: cancelling leaves it untouched, while OK on
// an emptied field returns true and stores an empty string.
bool TWidgetPrompt::Input(const QString& caption, const QString& prompt, QString& value) {
  bool ok = false;
  QString answer = QInputDialog::getText(parent_, caption, prompt, QLineEdit::Normal, value, &ok);
  if (ok) value = answer;
  return ok;
}

namespace {

// Shared by OpenFiles and SaveFile. The folder is set before the file is selected, so that a bare
// name is looked up there: "a.txt" with folder "/data" means "/data/a.txt".
void Prepare(QFileDialog& dialog, const TFileRequest& request) {
  dialog.setWindowTitle(request.Title);
  dialog.setDirectory(request.InitialFolder);
  QStringList filters = FileFilterList(request.Filter);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(request.DefaultExtension);
  if (!request.FileName.isEmpty()) dialog.selectFile(request.FileName);
}

}  // namespace

QStringList TWidgetPrompt::OpenFiles(const TFileRequest& request) {
  QFileDialog dialog(parent_);
  Prepare(dialog, request);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(request.AllowMultiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

QString TWidgetPrompt::SaveFile(const TFileRequest& request) {
  QFileDialog dialog(parent_);
  Prepare(dialog, request);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (!request.ConfirmOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  // Cancelling gives an empty string; the second test keeps front() from being called on an empty
  // list.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

QString TWidgetPrompt::ChooseFolder(const QString& title, const QString& initial_folder) {
  return QFileDialog::getExistingDirectory(parent_, title, initial_folder);
}

}  // namespace vedrix::qt
