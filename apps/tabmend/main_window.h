// TfrmMain: Tabmend's one window. The information text, the log, the
// progress bar and a menu bar of three commands ("Beenden",
// "Reorganisieren", "Reparieren") over TTabmendCore, which does the work.
// While a command runs the commands are disabled and the window cannot be
// closed; the core pumps the window's events from the engine's progress
// callbacks, so the log and the progress bar repaint during a long run.
//
// Thread-compatible: the GUI thread only.
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>

#include "apps/common/prompt.h"
#include "apps/tabmend/tabmend_core.h"

class QAction;
class QLabel;
class QPlainTextEdit;
class QProgressBar;

namespace tabmend {

class TfrmMain : public QMainWindow, public ITabmendView {
 public:
  // `prompt` null: real dialogs with this window as their parent; else the
  // given prompt (tests), which must outlive the window. `program_folder`
  // is Windows-1252 text.
  TfrmMain(vedrix::qt::IPrompt* prompt, const std::string& program_folder, QWidget* parent = nullptr);
  ~TfrmMain() override;

  TTabmendCore& Core() { return *core_; }
  QAction* EndAction() const { return end_action_; }
  QAction* ReorganizeAction() const { return reorganize_action_; }
  QAction* RepairAction() const { return repair_action_; }
  QLabel* InformationLabel() const { return information_; }
  QPlainTextEdit* Memo() const { return memo_; }
  QProgressBar* ProgressBar() const { return progress_; }

  // ---- ITabmendView
  void LogCleared() override;
  void LogAdded(const QStringList& lines) override;
  void ProgressChanged(int percent) override;
  void BusyChanged(bool busy) override;
  void ProcessPendingEvents() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildWidgets();
  // Runs one of the core's commands with the menu disabled; a failure the
  // core did not show reaches the error display; a run that a held table
  // stopped ends the program.
  void RunCommand(bool (TTabmendCore::*command)());
  void ShowError(const QString& text);

  std::unique_ptr<vedrix::qt::IPrompt> own_prompt_;
  vedrix::qt::IPrompt* prompt_;
  std::unique_ptr<TTabmendCore> core_;
  QAction* end_action_ = nullptr;
  QAction* reorganize_action_ = nullptr;
  QAction* repair_action_ = nullptr;
  QLabel* information_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
  QProgressBar* progress_ = nullptr;
  bool started_ = false;
  bool hourglass_ = false;
};

}  // namespace tabmend
