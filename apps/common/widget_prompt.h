// TWidgetPrompt: the prompt that shows real dialogs, owned by a window (the
// parent of every dialog it opens). Messages and confirmations are task
// dialogs without instruction; inputs, files and folders use Qt's dialogs.
#pragma once

#include <QPointer>
#include <QWidget>

#include "apps/common/prompt.h"

namespace vedrix::qt {

class TWidgetPrompt : public IPrompt {
 public:
  explicit TWidgetPrompt(QWidget* parent = nullptr) : parent_(parent) {}

  int TaskDialog(const TTaskDialogRequest& request) override;
  void Message(TMessageKind kind, const QString& text) override;
  int Confirm(TMessageKind kind, const QString& text, TCommonButtons buttons) override;
  bool Input(const QString& caption, const QString& prompt, QString& value) override;
  QStringList OpenFiles(const TFileRequest& request) override;
  QString SaveFile(const TFileRequest& request) override;
  QString ChooseFolder(const QString& title, const QString& initial_folder) override;

 private:
  QPointer<QWidget> parent_;
};

// The task-dialog request a message or confirmation of `kind` is shown as
// (the caption is the application's name, the text the content).
TTaskDialogRequest MessageRequest(TMessageKind kind, const QString& text, TCommonButtons buttons);

}  // namespace vedrix::qt
