// TZazoApplication: the program's QApplication. Every slot and handler of
// the pages and dialogs runs its own failures through RunCommand
// (page_tools.h); should one ever reach the event loop anyway, it ends the
// event it came from, never the program: a refusal already shown (the
// silent abort) is dropped, any other failure is shown as an error message.
#pragma once

#include <QApplication>

#include "apps/common/prompt.h"

namespace zazo::ui {

class TZazoApplication : public QApplication {
 public:
  TZazoApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  // Where failures are shown (not owned); without one they go to Qt's
  // warning log.
  void SetPrompt(vedrix::qt::IPrompt* prompt) { prompt_ = prompt; }

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  vedrix::qt::IPrompt* prompt_ = nullptr;
};

}  // namespace zazo::ui
