// The dialogs of start-up as windows. Start-up asks its questions (the
// missing system table, the file dialog that finds it, a year that cannot
// be opened, the fatal error) through the prompt before the main window
// exists; this prompt shows them as task dialogs and a file dialog of their
// own, centred on the screen, the file dialog opened in the program folder
// with "mv-zazo.dat" chosen. Once the main window is up, its own prompt
// takes over.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <functional>
#include <memory>

#include "apps/common/widget_prompt.h"

namespace zazo::ui {

class TStartupPrompt : public vedrix::qt::TWidgetPrompt {
 public:
  TStartupPrompt() : TWidgetPrompt(nullptr) {}

  int TaskDialog(const vedrix::qt::TTaskDialogRequest& request) override;
  QStringList OpenFiles(const vedrix::qt::TFileRequest& request) override;

  // Called with each dialog once it is shown (tests answer it through its
  // widgets, the render program grabs it); the dialog runs modally.
  std::function<void(QDialog& dialog)> OnShown;

 private:
  int Run(QDialog& dialog);
};

// The file dialog the start-up prompt shows for `request`.
std::unique_ptr<QFileDialog> MakeStartupFileDialog(const vedrix::qt::TFileRequest& request);

}  // namespace zazo::ui
